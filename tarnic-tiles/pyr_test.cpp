/*
 * Tests for the triangle-pyramid codec: the level order tables, the dead-zone quantiser, sibling
 * group coding, gradient prediction, packing coefficients into wqz values and reading them back,
 * lossless and lossy round trips, golden digests of the forward and inverse transforms, and the
 * helpers for holes, masks, steps and bit packing. Decoding tests build a KernelChoice for each of
 * false and true, so the baseline and wide level walks must agree bit for bit. Inputs come from
 * seeded generators, and the golden tests use an explicit congruential step so their digests do
 * not depend on a library's distributions.
 */
#include "tarnic-tiles/pyr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tarnic-tiles/detail/pyr_group.hpp"
#include "tarnic-tiles/detail/pyr_wide.hpp"
#include "tarnic-tiles/tri_order.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/testing/fixtures.hpp"

namespace tarnic_tiles::pyr {
namespace {

namespace tensor = wqz::types::tensor;
using order::ORDERS;
using ::testing::ElementsAre;

// The 32-bit extremes, used where prediction and escape arithmetic must wrap or widen.
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// Fills PLANE samples uniformly from the closed range [lo, hi]; the same seed gives the same plane
// with a given standard library.
std::vector<std::int32_t> random_plane(std::uint64_t seed, std::int32_t lo, std::int32_t hi) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int32_t> d(lo, hi);
    std::vector<std::int32_t> plane(PLANE);
    for (auto& v : plane)
        v = d(rng);
    return plane;
}

// A smooth surface with noise, like terrain: the predictor has something to predict.
std::vector<std::int32_t> terrain_plane(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int32_t> noise(-3, 3);
    std::vector<std::int32_t> plane(PLANE);
    for (std::size_t i = 0; i < PLANE; ++i) {
        // Treats bits 1..8 of the index as x (0..255) and the bits above as y, so indices
        // differing only in bit 0 get the same smooth height before noise.
        const double x = static_cast<double>((i >> 1) & 255);
        const double y = static_cast<double>(i >> 9);
        // The height stays within 8000 +- 3000, and the noise adds at most 3 either way.
        plane[i] = static_cast<std::int32_t>(8000 + 3000 * std::sin(x / 40) * std::cos(y / 25)) +
                   noise(rng);
    }
    return plane;
}

// Chooses the kernel of the pyramid decoder for a scope; the wide one is the default.
struct KernelChoice {
    // Sets the process-wide switch read by wide_kernel. The destructor restores true, the default,
    // not the earlier setting. Copying is deleted so that only one object restores the switch.
    // Without AVX2, or in a build without the wide kernel, both choices run the scalar walk.
    explicit KernelChoice(bool wide) { detail::allow_wide_kernel(wide); }
    ~KernelChoice() { detail::allow_wide_kernel(true); }
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;
};

// Every level gets step s except level 0, whose two top coefficients always keep step 1.
Steps uniform_steps(std::uint32_t s) {
    Steps steps;
    steps.fill(s);
    steps[0] = 1;
    return steps;
}

// Each level holds 2 * 4^level coefficients in quadtree order, so its table must be a permutation
// of 0..size-1. The nine levels sum to COEFFICIENTS.
TEST(PyrOrders, TablesWalkTheTriangleQuadtree) {
    EXPECT_THAT(ORDERS[0], ElementsAre(0u, 1u));
    EXPECT_THAT(ORDERS[1], ElementsAre(0u, 4u, 2u, 1u, 7u, 5u, 3u, 6u));
    EXPECT_THAT(std::vector<std::uint32_t>(ORDERS[2].begin(), ORDERS[2].begin() + 16),
                ElementsAre(0u, 8u, 2u, 1u, 16u, 24u, 18u, 17u, 4u, 12u, 6u, 5u, 11u, 9u, 3u, 10u));
    std::size_t total = 0;
    for (int level = 0; level < LEVELS; ++level) {
        auto table = ORDERS[static_cast<std::size_t>(level)];
        ASSERT_EQ(table.size(), level_size(level));
        std::vector<std::uint32_t> sorted(table.begin(), table.end());
        std::ranges::sort(sorted);
        for (std::size_t i = 0; i < sorted.size(); ++i)
            ASSERT_EQ(sorted[i], i) << "level " << level << " is not a permutation";
        total += table.size();
    }
    EXPECT_EQ(total, COEFFICIENTS);
    // The finest level's table is the triangle order used elsewhere in the library.
    EXPECT_TRUE(std::ranges::equal(ORDERS[8], *tri_order::ORDER));
    // Levels 0..7 hold 2 + 8 + 32 + ... + 32768 = 43690 coefficients, so level 8 starts there.
    EXPECT_EQ(level_start(8), 43690u);
}

TEST(PyrQuantiser, DeadZoneRoundsAtAThirdOfTheStep) {
    struct Case {
        std::int32_t r;
        std::uint32_t s;
        std::int32_t q;
    };
    // Every case fits (|r| + s / 3) / s with r's sign restored. With step 4, 2 gives (2 + 1) / 4 =
    // 0 and 3 gives 1, and 10 gives 11 / 4 = 2. With step 1 the value passes unchanged, even
    // I32_MIN, and with step 2 the extremes halve without overflow.
    const Case cases[] = {{10, 4, 2},
                          {-10, 4, -2},
                          {2, 4, 0},
                          {3, 4, 1},
                          {-3, 4, -1},
                          {-2, 4, 0},
                          {6, 4, 1},
                          {5, 3, 2},
                          {7, 9, 1},
                          {-7, 1, -7},
                          {I32_MIN, 1, I32_MIN},
                          {I32_MIN, 2, -1073741824},
                          {I32_MAX, 2, 1073741823}};
    for (const auto& c : cases)
        EXPECT_EQ(quantise(c.r, c.s), c.q) << c.r << " step " << c.s;
}

TEST(PyrGroup, SiblingsSpreadTheirErrorOverTheOthers) {
    const std::uint32_t o[] = {0, 1, 2, 3};
    const std::int32_t pred[] = {100, 100, 100, 100};
    const std::int32_t lev[] = {110, 95, 97, 98};
    struct Case {
        std::uint32_t s;
        std::array<std::int32_t, 4> q, rec;
    };
    // With step 4 the first residual 10 quantises to 2, so corner 0 gets +8 and reaches 108. The
    // other predictions shift by -3, a rounded third of 8, to 97, and their residuals -2, 0 and 1
    // all quantise to 0. With step 1 the shifts are -3, -2 and -1, giving residuals -2, -1 and -1
    // and an exact rebuild.
    for (const Case& c :
         {Case{4, {2, 0, 0, 0}, {108, 97, 97, 97}}, Case{1, {10, -2, -1, -1}, {110, 95, 97, 98}}}) {
        std::array<std::int32_t, 4> rec{}, q{};
        detail::code_group(o, pred, lev, rec.data(), c.s, q.data());
        EXPECT_EQ(q, c.q) << "step " << c.s;
        EXPECT_EQ(rec, c.rec) << "step " << c.s;
        // The decoder rebuilds the same values from the prediction and the coefficients.
        std::array<std::int32_t, 4> rebuilt = {100, 100, 100, 100};
        // rebuild_group adds to the values already in its output, so rebuilt must start as the
        // predictions.
        detail::rebuild_group(o, q.data(), c.s, rebuilt.data());
        EXPECT_EQ(rebuilt, c.rec) << "step " << c.s;
    }
}

TEST(PyrPredict, GradientsFromTheReconstructedCoarserLevel) {
    // Level 1: texels (x, y) at index ((y << 1) | x) * 2 + t.
    std::vector<std::int32_t> prev(8);
    const std::int32_t t0[4] = {100, 120, 140, 160};  // (0,0) (1,0) (0,1) (1,1)
    for (int k = 0; k < 4; ++k) {
        prev[static_cast<std::size_t>(k * 2)] = t0[k];
        prev[static_cast<std::size_t>(k * 2 + 1)] = t0[k] + 4;
    }
    std::vector<std::int32_t> out(32);
    // Texel (0,0) of triangle 0 is 100. Its frame puts 80 past the x edge and 60 past the y edge,
    // so gx = 120 - 80 = 40 and gy = 140 - 60 = 80. The child at (0,0,0) is then 100 + floor((6 -
    // 40 - 80) / 12) = 100 - 10 = 90, and the middle child (0,0,1) keeps the parent's 100.
    predict(2, prev, out);
    auto at = [&](int x, int y, int t) {
        return out[static_cast<std::size_t>(((y << 2) | x) * 2 + t)];
    };
    EXPECT_EQ(at(0, 0, 0), 90);
    EXPECT_EQ(at(0, 1, 0), 110);
    EXPECT_EQ(at(1, 0, 0), 100);
    EXPECT_EQ(at(0, 0, 1), 100);

    // At level 1 every child equals its parent.
    std::vector<std::int32_t> top = {7, -9};
    std::vector<std::int32_t> level1(8);
    predict(1, top, level1);
    // The list shows each child's top triangle: both halves of texel (0,0) and one half each of
    // (1,0) and (0,1) come from triangle 0, and the rest come from triangle 1.
    EXPECT_THAT(level1, ElementsAre(7, 7, 7, -9, 7, -9, -9, -9));
}

TEST(PyrStream, ExampleBlockIsByteExact) {
    const std::vector<std::int32_t> coefficients = {0, 1, -1, 2, -3, 5, 30, -40,
                                                    0, 0, 1,  1, 2,  0, -1, 7};
    // The 16 values form one block, so to_wqz makes one parameter byte (k = 3), a unary bit stream
    // and a stream of k low bits per value.
    auto values = to_wqz(coefficients);
    ASSERT_EQ(values.size(), 3u);
    auto* params = values[0].tensor_if<std::uint8_t>();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(values[0].kind, wqz::Kind::t_u3);
    EXPECT_THAT(params->data, ElementsAre(3));
    auto* unary = values[1].get_if<tensor::BitPackedTensor>();
    ASSERT_NE(unary, nullptr);
    EXPECT_EQ(unary->bit_depth, 1);
    // Zigzag with k = 3 maps 30 to 60, giving a high part of 7, and -40 to 79, giving 9. With the
    // high part 1 of both 5 and 7, the high parts sum to 18. Adding one end bit for each of the 16
    // values gives 34 bits.
    EXPECT_THAT(unary->shape, ElementsAre(34u));
    EXPECT_EQ(unary->data, wqz::fixtures::hex("05 FD FF 00 80"));
    auto* low = values[2].get_if<tensor::BitPackedTensor>();
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->bit_depth, 3);
    EXPECT_THAT(low->shape, ElementsAre(16u));
    EXPECT_EQ(low->data, wqz::fixtures::hex("08 CA A7 01 28 0E"));
    EXPECT_EQ(from_wqz(values, 16), coefficients);
}

