/*
 * Checks the pixel finishing rule, finishing a frame into a screen buffer, the wrap-around screen
 * shift and the overlay tints against hand-traced values. Working pixels store each colour byte
 * inverted, so finishing turns byte c into ((255 - c) · a) >> 8 with a = (mask · alpha) >> 8.
 * Screens start filled with a marker word (7 or 0xDEADBEEF), so any write outside the intended
 * area shows up.
 */
#include "vellum/paint/finalize.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "vellum/paint/overlay.hpp"

namespace vellum::paint {
namespace {

using finalize::finalize_into_screen;
using finalize::finalize_pixel;
using finalize::ScreenTarget;
using finalize::shift_screen_wrap;

// Restores the process-wide flag whatever a test does with it.
struct BackdropGuard {
    // OPAQUE_BACKDROP is shared by every test in the process, so a test that sets it and then
    // fails would otherwise leave it set for later tests.
    ~BackdropGuard() { OPAQUE_BACKDROP = false; }
};

TEST(Finalize, PixelRule) {
    // Opaque black through a full mask gives a = (255 · 255) >> 8 = 254, so the alpha is 0xFE, and
    // each stored 0 byte becomes (255 · 254) >> 8 = 253 = 0xFD; the backdrop flag changes only the
    // alpha, to 0xFF.
    EXPECT_EQ(finalize_pixel(0xFF000000, 255, false), 0xFEFDFDFDu);
    EXPECT_EQ(finalize_pixel(0xFF000000, 255, true), 0xFFFDFDFDu);
    for (std::uint8_t m : {std::uint8_t{0}, std::uint8_t{128}, std::uint8_t{255}}) {
        EXPECT_EQ(finalize_pixel(0, m, false), 0u);
    }
    EXPECT_EQ(finalize_pixel(0xFFFFFFFF, 255, false), 0xFE000000u);  // opaque black
}

TEST(Finalize, IntoScreenWithBackdropFlagAndNegativeOrigin) {
    BackdropGuard guard;
    const std::vector<std::uint32_t> frame(4 * 3, 0xFF000000);
    const std::vector<std::uint8_t> mask(frame.size(), 255);
    std::vector<std::uint32_t> screen(5 * 4, 7);
    // Origin (-1, 2) puts frame column 0 left of the screen and frame row 2 below its four rows,
    // so both must be clipped rather than written out of range.
    finalize_into_screen(frame, 4, 3, mask, {screen, 5, -1, 2, Rect{0, 0, 4, 3}, true});
    // Frame columns 1..3 and rows 0..1 land on screen columns 0..2 and rows 2..3.
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
            const bool inside = x < 3 && y >= 2;
            EXPECT_EQ(screen[y * 5 + x], inside ? 0xFEFDFDFDu : 7u) << x << "," << y;
        }
    }
    OPAQUE_BACKDROP = true;
    // Damage Rect{1, 0, 2, 1} covers one pixel, so only screen[1] is rewritten, now with alpha
    // 0xFF from the flag; its neighbour keeps the 7.
    finalize_into_screen(frame, 4, 3, mask, {screen, 5, 0, 0, Rect{1, 0, 2, 1}, true});
    EXPECT_EQ(screen[1], 0xFFFDFDFDu);
    EXPECT_EQ(screen[2], 7u);
}

