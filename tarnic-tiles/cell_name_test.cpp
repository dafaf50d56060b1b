/*
 * Tests that base64url writes bytes in the URL alphabet without padding, and that CellKey's name,
 * path and from_name agree with the byte form that key_bytes builds. Fixed keys pin exact names. A
 * seeded random sweep round-trips keys at every level. Other valid spellings of the same values
 * are accepted. Malformed or out-of-range names give nullopt, both bare and with the ".wqz.zst"
 * ending added.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tarnic-tiles/lib.hpp"
#include "wqz/testing/fixtures.hpp"

namespace tarnic_tiles {
namespace {

using wqz::fixtures::bytes_of;

// "u3" level, "wm6" raw: the form name() writes.
wqz::Bytes key_bytes(std::uint8_t level, std::uint64_t raw) {
    // Six tag and level bytes, then eight raw bytes: 14 in all. That is why every name below has
    // 19 characters, since 12 bytes make 16 characters and the last 2 bytes make 3 more.
    wqz::Bytes b = {'u', '3', level, 'w', 'm', '6'};
    // Raw is written most significant byte first, so its top bits, which hold the path, come right
    // after the tag.
    for (int shift = 56; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(raw >> shift));
    return b;
}

TEST(Base64Url, EncodesInTheUrlAlphabetWithoutPadding) {
    struct Case {
        wqz::Bytes in;
        std::string out;
    };
    // The 0xFB 0xFF 0xBF case splits into the six-bit groups 62, 63, 62, 63. The URL alphabet
    // spells these '-' and '_', where the standard alphabet would give '+' and '/'.
    const Case cases[] = {
        {{}, ""},
        {bytes_of("f"), "Zg"},
        {bytes_of("fo"), "Zm8"},
        {bytes_of("foo"), "Zm9v"},
        {bytes_of("foob"), "Zm9vYg"},
        {bytes_of("fooba"), "Zm9vYmE"},
        {{0xFB, 0xFF, 0xBF}, "-_-_"},
        {{0xFF}, "_w"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64url(c.in), c.out) << c.out;
}

TEST(CellName, KnownKeysHaveTheirNamesAndPaths) {
    struct Case {
        CellKey key;
        std::string name;
    };
    // The first value is kept in the top 4 + 2 × level bits of raw. For example, 23 at level 1 is
    // 0x5C >> 2 (six bits), and 9 at level 0 is the top nibble 0x9.
    const Case cases[] = {
        {{0, 0}, "dTMAd202AAAAAAAAAAA"},
        {{9, 0}, "dTMAd202kAAAAAAAAAA"},
        {{23, 1}, "dTMBd202XAAAAAAAAAA"},  // diamond 5, quadrant 3: raw 0x5C00000000000000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte form must match key_bytes for the same level and raw, so the name is exactly
        // base64url of those 14 bytes.
        EXPECT_EQ(c.key.wqz_bytes(), key_bytes(c.key.level, c.key.raw()));
        EXPECT_EQ(c.key.name(), c.name);
        EXPECT_EQ(c.key.path(), c.name + ".wqz.zst");
        // from_name must invert name exactly and give back an equal key.
        EXPECT_EQ(CellKey::from_name(c.name), c.key);
    }
    EXPECT_EQ(CellKey({23, 1}).wqz_bytes(), key_bytes(1, 0x5C00000000000000));
}

TEST(CellName, RoundTripsAtEveryLevel) {
    std::mt19937_64 rng(17);
    for (std::uint8_t level = 0; level <= MAX_LEVEL; ++level) {
        for (int i = 0; i < 50; ++i) {
            // The modulo keeps the top nibble between 0 and 9. Diamonds 10 and 15 are refused in
            // the hostile cases below.
            std::uint64_t raw = rng() % 0xA000000000000000u;
            CellKey key = CellKey::containing(tarnic_coord::Coord{raw}, level);
            std::string name = key.name();
            // Every level uses the same 14-byte form, so every name has 19 characters.
            ASSERT_EQ(name.size(), 19u);
            ASSERT_EQ(CellKey::from_name(name), key) << name;
            ASSERT_EQ(CellKey::from_name(key.path()), key) << name;
            ASSERT_EQ(CellKey::from_name(key.path() + ".wqz.zst"), key) << name;
        }
    }
}

TEST(CellName, AcceptsOtherSpellingsOfTheSameValues) {
    struct Case {
        const char* what;
        wqz::Bytes bytes;
        CellKey key;
    };
    // A valid key followed by one extra byte, which from_name ignores.
    wqz::Bytes trailing = key_bytes(1, 0x5C00000000000000);
    trailing.push_back('x');
    // At level 2 the path is the top 8 bits, so 0x5FFF… keeps 0x5F and drops the rest. The
    // one-byte wm3 form with 0x5C gives the same key as the full eight-byte raw.
    const Case cases[] = {
        // The short world-cell form stands for its prefix followed by the bits 11.
        {"short wm3", {'u', '3', 1, 'w', 'm', '3', 0x5C}, {23, 1}},
        {"bytes after the key", trailing, {23, 1}},
        // Bits below the level's path are not part of the key.
        {"low bits set", key_bytes(2, 0x5FFFFFFFFFFFFFFF), {0x5F, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CellKey::from_name(base64url(c.bytes)), c.key);
    }
}

TEST(CellName, HostileNamesGiveNothing) {
    // A real name that the cases damage by appending, cutting or changing characters.
    const std::string good = CellKey{23, 1}.name();
    struct Case {
        const char* what;
        std::string text;
    };
    // The text cases fail at the base64 layer: padding, '+', '/', a space, non-ASCII bytes, a
    // wrong ending, or a cut length. The encoded cases are valid base64 whose bytes break the key
    // form: levels of 31, 64 or 255, a diamond of 10 or more, wrong level or cell tags, or a raw
    // shorter than its width.
    const Case cases[] = {
        {"empty", ""},
        {"only the ending", ".wqz.zst"},
        {"one character", "d"},
        {"padding", good + "="},
        {"plus sign", "dTMBd202XAAAAAAAAA+"},
        {"slash", "dTMBd202XAAAAAAAAA/"},
        {"space", "dTMB d202XAAAAAAAAAA"},
        {"other ending", good + ".wqz"},
        {"truncated", good.substr(0, 12)},
        {"high byte", good + "\xC3\xA9"},
        {"level 31", base64url(key_bytes(31, 0))},
        {"level 64", base64url(key_bytes(64, 0))},
        {"level 255", base64url(key_bytes(255, 0x5000000000000000))},
        {"diamond 10", base64url(key_bytes(3, 0xA000000000000000))},
        {"diamond 15", base64url(key_bytes(0, 0xF000000000000000))},
        {"level is text", base64url(bytes_of("d3\x05hello"))},
        {"level is 16-bit",
         base64url(wqz::Bytes{'u', '4', 0, 1, 'w', 'm', '6', 0, 0, 0, 0, 0, 0, 0, 0})},
        {"level is boolean",
         base64url(wqz::Bytes{'u', 0xFF, 'w', 'm', '6', 0, 0, 0, 0, 0, 0, 0, 0})},
        {"no cell value", base64url(wqz::Bytes{'u', '3', 1})},
        {"cell is a byte", base64url(wqz::Bytes{'u', '3', 1, 'u', '3', 7})},
        {"cell cut short", base64url(wqz::Bytes{'u', '3', 1, 'w', 'm', '6', 0x5C, 0})},
        {"bad cell width", base64url(wqz::Bytes{'u', '3', 1, 'w', 'm', '9', 0x5C})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each bad name must fail both bare and with the ending, so stripping the ending never
        // turns it into a valid name.
        EXPECT_EQ(CellKey::from_name(c.text), std::nullopt);
        EXPECT_EQ(CellKey::from_name(c.text + ".wqz.zst"), std::nullopt);
    }
}

}  // namespace
}  // namespace tarnic_tiles
