#pragma once
// Byte-building helpers shared by the tests of wqz and of the components built on it.
#include <cstddef>
#include <string>
#include <string_view>

#include "wqz/base.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz::fixtures {

// Literal bytes, zero bytes included.
template <std::size_t N>
Bytes bytes(const char (&s)[N]) {
    return Bytes(s, s + N - 1);
}

// The bytes of a text as they stand.
Bytes bytes_of(std::string_view s);

// The first n bytes of b (n at most its size).
Bytes prefix(const Bytes& b, std::size_t n);

Bytes operator+(Bytes a, const Bytes& b);

// "74 33 02" style hex: two digits a byte, spaces between bytes skipped.
Bytes hex(std::string_view text);

// The file a builder makes; a refused build fails the calling test and yields no bytes.
Bytes built(const wqz_builder::WqzBuilder& b);

// "ok" for a success, else the error text, so one comparison shows which failure came back.
template <class R>
std::string error_of(const R& r) {
    return r ? "ok" : r.error();
}

}  // namespace wqz::fixtures