TEST(PyrStream, ExtremesAreEscapedAndSurvive) {
    std::vector<std::int32_t> c = {I32_MIN, I32_MAX, 0, 1, -1, 1 << 30, -(1 << 30), 5, 0, 0};
    auto values = to_wqz(c);
    // Values too large for the unary code go to a trailing stream of 32-bit escapes.
    auto* escapes = values.back().get_if<tensor::BitPackedTensor>();
    ASSERT_NE(escapes, nullptr);
    EXPECT_EQ(escapes->bit_depth, 32);
    EXPECT_EQ(from_wqz(values, c.size()), c);
    // The values also survive the trip through the wire form.
    wqz::Bytes wire;
    // append_to and parse must carry every value through the byte form unchanged.
    for (const auto& v : values)
        ASSERT_TRUE(v.append_to(wire));
    std::vector<wqz::WqzType> read;
    std::size_t pos = 0;
    while (pos < wire.size()) {
        auto v = wqz::decoding::parse::parse(wire, pos);
        ASSERT_TRUE(v);
        read.push_back(*v);
    }
    EXPECT_EQ(from_wqz(read, c.size()), c);
}

// Runs of escapes cross several 64-bit words of the unary stream, and the stream ends in one:
// every bit of it is needed, so each shorter stream is refused, while bits after the last value
// are never read.
TEST(PyrStream, UnaryStreamMustHoldEveryValue) {
    // The first 12 of every 50 values sit near I32_MAX and need escapes, the others are small, and
    // the last value is I32_MIN, so the unary stream ends inside an escape run.
    std::vector<std::int32_t> c(300);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = i % 50 < 12 ? I32_MAX - static_cast<std::int32_t>(i)
                           : static_cast<std::int32_t>(i % 7) - 3;
    c.back() = I32_MIN;
    const auto values = to_wqz(c);
    ASSERT_EQ(from_wqz(values, c.size()), c);
    const auto unary = *values[1].get_if<tensor::BitPackedTensor>();
    for (std::uint64_t cut = 1; cut <= 70; ++cut) {
        auto shorter = values;
        auto u = unary;
        // Only the shape shrinks and the bytes stay, so the decoder has to refuse by the shape,
        // not by the data length.
        u.shape = {unary.shape[0] - cut};
        shorter[1] = {wqz::Kind::p, u};
        for (const bool wide : {false, true}) {
            const KernelChoice kernel(wide);
            EXPECT_FALSE(from_wqz(shorter, c.size())) << "unary stream " << cut << " bits short";
        }
    }
    auto longer = values;
    auto u = unary;
    u.shape = {unary.shape[0] + 80};
    // Eighty extra set bits after the last value change nothing, because decoding stops after the
    // requested count.
    u.data.insert(u.data.end(), 10, 0xFF);
    longer[1] = {wqz::Kind::p, u};
    EXPECT_EQ(from_wqz(longer, c.size()), c);
}

