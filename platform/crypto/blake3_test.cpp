#include "platform/crypto/blake3.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/b3sum.hpp"

namespace {

using platform::blake3::Hasher;
using platform::fixtures::b3sum;
using platform::fixtures::have_b3sum;

// The test input of the official vectors: byte i is i mod 251.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
}

const std::size_t SIZES[] = {0, 1, 1023, 1024, 1025, 4096, 4097, 1 << 20};

TEST(Blake3, MatchesB3sumAcrossChunkBoundaries) {
    if (!have_b3sum()) GTEST_SKIP() << "b3sum not installed";
    for (std::size_t n : SIZES) {
        const auto data = pattern(n);
        EXPECT_EQ(platform::blake3::to_hex(platform::blake3::hash(data)), b3sum(data, ""))
            << "size " << n;
    }
}

TEST(Blake3, DeriveKeyMatchesB3sum) {
    if (!have_b3sum()) GTEST_SKIP() << "b3sum not installed";
    const std::string context = "tarnic 2026-12-12 device vault name";
    for (std::size_t n : {std::size_t{0}, std::size_t{32}, std::size_t{4097}}) {
        const auto data = pattern(n);
        const std::string want = b3sum(data, "--derive-key '" + context + "'");
        EXPECT_EQ(platform::blake3::to_hex(platform::blake3::derive_key(context, data)), want)
            << "size " << n;
        EXPECT_EQ(platform::blake3::to_hex(Hasher::for_derive_key(context).update(data).finalize()),
                  want)
            << "size " << n;
    }
}

// Feeding in pieces of awkward sizes must give the one-shot digest: this exercises the
// chunk-stack merging of the tree hash at every boundary.
TEST(Blake3, IncrementalEqualsOneShot) {
    const auto data = pattern(9000);
    const auto want = platform::blake3::hash(data);
    for (std::size_t piece : {1u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 4096u}) {
        Hasher h;
        for (std::size_t i = 0; i < data.size(); i += piece)
            h.update(std::span(data).subspan(i, std::min(piece, data.size() - i)));
        EXPECT_EQ(h.finalize(), want) << "piece " << piece;
    }
}

// The one-shot hash takes its own path for messages of four chunks: every length around and in
// that range, against the library's own hasher.
TEST(Blake3, OneShotEqualsTheLibrarysHasherAroundFourChunks) {
    const auto data = pattern(4200);
    for (std::size_t length = 2900; length <= data.size(); ++length) {
        const std::span<const std::uint8_t> message(data.data(), length);
        ASSERT_EQ(platform::blake3::hash(message), Hasher().update(message).finalize())
            << "length " << length;
    }
}

TEST(Blake3, ManyAtOnceEqualsOneByOne) {
    // Every way a message of up to four chunks ends: in the first block, on and past block and
    // chunk boundaries; batches smaller and larger than the vector unit's lanes.
    for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 1000u, 1023u, 1024u, 1025u, 2047u, 2048u,
                               2049u, 3072u, 3073u, 4050u, 4095u, 4096u}) {
        for (std::size_t count : {1u, 3u, 4u, 17u}) {
            std::vector<std::vector<std::uint8_t>> inputs;
            std::vector<const std::uint8_t*> at;
            for (std::size_t i = 0; i < count; ++i) {
                auto data = pattern(length + i);
                data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(i));
                inputs.push_back(std::move(data));
            }
            for (const auto& data : inputs)
                at.push_back(data.data());
            std::vector<platform::blake3::Hash> got(count);
            platform::blake3::hash_many(at, length, got);
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(got[i], platform::blake3::hash(inputs[i]))
                    << "length " << length << ", input " << i << " of " << count;
        }
    }
}

