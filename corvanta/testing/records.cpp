/*
 * Builds test records: keys set only in their first and last byte, and values stepping by three
 * from a salt, modulo 256.
 */
#include "corvanta/testing/records.hpp"

namespace corvanta::testing {

hamt::Key key_of(std::uint8_t v) {
    hamt::Key k{};
    k[0] = v;
    k[31] = static_cast<std::uint8_t>(v * 7);
    return k;
}

wqz::Bytes value_of(std::size_t n, std::uint8_t salt) {
    wqz::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 3 + salt);
    return b;
}

}  // namespace corvanta::testing