TEST(Finalize, MaskRunsWhenRowsAreNotWhole) {
    const std::vector<std::uint32_t> frame(6 * 2, 0xFF000000);
    // Row 0: 255 at columns 1 and 4 only; row 1: no 255 at all.
    const std::vector<std::uint8_t> mask = {0, 255, 10, 0, 255, 0, 0, 200, 200, 200, 0, 0};
    std::vector<std::uint32_t> screen(12, 7);
    // With whole_rows false each row is finished only from its first to its last mask byte of 255:
    // row 0 gets columns 1..4, including the 10 and the 0 between them, which writes 0, and row 1
    // gets nothing.
    finalize_into_screen(frame, 6, 2, mask, {screen, 6, 0, 0, Rect{0, 0, 6, 2}, false});
    const std::vector<std::uint32_t> want = {
        7, 0xFEFDFDFD, finalize_pixel(0xFF000000, 10, false), 0, 0xFEFDFDFD, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(screen, want);
}

TEST(Finalize, NothingForEmptyDamageOrOffScreen) {
    const std::vector<std::uint32_t> frame(4, 0xFF000000);
    const std::vector<std::uint8_t> mask(4, 255);
    std::vector<std::uint32_t> screen(4, 7);
    // Each call has nothing to write for a different reason: zero-width damage, a screen width of
    // 0, or the frame wholly right of, left of or above the screen.
    finalize_into_screen(frame, 2, 2, mask, {screen, 2, 0, 0, Rect{1, 1, 1, 2}, true});
    finalize_into_screen(frame, 2, 2, mask, {screen, 0, 0, 0, Rect{0, 0, 2, 2}, true});
    finalize_into_screen(frame, 2, 2, mask, {screen, 2, 5, 0, Rect{0, 0, 2, 2}, true});
    finalize_into_screen(frame, 2, 2, mask, {screen, 2, -2, 0, Rect{0, 0, 2, 2}, true});
    finalize_into_screen(frame, 2, 2, mask, {screen, 2, 0, -9, Rect{0, 0, 2, 2}, true});
    EXPECT_EQ(screen, std::vector<std::uint32_t>(4, 7));
}

TEST(Finalize, ChunkBodyEqualsThePixelRule) {
    // Lengths around the vector width leave tails of every size, and screen runs starting at
    // every word of a 32-byte line leave heads of every size; both backdrop modes.
    BackdropGuard guard;
    std::mt19937 rng(7);
    for (const bool opaque : {false, true}) {
        for (const std::size_t n : {0uz, 1uz, 3uz, 5uz, 8uz, 13uz, 1000uz, 1003uz}) {
            std::vector<std::uint32_t> frame(n);
            std::vector<std::uint8_t> mask(n);
            for (std::size_t i = 0; i < n; ++i) {
                frame[i] = static_cast<std::uint32_t>(rng());
                mask[i] = static_cast<std::uint8_t>(rng());
            }
            // Channel bytes at the extremes 0 and 255, one of them behind a full mask byte, so
            // these edge values are covered beside the random ones.
            if (n > 2) frame[1] = 0xFF00FF00u, mask[1] = 255, frame[2] = 0x00FF00FFu;
            for (std::size_t at = 0; at < 8; ++at) {
                // Nine spare words leave at least two marker words after the run for every start
                // offset up to 7.
                std::vector<std::uint32_t> screen(n + 9, 0xDEADBEEFu);
                // finalize_into_chunk_simd takes no backdrop argument, so the mode is set through
                // the flag before each call and compared with finalize_pixel's explicit argument.
                OPAQUE_BACKDROP.store(opaque);
                finalize::finalize_into_chunk_simd(frame, mask, std::span(screen).subspan(at, n));
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(screen[at + i], finalize_pixel(frame[i], mask[i], opaque))
                        << n << " " << at << " " << i;
                }
                for (std::size_t i = 0; i < screen.size(); ++i) {
                    if (i < at || i >= at + n) {
                        ASSERT_EQ(screen[i], 0xDEADBEEFu) << n << " " << i;
                    }
                }
            }
        }
    }
}