// A sealed block's zero fill leaves whole chunks of zero bytes, whose chaining values are not
// compressed again: every set of zero chunks of messages of two to four chunks, the data of the
// others in their first or last byte alone, hashed alone and side by side with messages whose
// zero chunks lie elsewhere.
TEST(Blake3, ZeroChunksHashAsTheLibraryHashesThem) {
    for (std::size_t length : {1025u, 2047u, 2048u, 3000u, 3073u, 4055u, 4096u}) {
        const std::size_t chunks = (length + 1023) / 1024;
        std::vector<std::vector<std::uint8_t>> messages;
        for (unsigned held = 0; held < (1u << chunks); ++held) {  // bit c: chunk c holds data
            for (const bool at_end : {false, true}) {
                std::vector<std::uint8_t> m(length, 0);
                for (std::size_t c = 0; c < chunks; ++c)
                    if ((held >> c) & 1u)
                        m[at_end ? std::min(length, (c + 1) * 1024) - 1 : c * 1024] = 1;
                ASSERT_EQ(platform::blake3::hash(m), Hasher().update(m).finalize())
                    << "length " << length << ", chunks held " << held
                    << (at_end ? " at their end" : "");
                messages.push_back(std::move(m));
            }
        }
        for (std::size_t count : {2u, 5u, 17u}) {
            for (std::size_t first = 0; first < messages.size(); ++first) {
                std::vector<const std::uint8_t*> at;
                for (std::size_t i = 0; i < count; ++i)
                    at.push_back(messages[(first + i) % messages.size()].data());
                std::vector<platform::blake3::Hash> got(count);
                platform::blake3::hash_many(at, length, got);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(got[i], Hasher().update({at[i], length}).finalize())
                        << "length " << length << ", input " << i << " of " << count;
            }
        }
    }
}

// Inputs that each end where readable memory does, as a read buffer's last block ends its
// mapping: a batch that loads a byte past an input faults here instead of passing unseen. The
// counts take every narrow path of the vector unit after the wide ones; the lengths end before,
// on and after block and chunk boundaries, near enough to the end for a load past it to matter.
TEST(Blake3, ManyAtOnceReadsNothingPastItsInputs) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t span = (platform::blake3::MANY_MAX + page - 1) / page * page;
    constexpr std::size_t MOST = 22;
    // Each input's pages, then one no one may read.
    void* mapped = mmap(nullptr, MOST * (span + page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(mapped);
    for (std::size_t i = 0; i < MOST; ++i)
        ASSERT_EQ(mprotect(base + i * (span + page) + span, page, PROT_NONE), 0);
    for (std::size_t length : {1u, 23u, 64u, 65u, 1047u, 2111u, 3095u, 4055u, 4096u}) {
        for (std::size_t count : {1u, 2u, 3u, 4u, 5u, 7u, 12u, 16u, 22u}) {
            std::vector<const std::uint8_t*> at;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint8_t* input = base + i * (span + page) + span - length;
                for (std::size_t k = 0; k < length; ++k)
                    input[k] = static_cast<std::uint8_t>((k + i) % 251);
                at.push_back(input);
            }
            std::vector<platform::blake3::Hash> got(count);
            platform::blake3::hash_many(at, length, got);
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(got[i], platform::blake3::hash({at[i], length}))
                    << "length " << length << ", input " << i << " of " << count;
        }
    }
    munmap(mapped, MOST * (span + page));
}

TEST(Blake3, CopiedHasherForksIndependently) {
    Hasher a;
    a.update(std::string_view("common prefix "));
    Hasher b = a;
    a.update(std::string_view("left"));
    b.update(std::string_view("right"));
    const std::string_view left = "common prefix left";
    const std::string_view right = "common prefix right";
    EXPECT_EQ(a.finalize(), Hasher().update(left).finalize());
    EXPECT_EQ(b.finalize(), Hasher().update(right).finalize());
    // finalize does not consume: more input may follow.
    a.update(std::string_view("!"));
    EXPECT_EQ(a.finalize(), Hasher().update(std::string_view("common prefix left!")).finalize());

    Hasher moved = std::move(b);
    EXPECT_EQ(moved.finalize(), Hasher().update(right).finalize());
    // The moved-from hasher keeps a state of its own: it takes a new value and hashes on.
    b = Hasher();
    b.update(std::string_view("x"));
    EXPECT_EQ(b.finalize(), Hasher().update(std::string_view("x")).finalize());
}

TEST(Blake3, ToHex) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(platform::blake3::to_hex(bytes), "000fa5ff");
    EXPECT_EQ(platform::blake3::to_hex({}), "");
}

TEST(Blake3, FromHexTakesEvenDigitsOnly) {
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(platform::blake3::from_hex("000fa5ff"), (Bytes{0x00, 0x0f, 0xa5, 0xff}));
    EXPECT_EQ(platform::blake3::from_hex("A5fF"), (Bytes{0xa5, 0xff}));
    EXPECT_EQ(platform::blake3::from_hex(""), Bytes{});
    for (const char* bad : {"a", "abc", "0g", "g0", " 00", "0x00", "-1"})
        EXPECT_FALSE(platform::blake3::from_hex(bad).has_value()) << bad;
}

}  // namespace
