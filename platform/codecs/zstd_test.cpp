#include "platform/codecs/zstd.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zstd.h>

#include <memory>
#include <string_view>

#include "platform/testing/alloc_meter.hpp"

namespace {

namespace z = platform::zstd;
using Bytes = std::vector<std::uint8_t>;

Bytes sample(std::size_t n) {
    Bytes v(n);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>((x >> 16) % 7);  // compressible but not trivial
    }
    return v;
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Streams `total` zero bytes through the compressor, declaring the size in the frame header the
// way a hostile file would, without ever holding the whole input.
Bytes zero_bomb(std::size_t total) {
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), total);
    const Bytes zeros(1 << 20);
    Bytes out;
    Bytes buf(ZSTD_CStreamOutSize());
    for (std::size_t fed = 0; fed < total;) {
        const std::size_t n = std::min(zeros.size(), total - fed);
        fed += n;
        ZSTD_inBuffer in{zeros.data(), n, 0};
        const auto mode = fed == total ? ZSTD_e_end : ZSTD_e_continue;
        for (bool done = false; !done;) {
            ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx.get(), &ob, &in, mode);
            if (ZSTD_isError(left)) return {};
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(ob.pos));
            done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        }
    }
    return out;
}

// `data` streamed through a compressor set to window `window_log`, without a size in the frame
// header: the frame then states its window instead.
Bytes with_window(const Bytes& data, int window_log) {
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0);
    Bytes out(ZSTD_compressBound(data.size()) + 64);
    // Fed in two steps, so the compressor cannot see the whole size and shrink the window to it.
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    if (ZSTD_isError(ZSTD_compressStream2(cctx.get(), &ob, &in, ZSTD_e_continue))) return {};
    ZSTD_inBuffer none{nullptr, 0, 0};
    if (ZSTD_compressStream2(cctx.get(), &ob, &none, ZSTD_e_end) != 0) return {};
    out.resize(ob.pos);
    return out;
}

TEST(Zstd, RoundTripAndConcatenatedFrames) {
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{1 << 20}}) {
        const Bytes data = sample(n);
        const Bytes packed = z::compress(data, 9);
        EXPECT_TRUE(z::has_frame_magic(packed));
        const auto back = z::decompress(packed, data.size());
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, data) << "size " << n;
    }
    // Two frames back to back decode as their concatenation.
    const Bytes a = sample(1000), b = sample(3000);
    Bytes both = z::compress(a, 3);
    const Bytes pb = z::compress(b, 3);
    both.insert(both.end(), pb.begin(), pb.end());
    const auto back = z::decompress(both, 4000);
    ASSERT_TRUE(back.has_value()) << back.error();
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(*back, want);
}

TEST(Zstd, CapIsExactAndCoversAllFrames) {
    const Bytes data = sample(5000);
    const Bytes packed = z::compress(data, 3);
    EXPECT_TRUE(z::decompress(packed, 5000).has_value());
    const auto over = z::decompress(packed, 4999);
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(over.error().find("4999"), std::string::npos) << over.error();
    EXPECT_FALSE(z::decompress(packed, 0).has_value());
    // Each frame fits, the two together do not.
    Bytes twice = packed;
    twice.insert(twice.end(), packed.begin(), packed.end());
    EXPECT_FALSE(z::decompress(twice, 9999).has_value());
    EXPECT_TRUE(z::decompress(twice, 10000).has_value());
}

TEST(Zstd, DamagedInputIsAnError) {
    const Bytes packed = z::compress(sample(20000), 3);
    Bytes garbage_tail = packed;
    garbage_tail.push_back(0x00);
    Bytes bad_magic = packed;
    bad_magic[0] ^= 0xff;
    Bytes flipped = packed;
    flipped[packed.size() / 2] ^= 0x5a;
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"empty", {}},
        {"truncated", Bytes(packed.begin(), packed.end() - 5)},
        {"header only", Bytes(packed.begin(), packed.begin() + 6)},
        {"magic only", Bytes(packed.begin(), packed.begin() + 4)},
        {"trailing byte", garbage_tail},
        {"bad magic", bad_magic},
        {"flipped byte", flipped},
    };
    for (const auto& tc : cases) {
        const auto r = z::decompress(tc.input, 1 << 20);
        EXPECT_FALSE(r.has_value()) << tc.name;
        if (!r) {
            EXPECT_FALSE(r.error().empty()) << tc.name;
        }
    }
    // A failure mid-frame leaves nothing behind for the next call on this thread.
    EXPECT_FALSE(z::decompress(Bytes(packed.begin(), packed.end() - 5), 1 << 20).has_value());
    EXPECT_TRUE(z::decompress(packed, 1 << 20).has_value());
}

TEST(Zstd, FrameMagic) {
    const std::uint8_t magic[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00};
    EXPECT_TRUE(z::has_frame_magic(magic));
    EXPECT_FALSE(z::has_frame_magic(std::span(magic).first(3)));
    const std::uint8_t wqz[] = {0x52, 0xC3, 0x85, 0x3C};
    EXPECT_FALSE(z::has_frame_magic(wqz));
}