// Blocks of every shift, with outliers whose unary runs reach from 0 to past an escape and
// cross bytes and 64-bit words at every offset: the stream gives every value back through both
// kernels.
TEST(PyrStream, RunsOfEveryLengthAndShiftSurvive) {
    std::mt19937_64 rng(31);
    // The length is not a multiple of 16, so the last block holds only 7 values. Each block draws
    // a width of 0 to 26 bits, covering every parameter.
    std::vector<std::int32_t> c(40000 + 7);
    for (std::size_t start = 0; start < c.size(); start += 16) {
        const unsigned bits = static_cast<unsigned>(rng() % 27);
        const std::uint64_t span = std::uint64_t{1} << bits;
        for (std::size_t i = start; i < std::min(c.size(), start + 16); ++i) {
            c[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % span) -
                                             static_cast<std::int64_t>(span / 2));
            // Now and then a value far above its block, for long unary runs and escapes.
            if (rng() % 9 == 0)
                c[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(c[i]) *
                                                 static_cast<std::int64_t>(1 + rng() % 40));
        }
    }
    const auto values = to_wqz(c);
    for (const bool wide : {false, true}) {
        const KernelChoice kernel(wide);
        EXPECT_EQ(from_wqz(values, c.size()), c) << (wide ? "wide" : "baseline");
    }
}