TEST(ShiftScreenWrap, RotatesByWholeColumnsAndRowsModuloTheSize) {
    std::vector<std::uint32_t> base(4 * 3);
    std::iota(base.begin(), base.end(), 0u);
    struct Case {
        std::int32_t dx, dy;
        std::vector<std::uint32_t> want;
    };
    // Shifts by whole widths or heights, such as -8 and 6, leave the screen unchanged; {5, -4}
    // reduces to one column right and one row up, since 5 mod 4 = 1 and -4 mod 3 = 2.
    const Case cases[] = {
        {4, 0, base},
        {0, 3, base},
        {-8, 6, base},
        {-1, 0, {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8}},
        {1, 0, {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10}},
        {0, 1, {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7}},
        {0, -1, {4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3}},
        {5, -4, {7, 4, 5, 6, 11, 8, 9, 10, 3, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        std::vector<std::uint32_t> s = base;
        shift_screen_wrap(s, 4, 3, c.dx, c.dy);
        EXPECT_EQ(s, c.want);
    }
    std::vector<std::uint32_t> empty;
    shift_screen_wrap(empty, 0, 0, 3, 3);
}

// Every shift of an odd-sized screen, wrapping once or more in either direction, puts each word
// where the wrap-around rule says; words past the screen stay.
TEST(ShiftScreenWrap, EveryShiftMatchesTheWrapRule) {
    constexpr std::int64_t W = 7, H = 5;
    std::vector<std::uint32_t> base(W * H + 2);
    std::iota(base.begin(), base.end(), 100u);
    for (std::int32_t dy = -11; dy <= 11; ++dy) {
        for (std::int32_t dx = -15; dx <= 15; ++dx) {
            std::vector<std::uint32_t> s = base;
            shift_screen_wrap(s, W, H, dx, dy);
            for (std::int64_t r = 0; r < H; ++r) {
                for (std::int64_t c = 0; c < W; ++c) {
                    // C++ % keeps the dividend's sign, so adding H and taking % again maps
                    // negative values into 0..H-1, e.g. r = 0, dy = 3: (-3 % 5 + 5) % 5 = 2.
                    const std::int64_t from_r = ((r - dy) % H + H) % H;
                    const std::int64_t from_c = ((c - dx) % W + W) % W;
                    ASSERT_EQ(s[static_cast<std::size_t>(r * W + c)],
                              base[static_cast<std::size_t>(from_r * W + from_c)])
                        << dx << "," << dy << " at " << c << "," << r;
                }
            }
            ASSERT_EQ(s[W * H], base[W * H]);
            ASSERT_EQ(s[W * H + 1], base[W * H + 1]);
        }
    }
}

TEST(Overlay, BrightenTableFollowsTheSquareRootCurve) {
    const std::uint8_t head[] = {0, 16, 23, 28, 32, 36, 39, 42};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(SQRT_BRIGHTEN_LUT[i], head[i]);
    EXPECT_EQ(SQRT_BRIGHTEN_LUT[255], 255);
    EXPECT_EQ(SQRT_BRIGHTEN_LUT[64], 128);  // sqrt(64 · 255) = 127.75
}

TEST(Overlay, TintsThenRestoresOnceAndForgets) {
    // 3 x 2 frame: ids 1 at columns 0..1 of row 0, id 2 at column 2 of row 1.
    const std::vector<std::uint32_t> frame = {0xFF808080, 0xFF000000, 0xFFFFFFFF,
                                              0xFFFFFFFF, 0xFFFFFFFF, 0xFF102030};
    const std::vector<HitId> hits = {1, 1, 0, 0, 0, 2};
    std::vector<std::uint32_t> screen(6, 7);
    std::vector<std::uint8_t> memory(3, 0);
    const OverlaySource src{frame, 3, 2, hits};
    const OverlayScreen dst{screen, 3, 0, 0};
    std::vector<std::uint32_t> words = {0, 0, 0};
    // All words 0 and all memory bytes 0 means nothing is tinted now or was last call, so the
    // screen keeps its 7s.
    apply_overlay(src, dst, words, {}, memory);
    EXPECT_EQ(screen, std::vector<std::uint32_t>(6, 7));

    words = {0, 0xFFDDFF32, 0x00101010};
    apply_overlay(src, dst, words, {}, memory);
    // Word 0xFFDDFF32 has bit 24 set, so id 1 is brightened: stored 0x80 is plain 0x7F, looked up
    // in the table, and stored 0 is plain 255, which the table keeps at 255.
    const std::uint32_t lit = 0xFF000000u | (std::uint32_t{SQRT_BRIGHTEN_LUT[0x7F]} * 0x010101u);
    EXPECT_EQ(screen[0], lit);
    EXPECT_EQ(screen[1], 0xFFFFFFFFu);
    // Plain colour of 0x102030 stored inverted is 0xEFDFCF; less 0x10 per channel.
    EXPECT_EQ(screen[5], 0xFFDFCFBFu);
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{0, 1, 1}));

    // Back to 0: the plain colours are written once, then the ids are forgotten.
    words = {0, 0, 0};
    // A 0 word with memory byte 1 takes the subtracting path with nothing to subtract, which
    // yields the plain colour with alpha 0xFF.
    apply_overlay(src, dst, words, {}, memory);
    EXPECT_EQ(screen[0], 0xFF7F7F7Fu);
    EXPECT_EQ(screen[1], 0xFFFFFFFFu);
    EXPECT_EQ(screen[5], 0xFFEFDFCFu);
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{0, 0, 0}));

    // Subtraction saturates at 0 rather than borrowing from the next channel.
    words = {0, 0x00FFFFFF, 0};
    // Plain 0x7F less 0xFF clamps to 0 in each channel, and the alpha stays 0xFF.
    apply_overlay(src, dst, words, {}, memory);
    EXPECT_EQ(screen[0], 0xFF000000u);
}

TEST(Overlay, AreasBoundTheSearchAndOffScreenClearsMemory) {
    const std::vector<std::uint32_t> frame(4, 0xFF000000);
    const std::vector<HitId> hits(4, 1);
    std::vector<std::uint32_t> screen(4, 7);
    std::vector<std::uint8_t> memory(2, 0);
    const std::vector<std::uint32_t> words = {0, 0xFF000000};
    // Id 1's area reaches column 9 of a 2-wide frame and is clamped to it, so only frame pixel (1,
    // 0) is searched and brightened from plain 255 to 0xFFFFFFFF.
    const std::vector<std::optional<Rect>> areas = {std::nullopt, Rect{1, 0, 9, 1}};
    apply_overlay({frame, 2, 2, hits}, {screen, 2, 0, 0}, words, areas, memory);
    EXPECT_EQ(screen, (std::vector<std::uint32_t>{7, 0xFFFFFFFF, 7, 7}));
    memory = {1, 1};
    // At origin (5, 5) no frame pixel lands on the 2 by 2 screen, so both memory bytes are cleared
    // without any screen write.
    apply_overlay({frame, 2, 2, hits}, {screen, 2, 5, 5}, words, areas, memory);
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{0, 0}));
}

TEST(OverlayDeathTest, MemoryMustMatchTheWords) {
    const std::vector<std::uint32_t> words = {0, 1};
    std::vector<std::uint8_t> memory(1, 0);
    std::vector<std::uint32_t> screen(1);
    EXPECT_DEATH(apply_overlay({}, {screen, 1, 0, 0}, words, {}, memory), "overlay memory");
}

}  // namespace
}  // namespace vellum::paint
