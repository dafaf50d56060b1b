/*
 * Implements the fixture byte helpers: bytes from text or hex, slices, joins and a builder's
 * output, where bad hex or a refused build fails the test without stopping it.
 */
#include "wqz/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "platform/crypto/blake3.hpp"

namespace wqz::fixtures {

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes prefix(const Bytes& b, std::size_t n) {
    // Precondition: n is at most b.size(); the iterator arithmetic is not checked.
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes hex(std::string_view text) {
    std::string digits(text);
    // Spaces are dropped before parsing, so "74 33 02" and "743302" give the same bytes.
    std::erase(digits, ' ');
    auto out = platform::blake3::from_hex(digits);
    EXPECT_TRUE(out.has_value()) << "not hexadecimal: " << text;
    // A failed parse still returns, as empty bytes, so the test runs on past the recorded failure.
    return out ? std::move(*out) : Bytes{};
}

Bytes built(const wqz_builder::WqzBuilder& b) {
    auto r = b.build();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Bytes{};
}

}  // namespace wqz::fixtures