TEST(PyrStream, MalformedStreamsGiveNothing) {
    // The lossless terrain plane gives a stream that decodes, so each failure below comes from the
    // one change made to it.
    const auto full = to_wqz(forward(terrain_plane(1), LOSSLESS));
    ASSERT_TRUE(from_wqz(full, COEFFICIENTS));

    auto with_parameter = [&](std::uint8_t k) {
        auto v = full;
        auto t = *v[0].tensor_if<std::uint8_t>();
        // Overwrites the parameter of the sixth block.
        t.data[5] = k;
        v[0] = wqz::WqzType::tensor(t);
        return v;
    };
    EXPECT_FALSE(from_wqz(with_parameter(25), COEFFICIENTS)) << "parameter above 24";

    auto short_unary = full;
    auto u = *short_unary[1].get_if<tensor::BitPackedTensor>();
    u.shape[0] -= 1;
    short_unary[1] = {wqz::Kind::p, u};
    EXPECT_FALSE(from_wqz(short_unary, COEFFICIENTS)) << "unary stream ends inside a value";

    auto no_low = full;
    no_low.erase(no_low.begin() + 2);
    EXPECT_FALSE(from_wqz(no_low, COEFFICIENTS)) << "missing low-bit stream";

    auto short_params = full;
    auto p = *short_params[0].tensor_if<std::uint8_t>();
    // COEFFICIENTS / 16 rounds up to 10923 blocks, so one parameter is missing.
    p.data.resize(10922);
    p.shape = {10922};
    short_params[0] = wqz::WqzType::tensor(p);
    EXPECT_FALSE(from_wqz(short_params, COEFFICIENTS)) << "10922 parameter bytes";

    // Only the parameter tensor is present.
    EXPECT_FALSE(from_wqz(std::span(full).first(1), COEFFICIENTS));
    auto unary_as_bytes = full;
    // A byte tensor stands where the one-bit unary stream should be.
    unary_as_bytes[1] = full[0];
    EXPECT_FALSE(from_wqz(unary_as_bytes, COEFFICIENTS));
    auto thin_data = full;
    auto low = *thin_data[2].get_if<tensor::BitPackedTensor>();
    low.data.pop_back();
    thin_data[2] = {wqz::Kind::p, low};
    EXPECT_FALSE(from_wqz(thin_data, COEFFICIENTS)) << "data shorter than its shape";
}

