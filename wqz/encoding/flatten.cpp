/*
 * Writes the small pieces of a flattened file: a zeroed hash slot that is filled in place later, a
 * marker letter followed by its narrowest EWE number, and a name written as a d value.
 */
#include "wqz/encoding/flatten.hpp"

#include "wqz/ewe.hpp"

namespace wqz::encoding::flatten {

Bytes hash_placeholder(std::uint8_t letter, std::uint64_t n) {
    Bytes out{'h', letter};
    ewe::write_uint(out, n - 1);
    out.resize(out.size() + n, 0);
    return out;
}

void append_sized(Bytes& out, char marker, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(marker));
    ewe::write_uint(out, value);
}

void append_name(Bytes& out, std::string_view name) {
    append_sized(out, 'd', name.size());
    out.insert(out.end(), name.begin(), name.end());
}

}  // namespace wqz::encoding::flatten
