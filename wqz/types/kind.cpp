/*
 * Gives each Kind its short name by indexing a table with the kind's numeric value. Entry i names
 * the kind whose value is i, so the entries follow the order of Kind. The table length is fixed to
 * KIND_COUNT.
 */
#include "wqz/types/kind.hpp"

#include <array>

namespace wqz::types::wqz_type {
namespace {
// clang-format off
constexpr std::array<std::string_view, KIND_COUNT> NAMES = {
    "d", "o", "b", "l", "n", "z", "y",
    "na", "nh", "ni", "nj", "nc", "nm", "np", "ns", "nu", "nn",
    "hp", "hb", "hs", "hm", "hg", "hc", "hk", "hP", "hR", "hI", "hV",
    "ge", "gm", "gp", "gd", "gs", "gf", "gH", "gr",
    "ke", "kx", "kp", "kk", "kc", "ka", "km", "kf", "kl", "kn", "kh", "kd", "kb",
    "kvf", "kvs",
    "ksx", "ksp", "ksk", "ksf", "ksn", "ksl", "ksh", "ksm",
    "mh", "mp", "mb", "mc",
    "u0", "u", "u3", "u4", "u5", "u6", "u7",
    "i", "i3", "i4", "i5", "i6", "i7",
    "f5", "f6", "j5", "j6",
    "x", "a", "e", "w", "wm", "wa",
    "v_u0", "v_u3", "v_u4", "v_u5", "v_u6", "v_u7", "v_i3", "v_i4", "v_i5", "v_i6", "v_i7",
    "v_f5", "v_f6", "v_j5", "v_j6",
    "v", "r",
    "rcb", "rcc", "rcg", "rcj", "rck", "rcl", "rcn", "rco", "rcq", "rcr", "rcv", "rcw", "rcy",
    "re", "rx", "rz", "ri", "rp", "ru", "rs", "rf", "ra", "rt", "rh", "rm",
    "t_u0", "t_u3", "t_u4", "t_u5", "t_u6", "t_u7", "t_i3", "t_i4", "t_i5", "t_i6", "t_i7",
    "t_f5", "t_f6", "t_j5", "t_j6",
    "q_u0", "q_u3", "q_u4", "q_u5", "q_u6", "q_u7", "q_i3", "q_i4", "q_i5", "q_i6", "q_i7",
    "q_f5", "q_f6", "q_j5", "q_j6",
    "p", "op",
};
// clang-format on
}  // namespace

// A value outside the table, such as one cast from an unchecked number, gives "?" instead of
// reading past the end.
std::string_view kind_name(Kind kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < NAMES.size() ? NAMES[i] : std::string_view("?");
}

}  // namespace wqz::types::wqz_type