TEST(PyrStream, LaterStreamOfADepthReplacesAndOthersAreIgnored) {
    const std::vector<std::int32_t> c = {0, 1, -1, 2, -3, 5, 30, -40, 0, 0, 1, 1, 2, 0, -1, 7};
    auto values = to_wqz(c);
    auto bogus = values[2];
    auto b = *bogus.get_if<tensor::BitPackedTensor>();
    std::ranges::fill(b.data, 0xFF);
    // The bogus copy now comes before the real low-bit stream of the same depth, so decoding
    // succeeds only if the later stream wins. The trailing d value must be skipped.
    values.insert(values.begin() + 2, {wqz::Kind::p, b});
    values.push_back(wqz::WqzType::d("ignored"));
    EXPECT_EQ(from_wqz(values, c.size()), c);
}

TEST(PyrRoundTrip, LosslessStepsGiveEveryPlaneBack) {
    std::vector<std::vector<std::int32_t>> planes = {terrain_plane(7),
                                                     random_plane(2, -1000, 1000),
                                                     random_plane(3, I32_MIN, I32_MAX),
                                                     std::vector<std::int32_t>(PLANE, I32_MIN),
                                                     std::vector<std::int32_t>(PLANE, I32_MAX),
                                                     std::vector<std::int32_t>(PLANE, 0)};
    // Alternating extremes wrap in every prediction.
    std::vector<std::int32_t> checker(PLANE);
    for (std::size_t i = 0; i < PLANE; ++i)
        checker[i] = (i * 2654435761u) & 4 ? I32_MAX : I32_MIN;
    planes.push_back(checker);
    for (std::size_t n = 0; n < planes.size(); ++n) {
        auto coefficients = forward(planes[n], LOSSLESS);
        ASSERT_EQ(coefficients.size(), COEFFICIENTS);
        // With LOSSLESS steps every plane, extremes included, must come back exactly.
        EXPECT_EQ(decode(to_wqz(coefficients), LOSSLESS), planes[n]) << "plane " << n;
    }
}

TEST(PyrRoundTrip, LossyErrorStaysWithinTheLevelEightBound) {
    const auto plane = terrain_plane(11);
    const auto noisy = random_plane(12, -20000, 20000);
    for (std::uint32_t s : {2u, 3u, 4u, 5u, 7u, 9u, 16u, 64u, 200u, 255u, 1000u}) {
        Steps steps = uniform_steps(s);
        for (int level = 7; level >= 1; --level) {
            const auto l = static_cast<std::size_t>(level);
            // Coarser levels halve the step down to 1. For s = 64 the steps are 64, 32, 16, 8, 4,
            // 2, 1, 1 from level 8 up, with 1 at level 0.
            steps[l] = std::max<std::uint32_t>(steps[l + 1] / 2, 1);
        }
        // This is the largest error of the dead-zone quantiser at step s. For s = 4, 6 quantises
        // to 1 and rebuilds as 4, an error of 2 = 4 - 1 - 1. The test expects the samples' error
        // to stay within the level 8 bound alone.
        const std::int64_t bound = s - s / 3 - 1;
        for (const auto* input : {&plane, &noisy}) {
            auto out = decode(to_wqz(forward(*input, steps)), steps);
            ASSERT_TRUE(out);
            std::int64_t worst = 0;
            for (std::size_t i = 0; i < PLANE; ++i)
                worst = std::max(worst, std::abs(std::int64_t{(*out)[i]} - (*input)[i]));
            EXPECT_LE(worst, bound) << "step " << s;
        }
    }
    EXPECT_EQ(64 - 64 / 3 - 1, 42);
}

// 64-bit FNV-1a: a digest small enough to check in, for bytes that must never change.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3u;
    return h;
}