// A frame of 1 GiB of zeros that says so in its header is refused under a 64 MiB cap, and
// decoding stops without ever holding much more than the cap.
TEST(Zstd, BombIsRefusedWithoutLargeMemory) {
    constexpr std::size_t GIB = std::size_t{1} << 30;
    constexpr std::size_t CAP = std::size_t{64} << 20;
    const Bytes bomb = zero_bomb(GIB);
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size(), std::size_t{1} << 20);
    ASSERT_EQ(ZSTD_getFrameContentSize(bomb.data(), bomb.size()), GIB);

    const long before = peak_rss_kib();
    const auto r = z::decompress(bomb, CAP);
    const long grown_mib = (peak_rss_kib() - before) / 1024;
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("limit"), std::string::npos) << r.error();
    EXPECT_LT(grown_mib, 400) << "peak memory grew by " << grown_mib << " MiB";
}

// A frame of a few bytes may claim a huge window; the claim is refused before anything of that
// size is reserved, and a large window that is allowed does not stay with the thread.
TEST(Zstd, WindowIsCappedAndLargeContextsAreNotKept) {
    using platform::fixtures::AllocMeter;
    // 16 bytes declaring a 128 MiB window; its block would unpack the start of a wqz file.
    const Bytes claim = {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x88, 0x39, 0x00,
                         0x00, 0x52, 0xc3, 0x85, 0x3c, 0x7a, 0x33, 0x09};
    const Bytes small = z::compress(sample(1000), 3);
    ASSERT_TRUE(z::decompress(small, 1000).has_value());  // the thread's context exists now

    const Bytes at_cap = with_window(sample(1000), z::MAX_WINDOW_LOG);
    const Bytes over_cap = with_window(sample(1000), z::MAX_WINDOW_LOG + 1);
    ASSERT_FALSE(at_cap.empty());
    ASSERT_FALSE(over_cap.empty());

    {
        const AllocMeter meter;
        const auto r = z::decompress(claim, std::size_t{64} << 20);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find("window larger than 8 MiB"), std::string::npos) << r.error();
        if (AllocMeter::available()) {
            EXPECT_LT(meter.peak_growth(), std::size_t{1} << 20);
        }
    }
    {
        const auto r = z::decompress(over_cap, 1000);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find("window"), std::string::npos) << r.error();
    }
    {
        const AllocMeter meter;
        const auto r = z::decompress(at_cap, 1000);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, sample(1000));
        if (AllocMeter::available()) {
            EXPECT_LT(meter.peak_growth(), (std::size_t{1} << z::MAX_WINDOW_LOG) + (2u << 20));
            // Only the result is held afterwards: the grown context was released.
            EXPECT_LT(meter.held_growth(), std::size_t{64} << 10);
        }
    }
    EXPECT_TRUE(z::decompress(small, 1000).has_value());
}

// Frames of the old formats are refused before the library may reserve the window their header
// claims, whether they come first or after a current frame; skippable frames stay allowed.
TEST(Zstd, OnlyCurrentAndSkippableFramesAreRead) {
    using platform::fixtures::AllocMeter;
    const Bytes current = z::compress(sample(1000), 3);
    const Bytes skippable = {0x50, 0x2a, 0x4d, 0x18, 0x03, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
    const auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes data;
        bool ok;
    };
    const Bytes v06 = {0x26, 0xb5, 0x2f, 0xfd, 0x0f};
    const Bytes v05 = {0x25, 0xb5, 0x2f, 0xfd, 0x0f};
    const Case cases[] = {
        {"v0.6 frame", v06, false},
        {"v0.5 frame", v05, false},
        {"v0.6 after a current frame", joined({current, v06}), false},
        {"v0.5 after a skippable frame", joined({skippable, v05}), false},
        {"three bytes after a frame", joined({current, {0x28, 0xb5, 0x2f}}), false},
        {"skippable then current", joined({skippable, current}), true},
        {"current then skippable", joined({current, skippable}), true},
    };
    for (const Case& c : cases) {
        const AllocMeter meter;
        const auto r = z::decompress(c.data, std::size_t{64} << 20);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (r) {
            EXPECT_EQ(*r, sample(1000)) << c.name;
        }
        if (AllocMeter::available()) {
            EXPECT_LT(meter.peak_growth(), std::size_t{2} << 20) << c.name;
        }
    }
}

// Pulled in pieces of any size, the stream gives the bytes of every frame, stops at the cap and
// refuses what `decompress` refuses.
TEST(Zstd, DecompressorReadsPieceByPiece) {
    const Bytes a = sample(200'000);
    const Bytes b = sample(3000);
    Bytes two = z::compress(a, 3);
    const Bytes second = z::compress(b, 5);
    two.insert(two.end(), second.begin(), second.end());
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        z::Decompressor d(two, want.size());
        Bytes got;
        Bytes buf(piece);
        for (;;) {
            const auto n = d.read(buf);
            ASSERT_TRUE(n.has_value()) << n.error();
            if (*n == 0) break;
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        EXPECT_EQ(got, want) << piece;
        EXPECT_EQ(d.produced(), want.size());
    }
    {
        z::Decompressor d(two, want.size() - 1);
        Bytes buf(want.size());
        auto n = d.read(buf);
        ASSERT_FALSE(n.has_value());
        EXPECT_NE(n.error().find("limit"), std::string::npos) << n.error();
        EXPECT_FALSE(d.read(buf).has_value());
    }
    for (const Bytes& bad :
         {Bytes{0x26, 0xb5, 0x2f, 0xfd, 0x0f}, Bytes(two.begin(), two.end() - 3), Bytes{}}) {
        z::Decompressor d(bad, 1 << 20);
        Bytes buf(1 << 20);
        EXPECT_FALSE(d.read(buf).has_value()) << bad.size();
    }
}

}  // namespace
