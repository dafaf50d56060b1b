#include "corvanta/sealed.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/blake3.hpp"
#include "platform/testing/b3sum.hpp"

namespace corvanta::block {
namespace {

using wqz::Bytes;
using wqz::Kind;
using wqz::WqzType;

// The store's librarian may still be sealing a batch while the process exits: what a block begins
// with must outlive the statics the exit destroys (the sanitizers fail the child on a read of it).
TEST(SealedBlockDeathTest, BlocksAreBegunWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> sealing{false};
            std::thread([] {
                for (;;) {
                    (void)seal(begin_block("corvanta.lone"));
                    sealing = true;
                }
            }).detach();
            while (!sealing)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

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

// The in-place writers stand for put_field with the matching value: each case is written both
// ways, after a field that leaves the cursor at an odd place, and must give the same block.
TEST(SealedBlock, InPlaceFieldsAreTheValuesBytes) {
    using wqz::types::wqz_type::Wrapped;
    std::array<std::uint8_t, 32> hash{};
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<std::uint8_t>(0xF0 - 7 * i);
    const auto bytes = [](std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(i * 13 + 5);
        return b;
    };
    struct Case {
        std::string name;
        WqzType value;
        std::function<void(Draft&, std::string_view)> in_place;
    };
    std::vector<Case> cases;
    // Each width's first and last number, for both the value and its name's length.
    for (const std::uint64_t n : {0ull, 255ull, 256ull, 65535ull, 65536ull, 4294967295ull,
                                  4294967296ull, 18446744073709551615ull})
        cases.push_back({"at", WqzType::size(Kind::u, n),
                         [n](Draft& d, std::string_view name) { put_size(d, name, n); }});
    cases.push_back({std::string(300, 'n'), WqzType::size(Kind::u, 7),
                     [](Draft& d, std::string_view name) { put_size(d, name, 7); }});
    cases.push_back({"", WqzType::bytes(Kind::hp, Bytes(hash.begin(), hash.end())),
                     [&](Draft& d, std::string_view name) { put_hash(d, name, hash); }});
    // Wrapped lengths whose bit counts take one, two and four bytes.
    for (const std::size_t n : {0u, 1u, 31u, 32u, 2000u, 3900u})
        cases.push_back({"v", WqzType(Kind::v, Wrapped{'r', bytes(n)}),
                         [&bytes, n](Draft& d, std::string_view name) {
                             put_wrapped(d, name, 'r', bytes(n));
                         }});
    cases.push_back(
        {"v", WqzType(Kind::v, Wrapped{'z', bytes(3)}),
         [&bytes](Draft& d, std::string_view name) { put_wrapped(d, name, 'z', bytes(3)); }});
    for (const auto& c : cases) {
        Draft generic = begin_block("corvanta.furrow");
        Draft direct = generic;
        put_field(generic, "x", WqzType::size(Kind::u, 300));
        put_size(direct, "x", 300);
        put_field(generic, c.name, c.value);
        c.in_place(direct, c.name);
        EXPECT_EQ(direct.cursor, generic.cursor) << c.name << " " << c.value.flatten().size();
        EXPECT_EQ(direct.block, generic.block) << c.name << " " << c.value.flatten().size();
    }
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