// Every rounding of the codec is part of the file format, and round trips cannot see most of
// them (the mean pyramid's rounding, for one, cancels out): the coefficients and stream bytes of
// a fixed plane are pinned here. The plane is a ramp with noise from a plain congruential
// generator, so it is the same on every platform.
TEST(PyrGolden, ForwardOfAFixedPlaneKeepsItsBytes) {
    std::vector<std::int32_t> plane(PLANE);
    std::uint64_t x = 20240611;
    for (std::size_t i = 0; i < PLANE; ++i) {
        // An explicit 64-bit congruential step, so the plane is the same on every platform.
        x = x * 6364136223846793005u + 1442695040888963407u;
        // The top five bits minus 16 give noise in -16..15 on a ramp of 37 per x step and 11 per y
        // step.
        const auto noise = static_cast<std::int32_t>(x >> 59) - 16;
        plane[i] = static_cast<std::int32_t>(((i >> 1) & 255) * 37 + (i >> 9) * 11) + noise;
    }
    struct Case {
        const char* name;
        Steps steps;
        std::uint64_t coefficients;
        std::uint64_t stream;
    };
    const Case cases[] = {
        {"lossless", LOSSLESS, 0x6f2b7c419ad759d2u, 0x25f0d8b401d5a811u},
        {"lossy", {1, 1, 2, 2, 3, 4, 6, 9, 13}, 0x1a3cc5f7a2538f6bu, 0x91f1348adb8bbd51u},
    };
    for (const Case& c : cases) {
        const auto coefficients = forward(plane, c.steps);
        // Coefficients are hashed as little-endian bytes whatever the host order, so the digest is
        // portable.
        std::vector<std::uint8_t> le;
        for (std::int32_t v : coefficients)
            for (int k = 0; k < 4; ++k)
                le.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
        std::vector<std::uint8_t> stream;
        for (const auto& value : to_wqz(coefficients)) {
            // Hashes the inner bytes of each value, so the digest covers the stream contents in
            // order.
            auto bytes = value.flatten_inner();
            ASSERT_TRUE(bytes) << bytes.error().text;
            stream.insert(stream.end(), bytes->begin(), bytes->end());
        }
        EXPECT_EQ(fnv1a(le), c.coefficients) << c.name << std::hex << " 0x" << fnv1a(le);
        EXPECT_EQ(fnv1a(stream), c.stream) << c.name << std::hex << " 0x" << fnv1a(stream);
    }
}

// Coefficients the coder never makes (any value at any level) still decode to fixed samples:
// the inverse's wrapping arithmetic is pinned by digests for magnitudes from terrain-like
// corrections to the full 32-bit range, for values on both sides of 2^27, beyond which the
// gradient sums outgrow 32 bits, and for corrections and steps on both sides of the bounds of
// the eight-lane walk (2^20 and 255).
TEST(PyrGolden, InverseOfArbitraryCoefficientsKeepsItsSamples) {
    struct Case {
        const char* name;
        std::int32_t base;    // coefficients 0 and 1
        std::int32_t spread;  // the others are uniform in [-spread, spread]
        Steps steps;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"terrain", 8000, 3, LOSSLESS, 0xd795ebe831aa8bfu},
        {"image", 120, 40, {1, 1, 1, 2, 2, 3, 4, 6, 9}, 0xc5677bc04f22e74cu},
        {"near 2^27", (1 << 27) - 3, 2, LOSSLESS, 0xcc2e5de8531cffu},
        {"past 2^27", (1 << 27) + 5, 1 << 12, {1, 1, 1, 1, 1, 2, 2, 2, 2}, 0x26ad18be8d7c38b7u},
        {"negative near 2^27", -(1 << 27) + 2, 1 << 10, LOSSLESS, 0xbe2c395ee2f898au},
        {"at -2^27", -(1 << 27), 0, LOSSLESS, 0xe687c24999a22325u},
        {"at 2^27 with steps", (1 << 27) - 40, 3, {1, 1, 1, 2, 2, 3, 4, 6, 9}, 0x2aed68cc988e931bu},
        {"wide", 0, I32_MAX, LOSSLESS, 0xd9646f0d6fe8e86du},
        {"wide lossy", I32_MIN, 1 << 24, {1, 255, 200, 100, 50, 25, 12, 6, 3}, 0x7583f2658ce765cu},
        {"corrections at 2^20", 1000, 1 << 20, LOSSLESS, 0x25933f01a688723fu},
        {"corrections past 2^20", -1000, (1 << 20) + 1, LOSSLESS, 0x6657d527c3e182dbu},
        {"corrections of 2^21", 0, 1 << 21, LOSSLESS, 0x6c84bae632a3264fu},
        {"step 255", 50, 1 << 19, {1, 1, 1, 1, 1, 1, 1, 1, 255}, 0x298db30c01d4d51cu},
        {"steps past 255", 50, 1 << 10, {1, 1, 1, 1, 1, 1, 1, 300, 1000}, 0x19b93fea431dc075u},
    };
    // Both level walks where this processor has the wide one.
    for (const bool wide : {false, true}) {
        const KernelChoice kernel(wide);
        for (const Case& c : cases) {
            std::uint64_t x = 77;
            std::vector<std::int32_t> coefficients(COEFFICIENTS);
            for (std::size_t i = 0; i < COEFFICIENTS; ++i) {
                x = x * 6364136223846793005u + 1442695040888963407u;
                // Up to 2^32 - 1 values when spread is I32_MAX, so the span is computed in 64
                // bits. The draw minus spread then fits in int32.
                const auto span = static_cast<std::uint64_t>(c.spread) * 2 + 1;
                coefficients[i] = i < 2
                                      ? c.base
                                      : static_cast<std::int32_t>(
                                            static_cast<std::int64_t>((x >> 16) % span) - c.spread);
            }
            // Each case expects one digest under both kernel choices. Where the wide walk's bounds
            // hold (levels 4..8, step at most 255, corrections within 2^20, coarser values within
            // 2^27) it must match the scalar walk exactly. Elsewhere the level falls back to the
            // scalar walk.
            const auto samples = inverse(coefficients, c.steps);
            std::vector<std::uint8_t> le;
            for (std::int32_t v : samples)
                for (int k = 0; k < 4; ++k)
                    le.push_back(
                        static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
            EXPECT_EQ(fnv1a(le), c.digest)
                << c.name << (wide ? " wide" : "") << std::hex << " 0x" << fnv1a(le);
        }
    }
}

