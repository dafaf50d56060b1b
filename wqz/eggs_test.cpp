/*
 * Runs eggs_from_bytes over a table of payloads, each of which must either decode to the listed
 * eggs, compared by scheme and bytes, or fail with exactly the listed error text. The table covers
 * empty input, a zero count, little-endian lengths, schemes in any order, a zero-length signature
 * and each fault the reader names.
 */
#include "wqz/eggs.hpp"

#include <gtest/gtest.h>

#include "wqz/testing/fixtures.hpp"

namespace wqz::eggs {
namespace {

using fixtures::operator+;

TEST(EggsFromBytes, ReadsLittleEndianListsAndNamesEachFault) {
    // One 64-byte signature; its length, 64, is the 0x40 in the length fields of the cases below.
    const Bytes sig(64, 0xA5);
    struct Case {
        Bytes payload;
        std::string error;  // empty: the list reads
        std::vector<Egg> eggs;
    };
    const Case cases[] = {
        {{}, "egg list: empty", {}},
        {{0}, "egg list: no eggs", {}},
        // Lengths are little-endian: 40 00 00 00 is 64.
        {Bytes{1, 0, 0x40, 0, 0, 0} + sig, "", {{0, sig}}},
        {Bytes{2, 0, 0x40, 0, 0, 0} + sig + Bytes{9, 0, 0, 0, 0}, "", {{0, sig}, {9, {}}}},
        {Bytes{2, 3, 1, 0, 0, 0, 7, 0, 1, 0, 0, 0, 8}, "", {{3, {7}}, {0, {8}}}},
        // Read big-endian, the same length would run far past the payload.
        {Bytes{1, 0, 0, 0, 0, 0x40} + sig, "egg list: truncated signature", {}},
        {Bytes{1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, "egg list: truncated signature", {}},
        {Bytes{2, 0, 1, 0, 0, 0, 7}, "egg list: truncated egg", {}},
        {Bytes{1, 0, 1, 0}, "egg list: truncated egg", {}},
        // The length is checked before the scheme.
        {Bytes{2, 0, 1, 0, 0, 0, 7, 0, 5, 0, 0, 0, 8}, "egg list: truncated signature", {}},
        {Bytes{2, 0, 1, 0, 0, 0, 7, 0, 1, 0, 0, 0, 8}, "egg list: duplicate scheme", {}},
        {Bytes{1, 0, 1, 0, 0, 0, 7, 0}, "egg list: trailing bytes", {}},
    };
    for (const auto& c : cases) {
        auto r = eggs_from_bytes(c.payload);
        // An empty error text marks a case that must decode; if it does not, its error is printed.
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.eggs);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace wqz::eggs
