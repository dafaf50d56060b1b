#pragma once
// Byte-building helpers shared by the tests of wqz and of the components built on it. Kept
// header-only: the component glob makes every non-test .cpp in this folder a library source.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "wqz/types/kind.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz::fixtures {

// Literal bytes, zero bytes included.
template <std::size_t N>
Bytes bytes(const char (&s)[N]) {
    return Bytes(s, s + N - 1);
}

// The bytes of a text as they stand.
inline Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The first n bytes of b (n at most its size).
inline Bytes prefix(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "74 33 02" style hex: two digits a byte, spaces between bytes skipped.
inline Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else {
            out.push_back(
                static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// The file a builder makes; a refused build fails the calling test and yields no bytes.
inline Bytes built(const wqz_builder::WqzBuilder& b) {
    auto r = b.build();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Bytes{};
}

// "ok" for a success, else the error text, so one comparison shows which failure came back.
template <class R>
std::string error_of(const R& r) {
    return r ? "ok" : r.error();
}

}  // namespace wqz::fixtures