TEST(PyrRoundTrip, DamagedStreamsFailCleanly) {
    const auto good = to_wqz(forward(terrain_plane(5), uniform_steps(4)));
    wqz::Bytes wire;
    for (const auto& v : good)
        ASSERT_TRUE(v.append_to(wire));
    for (const bool wide : {false, true}) {
        const KernelChoice kernel(wide);
        // Reseeding for each kernel gives both walks the same 300 damaged streams.
        std::mt19937_64 rng(99);
        int decoded = 0;
        std::uint64_t outcomes = 0xcbf29ce484222325u;
        for (int round = 0; round < 300; ++round) {
            wqz::Bytes bytes = wire;
            // One round in three truncates the wire bytes at a random length. The others flip
            // between 1 and 7 random bits.
            if (round % 3 == 0) {
                bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng));
            } else {
                for (int k = 0; k < 1 + round % 7; ++k)
                    bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng)] ^=
                        static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            std::vector<wqz::WqzType> values;
            std::size_t pos = 0;
            while (pos < bytes.size()) {
                auto v = wqz::decoding::parse::parse(bytes, pos);
                // Parsing stops at the first unreadable value and keeps the ones before it, so
                // decode sees a prefix of the values.
                if (!v) break;
                values.push_back(std::move(*v));
            }
            auto out = decode(values, uniform_steps(4));
            if (out) {
                ASSERT_EQ(out->size(), PLANE);
                ++decoded;
                // Chains the hash of each decoded plane, or 0xFF for a failure, into one digest,
                // so both which rounds decode and what they give are pinned.
                outcomes =
                    (outcomes ^ fnv1a(std::span(reinterpret_cast<const std::uint8_t*>(out->data()),
                                                out->size() * 4))) *
                    0x100000001b3u;
            } else {
                outcomes = (outcomes ^ 0xFF) * 0x100000001b3u;
            }
        }
        // Which damaged streams decode, and to what, stays as it is.
        EXPECT_EQ(outcomes, 0x1c4dd3b50339b222u)
            << (wide ? "wide" : "baseline") << std::hex << " 0x" << outcomes;
        // Flipped low bits still decode (to other samples); truncations never do.
        EXPECT_GT(decoded, 0);
        EXPECT_LT(decoded, 300);
    }
}

TEST(PyrHoles, FilledFromTheSmallestTriangleWithData) {
    std::vector<std::int32_t> plane(PLANE, 77);
    std::vector<std::uint8_t> none(PLANE, 0);
    // With no valid sample at all, every sample becomes 0.
    fill_holes(plane, none);
    EXPECT_TRUE(std::ranges::all_of(plane, [](std::int32_t v) { return v == 0; }));

    std::vector<std::uint8_t> one(PLANE, 0);
    one[0] = 1;
    std::ranges::fill(plane, -5);
    plane[0] = 1000;
    fill_holes(plane, one);
    // With only sample 0 valid, the first 65536 samples take its 1000, and the other half, with no
    // valid sample in its area, becomes 0.
    EXPECT_TRUE(std::all_of(plane.begin(), plane.begin() + 65536,
                            [](std::int32_t v) { return v == 1000; }));
    EXPECT_TRUE(
        std::all_of(plane.begin() + 65536, plane.end(), [](std::int32_t v) { return v == 0; }));

    // Siblings first: the hole at 3 takes the mean of 0..2 (truncated), not of the wider area.
    std::vector<std::uint8_t> valid(PLANE, 1);
    std::vector<std::int32_t> p2(PLANE, 500);
    p2[0] = 1;
    p2[1] = 2;
    p2[2] = -10;
    valid[3] = 0;
    fill_holes(p2, valid);
    EXPECT_EQ(p2[3], -2);  // -7 / 3 toward zero
    EXPECT_EQ(p2[2], -10);
}

