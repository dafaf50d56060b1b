#include "corvanta/sealed.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/blake3.hpp"
#include "platform/testing/b3sum.hpp"

namespace corvanta::block {
namespace {

using wqz::Bytes;
using wqz::Kind;
using wqz::WqzType;

TEST(SealedBlock, EmptyLoneBlockByteForByte) {
    EXPECT_EQ(body_start(), 41u);
    const Block b = seal(begin_block("corvanta.lone"));

    const Bytes head = {0x52, 0xC3, 0x85, 0x3C, 'h', 'p', '3', 0x1F};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
    EXPECT_EQ(b[40], '>');
    const std::string id =
        "d3\x0D"
        "corvanta.lone";
    EXPECT_EQ(std::string(b.begin() + 41, b.begin() + 41 + 16), id);
    EXPECT_TRUE(std::all_of(b.begin() + 57, b.end(), [](std::uint8_t x) { return x == 0; }));

    const auto body = std::span(b).subspan(41);
    ASSERT_EQ(body.size(), 4055u);
    const auto hash = platform::blake3::hash(body);
    EXPECT_TRUE(std::equal(hash.begin(), hash.end(), b.begin() + 8));
    if (platform::fixtures::have_b3sum()) {
        EXPECT_EQ(platform::fixtures::b3sum(body), platform::blake3::to_hex(hash));
    }
    EXPECT_TRUE(block_is_sealed(b));
    EXPECT_EQ(sealed_hp(b), hash);
}

TEST(SealedBlock, FieldsFollowTheSchemaAndSealIsTheContents) {
    Draft d = begin_block("corvanta.furrow");
    const std::size_t start = d.cursor;
    put_field(d, "i", WqzType::size(Kind::u, 300));
    EXPECT_EQ(d.cursor, start + 8);  // d3 01 i, u4 01 2C
    EXPECT_EQ(std::string(d.block.begin() + static_cast<long>(start),
                          d.block.begin() + static_cast<long>(d.cursor)),
              std::string("d3\x01iu4\x01\x2C", 8));
    const Block a = seal(d);
    const Block again = seal(d);
    EXPECT_EQ(a, again);
    EXPECT_NE(sealed_hp(a), sealed_hp(seal(begin_block("corvanta.furrow"))));
}

// Every defect a reader may meet makes the block unsealed.
TEST(SealedBlock, DamagedBlocksAreNotSealed) {
    const Block good = seal(begin_block("corvanta.lone"));
    const auto hash = platform::blake3::hash(std::span(good).subspan(41));

    struct Case {
        const char* what;
        Block block;
    };
    std::vector<Case> cases;
    auto flipped = [&](std::size_t at) {
        Block b = good;
        b[at] ^= 1;
        return b;
    };
    cases.push_back({"schema byte", flipped(45)});
    cases.push_back({"zero fill", flipped(4095)});
    cases.push_back({"seal byte", flipped(20)});
    cases.push_back({"magic", flipped(0)});
    cases.push_back({"missing '>'", flipped(40)});
    cases.push_back({"all zero", Block{}});
    {
        // hp of 16 bytes whose bytes are the start of the true hash, then '>'.
        Block b{};
        std::copy(good.begin(), good.begin() + 4, b.begin());
        const Bytes hp16 = {'h', 'p', '3', 0x0F};
        std::copy(hp16.begin(), hp16.end(), b.begin() + 4);
        b[24] = '>';
        std::copy(good.begin() + 41, good.end(), b.begin() + 25);
        const auto h = platform::blake3::hash(std::span(b).subspan(25));
        std::copy(h.begin(), h.begin() + 16, b.begin() + 8);
        cases.push_back({"16-byte hp", b});
    }
    {
        // A d value of 32 bytes in the seal's place, then '>' and the matching hash bytes.
        Block b = good;
        b[4] = 'd';
        b[5] = '3';
        b[6] = 0x20;
        std::copy(hash.begin(), hash.end(), b.begin() + 7);
        b[39] = '>';
        const auto h = platform::blake3::hash(std::span(b).subspan(40));
        std::copy(h.begin(), h.end(), b.begin() + 7);
        b[39] = '>';
        cases.push_back({"d value first", b});
    }
    for (const auto& c : cases) {
        EXPECT_FALSE(block_is_sealed(c.block)) << c.what;
        EXPECT_FALSE(sealed_hp(c.block)) << c.what;
    }

    // Checked all at once, between sound blocks, each block gets the same answer.
    std::vector<Block> mixed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Draft d = begin_block("corvanta.furrow");
        put_field(d, "i", WqzType::size(Kind::u, i));
        mixed.push_back(seal(d));
        mixed.push_back(cases[i].block);
    }
    mixed.push_back(good);
    std::vector<BlockIn> blocks(mixed.begin(), mixed.end());
    std::vector<std::optional<Seal>> seals(blocks.size(), Seal{});
    sealed_hp_many(blocks, seals);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(seals[i], sealed_hp(blocks[i])) << "block " << i;
        EXPECT_EQ(seals[i].has_value(), i % 2 == 0) << "block " << i;
    }
}

}  // namespace
}  // namespace corvanta::block
