/*
 * Checks that every wire width decodes to its 64-bit value, that short payloads and unknown digits
 * are refused, and that writing gives "wm6" followed by eight big-endian bytes.
 */
#include "wqz/types/world_cell.hpp"

#include <gtest/gtest.h>

namespace wqz::types::world_cell {
namespace {

TEST(WorldCellWire, CoarseFormsStandForTheirPrefixAndTheBits11) {
    struct Case {
        std::uint8_t digit;
        Bytes bytes;
        std::uint64_t value;
    };
    // Eight payload bytes followed by eight 0xFF bytes, so the "wm7" case shows that only the
    // first half reaches the value.
    const Bytes sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {'3', {0x5A}, 0x5AC0000000000000},
        {'3', {0x00}, 0x00C0000000000000},
        {'4', {0x12, 0x34}, 0x1234C00000000000},
        {'5', {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFC0000000},
        {'6', {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
        {'7', sixteen, 0x0102030405060708},
        {'3', {0x5A, 0x99}, 0x5AC0000000000000},  // bytes past the payload are not read
    };
    for (const auto& c : cases) {
        const auto cell = WorldCell::from_wire(c.digit, c.bytes);
        ASSERT_TRUE(cell.has_value()) << c.digit;
        EXPECT_EQ(cell->value, c.value) << c.digit;
    }
    // Fifteen bytes are one short of the sixteen that "wm7" needs, and one byte is one short of
    // the two that "wm4" needs.
    EXPECT_FALSE(WorldCell::from_wire('7', std::span(sixteen).first(15)));
    EXPECT_FALSE(WorldCell::from_wire('4', std::span(sixteen).first(1)));
    EXPECT_FALSE(WorldCell::from_wire('8', sixteen));
}

TEST(WorldCellWire, WritesWm6AndDebugText) {
    Bytes out;
    append_value(out, WorldCell{0x5AC0000000000000});
    EXPECT_EQ(out, (Bytes{'w', 'm', '6', 0x5A, 0xC0, 0, 0, 0, 0, 0, 0}));
    std::string debug;
    append_debug(debug, WorldCell{42});
    EXPECT_EQ(debug, "WorldCell(42)");
}

}  // namespace
}  // namespace wqz::types::world_cell