TEST(PyrMask, FlagsRoundTripAndOddValuesAreRefused) {
    std::vector<std::uint8_t> flags(PLANE, 1);
    flags[0] = 0;
    flags[9] = 0;
    flags[PLANE - 1] = 0;
    // One bit per flag with the first flag in the top bit, so PLANE / 8 bytes. Flag 0 clears the
    // top bit of byte 0 and flag 9 clears the second bit of byte 1.
    auto v = mask_wqz(flags);
    auto* p = v.get_if<tensor::BitPackedTensor>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->data.size(), PLANE / 8);
    EXPECT_EQ(p->data[0], 0x7F);
    EXPECT_EQ(p->data[1], 0xBF);
    EXPECT_EQ(mask_from_wqz(v), flags);

    auto two_d = *p;
    two_d.shape = {2, 65536};
    // Only the total count of the shape matters, so 2 x 65536 is read like a flat PLANE.
    EXPECT_EQ(mask_from_wqz({wqz::Kind::p, two_d}), flags);
    auto deep = *p;
    deep.bit_depth = 2;
    // Each of these is refused: a depth other than 1, a count short of PLANE, bytes shorter than
    // the shape, or a value that is not a bit-packed tensor.
    EXPECT_FALSE(mask_from_wqz({wqz::Kind::p, deep}));
    auto short_shape = *p;
    short_shape.shape = {PLANE - 1};
    EXPECT_FALSE(mask_from_wqz({wqz::Kind::p, short_shape}));
    auto thin = *p;
    thin.data.pop_back();
    EXPECT_FALSE(mask_from_wqz({wqz::Kind::p, thin}));
    EXPECT_FALSE(mask_from_wqz(wqz::WqzType::u3(1)));
}

TEST(PyrSteps, LossBytesReadAsStepsOfAtLeastOne) {
    auto bytes = [](std::vector<std::uint8_t> b) {
        const auto n = b.size();
        return wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>{{n}, std::move(b)});
    };
    auto eight = bytes({0, 1, 2, 3, 4, 5, 6, 7});
    // Eight bytes give steps 1..8, each byte raised to at least 1, and step 0 is always 1. So 0
    // and 1 both read as 1, and 2 reads as 2.
    EXPECT_THAT(steps_from_wqz(&eight), ElementsAre(1u, 1u, 1u, 2u, 3u, 4u, 5u, 6u, 7u));
    auto seven = bytes({9, 9, 9, 9, 9, 9, 9});
    // A length other than eight, a null pointer or a value of another kind all give LOSSLESS.
    EXPECT_EQ(steps_from_wqz(&seven), LOSSLESS);
    EXPECT_EQ(steps_from_wqz(nullptr), LOSSLESS);
    auto wrong_kind = wqz::WqzType::u3(4);
    EXPECT_EQ(steps_from_wqz(&wrong_kind), LOSSLESS);

    const Steps big = {1, 1, 3, 6, 12, 25, 50, 100, 300};
    auto stored = steps_wqz(big);
    // Storing drops step 0 and caps each step at 255, as one byte holds it.
    EXPECT_THAT(stored.tensor_if<std::uint8_t>()->data, ElementsAre(1, 3, 6, 12, 25, 50, 100, 255));
}

TEST(PyrPackBits, MostSignificantFirstAcrossBytes) {
    const std::vector<std::uint32_t> v = {5, 2, 7};
    // The bits 101, 010 and 111 fill the first byte and spill one bit into the top of the second,
    // and the rest of that byte is zero.
    EXPECT_EQ(pack_bits(3, v), wqz::fixtures::hex("AB 80"));
    const std::vector<std::uint32_t> w = {0xDEADBEEF, 1};
    EXPECT_EQ(pack_bits(32, w), wqz::fixtures::hex("DE AD BE EF 00 00 00 01"));
    // No values give no bytes, whatever the width.
    EXPECT_TRUE(pack_bits(7, {}).empty());
}

}  // namespace
}  // namespace tarnic_tiles::pyr
