#include "wqz/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace wqz::fixtures {

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes prefix(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes hex(std::string_view text) {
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

Bytes built(const wqz_builder::WqzBuilder& b) {
    auto r = b.build();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Bytes{};
}

}  // namespace wqz::fixtures
