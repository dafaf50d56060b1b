#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/core/numeric.hpp"
#include "tarnic-engine/raster/detail/overlay.hpp"
#include "tarnic-engine/raster/detail/texel.hpp"

// The wide kernels are built where GCC compiles for x86-64; elsewhere the baseline one does all.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARNIC_WIDE_KERNEL 1
#else
#define TARNIC_WIDE_KERNEL 0
#endif
#if TARNIC_WIDE_KERNEL
#include <immintrin.h>
#endif

// GCC takes a function that only reads and prefetches for one without effects, and where it sees
// the body (the engine's sources are compiled several to a unit) it drops every call whose result
// is unused, prefetches and all: the frames stay the same and take about a fifth longer. The
// prefetch functions are therefore left out of its analysis of their callers.
#if defined(__GNUC__) && !defined(__clang__)
#define TARNIC_KEEP_CALLS [[gnu::noipa]]
#else
#define TARNIC_KEEP_CALLS
#endif

namespace tarnic_engine::raster::detail {
namespace {

// The texel index of every pixel of the run in its elevation cell.
const std::uint32_t* texel_indices(const Run& run, std::array<std::uint32_t, RUN>& own) {
    if (run.indexed) return run.idx.data();
    run.each_dem([&](std::size_t from, std::size_t to, const Located& d) {
        for (std::size_t i = from; i < to; ++i)
            own[i] = texel_index(run.u[i], run.v[i], d.level);
    });
    return own.data();
}

// Whether each pixel's elevation index is its index in its vector cell, where it has one: cells of
// one level have one index, and where a pixel's elevation and vector cells are one cell (as they
// mostly are) the levels agree.
bool elevation_indices_serve(const Run& run) {
    if (!run.indexed) return false;
    // Stretch by stretch of one cell of each kind, where the two kinds' stretches overlap.
    Run::Cells dems = run.dem_cells(), vecs = run.vec_cells();
    for (std::size_t i = 0; i < run.n;) {
        const Located& v = vecs.at(i);
        const Located& d = dems.at(i);
        if (v.entry != nullptr && (d.entry == nullptr || d.level != v.level)) return false;
        i = std::min(dems.end(), vecs.end());
    }
    return true;
}

// Which of the run's index arrays already holds the texel indices at `level` of pixels a .. b - 1
// (`own`: neither). Cells of one level have one index: the elevation indices serve where each of
// those pixels' elevation cells is of that level, the vector indices where the run's one vector
// cell is.
Run::ImageIndex shared_indices(const Run& run, std::size_t a, std::size_t b, std::uint8_t level) {
    if (run.indexed) {
        bool same = true;
        if (run.one_dem) {
            same = run.dem.entry != nullptr && run.dem.level == level;
        } else if (run.dem_one_level) {
            same = run.dem.level == level;  // as the walk below would find for any stretch
        } else {
            run.each_dem([&](std::size_t from, std::size_t to, const Located& d) {
                if (from < b && to > a) same &= d.level == level;
            });
        }
        if (same) return Run::ImageIndex::elevation;
    }
    if (run.vec_indexed && !run.vec_in_idx && run.one_vec && run.vec.entry != nullptr &&
        run.vec.level == level)
        return Run::ImageIndex::vector;
    return Run::ImageIndex::own;
}

// The texel index of every pixel of the run in its vector cell, read only where there is one.
// Where the pixels' vector cells have their elevation cells' levels, the elevation indices serve;
// `levels_agree`: the caller knows they do, which spares the pass that asks.
const std::uint32_t* vector_indices(const Run& run, std::array<std::uint32_t, RUN>& own,
                                    bool levels_agree = false) {
    if (run.vec_indexed) return run.vec_in_idx ? run.idx.data() : run.vidx.data();
    if (run.one_vec) {
        const Located& v = run.vec;
        if (v.entry == nullptr) return own.data();
        if (shared_indices(run, 0, run.n, v.level) == Run::ImageIndex::elevation)
            return run.idx.data();
        for (std::size_t i = 0; i < run.n; ++i)
            own[i] = texel_index(run.u[i], run.v[i], v.level);
        return own.data();
    }
    if ((levels_agree && run.indexed) || elevation_indices_serve(run)) return run.idx.data();
    run.each_vec([&](std::size_t from, std::size_t to, const Located& v) {
        if (v.entry == nullptr) {
            std::fill(own.data() + from, own.data() + to, 0u);
            return;
        }
        for (std::size_t i = from; i < to; ++i)
            own[i] = texel_index(run.u[i], run.v[i], v.level);
    });
    return own.data();
}

// A normal component as a fraction of the unit length.
constexpr float UNIT_NORMAL = 1.0f / 32767.0f;

// A pixel at a pole, where its east vector is shorter than 10^-6, has its sphere point p that
// close to the line of the north axis a, so its y lies about as close to (a.p) a_y, and |a.p|
// is |p| give or take as little: |p_y| is |a_y| |p|. |p| is 1 on the disc and at most `reach`
// past its rim. Every bound is widened far beyond the rounding, and an axis not of unit length
// is never trusted.
bool axis_trusted(const std::array<float, 3>& a) {
    const float length2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    return std::abs(length2 - 1.0f) < 0.001f;
}
float pole_y_above(const std::array<float, 3>& a) {
    return std::abs(a[1]) * 0.998f - 0.0001f;
}
float pole_y_below(const std::array<float, 3>& a, float reach) {
    return std::abs(a[1]) * reach * 1.002f + 0.0001f;
}

// Whether some pixel of a row may lie at a pole (its py, and px of its first and last pixel): its
// |p| is at most the row's largest sqrt(px^2 + py^2).
bool may_meet_pole(float py, float px_first, float px_last, const std::array<float, 3>& a) {
    if (!axis_trusted(a)) return true;
    const float reach =
        std::sqrt(std::max({1.0f, px_first * px_first + py * py, px_last * px_last + py * py}));
    const float y = std::abs(py);
    return y > pole_y_above(a) && y < pole_y_below(a, reach);
}

}  // namespace

// The rows' |py| lie between those of the block's top and bottom rows (from 0 where they lie
// either side of the centre), their px between its columns': every bound a row's test takes is
// within the block's, as each step of the rounding keeps the order.
bool pole_free(const ShadeParams& s, float sx_lo, float sx_hi, float sy_lo, float sy_hi) {
    const std::array<float, 3>& a = s.north_axis;
    if (!axis_trusted(a)) return false;
    const float inv_radius = 1.0f / s.radius;
    const float px_lo = (sx_lo - s.centre[0]) * inv_radius;
    const float px_hi = (sx_hi - s.centre[0]) * inv_radius;
    const float py_top = (s.centre[1] - sy_lo) * inv_radius;
    const float py_bottom = (s.centre[1] - sy_hi) * inv_radius;
    if (!std::isfinite(px_lo) || !std::isfinite(px_hi) || !std::isfinite(py_top) ||
        !std::isfinite(py_bottom))
        return false;
    const float y_max = std::max(std::abs(py_top), std::abs(py_bottom));
    if (y_max <= pole_y_above(a)) return true;
    const float y_min = (py_top < 0.0f) == (py_bottom < 0.0f)
                            ? std::min(std::abs(py_top), std::abs(py_bottom))
                            : 0.0f;
    const float reach =
        std::sqrt(std::max({1.0f, px_lo * px_lo + y_max * y_max, px_hi * px_hi + y_max * y_max}));
    return y_min >= pole_y_below(a, reach);
}
}  // namespace tarnic_engine::raster::detail

// The shading stages, three times. The kernels carry out the same IEEE operations in the same
// order: every sum and product rounds on its own (no fused multiply-add: the engine is compiled
// with -ffp-contract=off, and the AVX2 target leaves the instructions out as well), no sum is
// reordered, and the divisions and square roots are exact in each. So they give the same pixels
// bit for bit, as a test checks; AVX2 only doubles the lanes of the pixel loops. Table look-ups
// by index that the compiler leaves scalar, the wide kernels gather eight at a time
// (TARNIC_GATHER): loads, no arithmetic.
#define TARNIC_GATHER 0
#define TARNIC_EVEX 0
namespace tarnic_engine::raster::detail::base_kernel {
#include "tarnic-engine/raster/texel_stages.inc"
}  // namespace tarnic_engine::raster::detail::base_kernel
#undef TARNIC_GATHER

#if TARNIC_WIDE_KERNEL
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#define TARNIC_GATHER 1
namespace tarnic_engine::raster::detail::wide_kernel {
#include "tarnic-engine/raster/texel_stages.inc"
}  // namespace tarnic_engine::raster::detail::wide_kernel
#pragma GCC pop_options

// The AVX2 kernel's code again with AVX-512's encodings, on the stages' eight lanes still:
// comparisons into mask registers, three-way logic for the selects and 32 registers shorten the
// same loops. AVX-512F brings fused multiply-adds that "no-fma" does not leave out;
// -ffp-contract=off alone keeps them away.
#undef TARNIC_EVEX
#define TARNIC_EVEX 1
#pragma GCC push_options
#pragma GCC target("avx2,no-fma,avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=256")
namespace tarnic_engine::raster::detail::evex_kernel {
#include "tarnic-engine/raster/texel_stages.inc"
}  // namespace tarnic_engine::raster::detail::evex_kernel
#pragma GCC pop_options
#undef TARNIC_GATHER
#endif
#undef TARNIC_EVEX

// Returns a stage's call made in the kernel that runs take; each kernel has it in its namespace.
#if TARNIC_WIDE_KERNEL
#define TARNIC_IN_KERNEL(call)        \
    switch (on()) {                   \
        case Kernel::evex:            \
            return evex_kernel::call; \
        case Kernel::wide:            \
            return wide_kernel::call; \
        default:                      \
            return base_kernel::call; \
    }
#else
#define TARNIC_IN_KERNEL(call) return base_kernel::call
#endif

namespace tarnic_engine::raster::detail {
namespace {

Kernel processor_kernel() {
#if TARNIC_WIDE_KERNEL
    // Asked before main: the processor's features may not be read in yet. The library reports
    // AVX-512 only where the system saves its registers too.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
        return Kernel::evex;
    if (__builtin_cpu_supports("avx2")) return Kernel::wide;
#endif
    return Kernel::baseline;
}

// The best kernel this processor runs, asked once as the program starts, and the one runs take.
// Asked once per run through a function-local static, every run's dispatch first tested that
// static's guard.
const Kernel best = processor_kernel();
std::atomic<Kernel> taken{best};

Kernel on() {
    return taken.load(std::memory_order_relaxed);
}

}  // namespace

Kernel best_kernel() {
    return best;
}

void use_kernel(Kernel k) {
    taken.store(std::min(k, best), std::memory_order_relaxed);
}

Kernel kernel_on() {
    return on();
}

bool wide_kernel_on() {
    return on() != Kernel::baseline;
}

void index_vectors(Run& run, bool levels_agree) {
    run.vec_indexed = false;
    const std::uint32_t* at = vector_indices(run, run.vidx, levels_agree);
    run.vec_in_idx = at == run.idx.data();
    run.vec_indexed = run.vec_in_idx || at == run.vidx.data();
}

bool has_elevation(const residency::Entry& e) {
    return !e.packed.empty();
}

bool has_vector_planes(const residency::Entry& e) {
    return e.water || e.mvum ||
           std::ranges::any_of(residency::ENTRY_CLASS_PARTS,
                               [&e](const auto& part) { return (e.*part.entry).has_value(); });
}

float contour_at(float e, float tan, const ShadeParams& s, bool& major) {
    const auto m = platform::numeric::saturating_cast<std::int64_t>(
        platform::numeric::round_half_away(e / s.contour_interval));
    major = m % std::max<std::int64_t>(s.contour_every, 1) == 0;
    const float dist = std::abs(e - static_cast<float>(m) * s.contour_interval);
    return std::clamp((major ? 1.4f : 1.05f) - dist / (s.metres_per_pixel * tan), 0.0f, 1.0f);
}

void contour_stage(std::size_t n, const std::uint16_t* q, const float* tan, const ShadeParams& s,
                   float* contour, std::int32_t* major) {
    TARNIC_IN_KERNEL(contour_stage(n, q, tan, s, contour, major));
}

void level_indices(std::size_t n, const std::uint64_t* u, const std::uint64_t* v,
                   std::uint8_t level, std::uint32_t* idx) {
    TARNIC_IN_KERNEL(level_indices(n, u, v, level, idx));
}

void row_positions(const RowStart* rows, std::size_t count, std::uint8_t level, std::uint64_t* u,
                   std::uint64_t* v, std::uint32_t* idx) {
    TARNIC_IN_KERNEL(row_positions(rows, count, level, u, v, idx));
}

namespace {

bool at_level(std::uint32_t levels, unsigned level) {
    return level >= 32 || (levels >> level & 1u) != 0;
}

}  // namespace

CellLevels CellLevels::of(const CellMap& cells) {
    CellLevels out{0, 0};
    for (const auto& [key, entry] : cells) {
        const std::uint32_t bit = key.level < 32 ? 1u << key.level : 0;
        if (has_elevation(entry)) out.dem |= bit;
        if (has_vector_planes(entry)) out.vec |= bit;
    }
    return out;
}

Located find_dem(const CellMap& cells, std::uint64_t coord, std::uint8_t depth,
                 std::uint32_t levels) {
    for (int level = depth; level >= 0; --level) {
        if (!at_level(levels, static_cast<unsigned>(level))) continue;
        const auto it = cells.find({coord >> (60 - 2 * level), static_cast<std::uint8_t>(level)});
        if (it != cells.end() && has_elevation(it->second))
            return {&it->second, static_cast<std::uint8_t>(level)};
    }
    return {};
}

Located find_vec(const CellMap& cells, std::uint64_t coord, std::uint8_t depth,
                 std::uint32_t levels) {
    for (int level = depth; level >= 0; --level) {
        if (!at_level(levels, static_cast<unsigned>(level))) continue;
        const auto it = cells.find({coord >> (60 - 2 * level), static_cast<std::uint8_t>(level)});
        if (it != cells.end() && has_vector_planes(it->second))
            return {&it->second, static_cast<std::uint8_t>(level)};
    }
    return {};
}

// Whether `at` lies on another cache line than the last one asked for, which it then becomes.
// For planes of bytes: neighbouring pixels' bytes mostly share a line, and the test saves most of
// the requests.
bool new_line(const void* at, std::uintptr_t& line) {
    const std::uintptr_t l = reinterpret_cast<std::uintptr_t>(at) / 64;
    if (l == line) return false;
    line = l;
    return true;
}

namespace {

// Asks for texels idx[from .. to - 1] of one cell's words, their spacing a constant. Unrolled: a
// request is two or three instructions, the loop's count and branch two more. Inlined always:
// GCC takes a function that only prefetches for one without effects, and drops its calls.
template <unsigned SHIFT>
[[gnu::always_inline]] inline void ask_texels(const std::uint64_t* at, const std::uint32_t* idx,
                                              std::size_t from, std::size_t to) {
#pragma GCC unroll 4
    for (std::size_t i = from; i < to; ++i)
        __builtin_prefetch(at + (std::size_t{idx[i]} << SHIFT));
}

[[gnu::always_inline]] inline void ask_texels(residency::TexelWords texels,
                                              const std::uint32_t* idx, std::size_t from,
                                              std::size_t to) {
    if (texels.shift == 0) {
        ask_texels<0>(texels.at, idx, from, to);
    } else {
        ask_texels<1>(texels.at, idx, from, to);
    }
}

}  // namespace

// Every pixel's texel is asked for. A texel row lies 4 KiB from the next, and along many screen
// rows neighbouring pixels' texels lie in different rows; where they share a line, asking for it
// again joins the request in flight, which costs less than looking for the shared line.
TARNIC_KEEP_CALLS void prefetch_texels(const Run& run) {
    if (run.one_dem && run.dem.entry == nullptr) return;
    std::array<std::uint32_t, RUN> own;
    const std::uint32_t* idx = texel_indices(run, own);
    if (run.one_dem) {
        // As the texels are loaded (see `fetch_texels`).
        ask_texels(run.dem.entry->elevation_words(), idx, 0, run.n);
        return;
    }
    // Over several cells, stretch by stretch of one cell: the cell's words and spacing are found
    // once per stretch, where finding them per pixel took twice the instructions.
    run.each_dem_stretch([&](std::size_t from, std::size_t to, const residency::Entry* e) {
        if (e != nullptr) ask_texels(e->elevation_words(), idx, from, to);
    });
}

namespace {

// Calls ask(k) for each pixel k of n whose element at[k] of a plane that starts at `base` lies
// on another cache line than the pixel before's (pixel 0 always): the lines are compared in a
// pass the compiler vectorises, and the pixels that ask are found eight at a time.
template <class T, std::uint32_t BITS = 8 * sizeof(T), class Ask>
void each_new_line(const T* base, const std::uint32_t* at, std::size_t n, Ask ask) {
    const auto off = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base) % 64);
    const auto line = [off](std::uint32_t i) { return (off + i * BITS / 8) / 64; };
    std::array<std::uint8_t, RUN + 8> changed{};  // past n: 0
    changed[0] = 1;
    for (std::size_t k = 1; k < n; ++k)
        changed[k] = line(at[k]) != line(at[k - 1]) ? 1 : 0;
    for (std::size_t k = 0; k < n; k += 8) {
        std::uint64_t asks = 0;
        std::memcpy(&asks, changed.data() + k, sizeof asks);
        for (; asks != 0; asks &= asks - 1)
            ask(k + static_cast<std::size_t>(std::countr_zero(asks)) / 8);
    }
}

}  // namespace

namespace {

// The image cell that every pixel of the run takes, where one does (see BlockImages::range_ref):
// a row's positions move one way along each axis, so the ends of the run's rows bound them all.
// Their bits are compared with pixel 0's, which is cheaper than their bounds. A cell that shares
// pixel 0's top bits without holding the whole run may meet it: such a run takes its stretches'
// cells, as it would if the bounds said it met the cell, and the pixels are the same either way.
BlockImages::RangeRef run_image_cell(const Run& run, const BlockImages& images) {
    const std::uint64_t u0 = run.u[0], v0 = run.v[0];
    std::uint64_t diff = 0;  // a bit set where some row end differs from pixel 0
    for (std::size_t r = 0; r < run.rows; ++r) {
        if (run.start[r] == run.start[r + 1]) continue;
        const std::size_t a = run.start[r], b = run.start[r + 1] - 1;
        diff |= (run.u[a] ^ u0) | (run.v[a] ^ v0) | (run.u[b] ^ u0) | (run.v[b] ^ v0);
    }
    for (std::size_t k = 0; k < images.count; ++k) {
        const BlockImages::Ref& c = images.refs[k];
        const unsigned s = 46u - c.level;
        const std::uint64_t off = ((u0 >> s) ^ c.x) | ((v0 >> s) ^ c.y);
        if (off == 0 && diff >> s == 0) return {true, &c};
        // Every pixel shares pixel 0's bits above the highest that differs among them, so a cell
        // that differs from pixel 0's there holds none of the run.
        if (std::bit_width(off) > std::bit_width(diff >> s)) continue;
        return {};  // a cell holds pixel 0 and not all of the run, or may meet it
    }
    return {true, nullptr};
}

// Each pixel's texel index in the run's one image cell, of `level`.
void index_images(Run& run, std::uint8_t level) {
    run.img_index = shared_indices(run, 0, run.n, level);
    if (run.img_index == Run::ImageIndex::own) {
        for (std::size_t k = 0; k < run.n; ++k)
            run.iidx[k] = texel_index(run.u[k], run.v[k], level);
    }
}

}  // namespace

namespace {

// Asks for words[idx[k]] and texels idx[k] of one cell's elevation words, for k below n: one
// loop for the pixels that share their indices in both.
template <unsigned SHIFT>
[[gnu::always_inline]] inline void ask_words_and_texels(const std::uint32_t* words,
                                                        const std::uint64_t* at,
                                                        const std::uint32_t* idx, std::size_t n) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < n; ++k) {
        __builtin_prefetch(words + idx[k]);
        __builtin_prefetch(at + (std::size_t{idx[k]} << SHIFT));
    }
}

// The run's words in its one image cell `ref` (nullptr: none holds any pixel) asked for; whether
// its elevation texels were asked for with them.
bool ask_one_cell(Run& run, const BlockImages::Ref* ref) {
    if (ref == nullptr) {
        run.img_words = &BlockImages::NO_WORD;
        return false;
    }
    run.img_words = ref->words;
    index_images(run, ref->level);
    // Pixel by pixel: asked in a pass (as the vector planes are), the frames took 5 to 40 %
    // longer on the imagery view, for fewer instructions. Every word is asked for, as the
    // elevation texels are: along many screen rows no two neighbouring pixels' words share a
    // line, and looking for a shared one took more than asking again. Unrolled, as the
    // texels' requests are.
    const std::uint32_t* at = run.image_indices();
    if (run.img_index == Run::ImageIndex::elevation && run.one_dem && run.dem.entry != nullptr) {
        // The texels at the same indices in the same loop, where a loop of their own read the
        // indices again.
        const residency::TexelWords t = run.dem.entry->elevation_words();
        if (t.shift == 0) {
            ask_words_and_texels<0>(run.img_words, t.at, at, run.n);
        } else {
            ask_words_and_texels<1>(run.img_words, t.at, at, run.n);
        }
        return true;
    }
#pragma GCC unroll 4
    for (std::size_t k = 0; k < run.n; ++k)
        __builtin_prefetch(run.img_words + at[k]);
    return false;
}

// Pixels a .. b - 1, which take image cell `ref`, kept as the run's next stretch with the array
// of their indices there (taken from the run's indices where they serve), and their words asked
// for.
void ask_stretch(Run& run, std::size_t a, std::size_t b, const BlockImages::Ref* ref) {
    Run::ImageStretch& s = run.img_stretch[run.img_stretches++];
    s.end = static_cast<std::uint16_t>(b);
    s.words = ref == nullptr ? nullptr : ref->words;
    if (ref == nullptr) return;
    // Where every elevation cell is of one level, that level's indices serve, as
    // `shared_indices` finds in a call of some 14 instructions a stretch.
    const bool one_level = run.indexed && !run.one_dem && run.dem_one_level;
    s.which = one_level && ref->level == run.dem.level ? Run::ImageIndex::elevation
                                                       : shared_indices(run, a, b, ref->level);
    if (s.which == Run::ImageIndex::own) {
        for (std::size_t k = a; k < b; ++k)
            run.iidx[k] = texel_index(run.u[k], run.v[k], ref->level);
    }
    const std::uint32_t* at = run.indices(s.which);
#pragma GCC unroll 4
    for (std::size_t k = a; k < b; ++k)
        __builtin_prefetch(s.words + at[k]);
}

}  // namespace

TARNIC_KEEP_CALLS bool prefetch_images(Run& run, const BlockImages& images) {
    run.images_found = false;
    run.img_words = nullptr;
    if (images.per_pixel || images.count == 0 || run.n == 0) return false;
    run.images_found = true;
    run.img_stretches = 0;
    if (images_follow_elevation(run, images)) {
        // Stretches from the elevation cells, one lookup each, where the rows' ends compared
        // with the prepared cells took some 0.7 instructions a pixel of the imagery view. The
        // first is kept only once a second follows: a run of one cell takes the words of one.
        std::size_t count = 0, first_end = 0;
        const BlockImages::Ref* first = nullptr;
        each_image_stretch(run, images,
                           [&](std::size_t a, std::size_t b, const BlockImages::Ref* ref) {
                               if (count++ == 0) {
                                   first = ref;
                                   first_end = b;
                                   return;
                               }
                               if (count == 2) ask_stretch(run, 0, first_end, first);
                               ask_stretch(run, a, b, ref);
                           });
        return count == 1 && ask_one_cell(run, first);
    }
    const BlockImages::RangeRef one = run_image_cell(run, images);
    if (one.one) return ask_one_cell(run, one.ref);
    each_image_stretch(run, images, [&](std::size_t a, std::size_t b, const BlockImages::Ref* ref) {
        ask_stretch(run, a, b, ref);
    });
    return false;
}

namespace {

CellReads reads_of(const residency::Entry& e, const OverlaySwitches& on) {
    CellReads r;
    const residency::TexelWords records = e.vector_words();
    const bool recorded = !records.empty();
    const auto add = [&](const std::vector<std::uint8_t>& plane) {
        if (plane.size() == tarnic_tiles::PLANE_SAMPLES) r.planes[r.count++] = plane.data();
    };
    bool in_records = false;
    for (std::size_t k = 0; k < on.class_parts.size(); ++k) {
        const auto& part = residency::ENTRY_CLASS_PARTS[k];
        const auto& c = e.*part.entry;
        if (!on.class_parts[k] || !c) continue;
        if (recorded) {
            in_records = true;
            continue;
        }
        add(c->class_);
        add(c->cov);
    }
    if (e.water) {
        if (recorded) {
            in_records = true;
        } else {
            add(e.water->bytes);
        }
    }
    // Motor vehicle use reads where it shows in the records' ownership keys; a cell without
    // records reads every pixel's word to make them.
    if (!recorded && on.motor_vehicle_use && e.mvum &&
        e.mvum->words.size() == tarnic_tiles::PLANE_SAMPLES)
        r.mvum = e.mvum->words.data();
    if (in_records) r.records = records;
    return r;
}

// The reads of cell e, from those the block already found where they are there.
const CellReads& reads_in(const residency::Entry& e, const OverlaySwitches& on, BlockReads& known,
                          CellReads& spare) {
    for (std::size_t k = 0; k < known.count; ++k) {
        if (known.cells[k] == &e) return known.reads[k];
    }
    CellReads& r = known.count < BlockReads::MOST ? known.reads[known.count] : spare;
    r = reads_of(e, on);
    if (known.count < BlockReads::MOST) known.cells[known.count++] = &e;
    return r;
}

// Asks for texel i's bytes in the planes.
void ask_planes(const CellReads& r, std::uint32_t i) {
    for (std::size_t p = 0; p < r.count; ++p)
        __builtin_prefetch(r.planes[p] + i);
}

}  // namespace

// Each pixel asks for its record, as for its elevation texel: asked only where a pixel's record
// lay on another line than the pixel before's, the records still kept the overlay passes waiting
// (a fifth of the Trail view's time), as if some requests were lost while many were in flight.
// A plane's line holds the bytes of many more pixels, which ask on a new line only. A record
// paired with its elevation texel lies on the line `prefetch_texels` asked for: where every
// pixel's elevation cell is its vector cell, it is not asked for again.
TARNIC_KEEP_CALLS void prefetch_vectors(const Run& run, const FrameTerms& f, BlockReads& known) {
    if (run.one_vec && run.vec.entry == nullptr) return;
    std::array<std::uint32_t, RUN> own;
    const std::uint32_t* at = vector_indices(run, own);
    if (run.one_vec) {
        CellReads spare;
        const CellReads& r = reads_in(*run.vec.entry, f.on, known, spare);
        const bool asked = run.one_dem && run.dem.entry == run.vec.entry;
        if (!r.records.empty() && !(asked && run.vec.entry->paired()))
            ask_texels(r.records, at, 0, run.n);
        if (r.count != 0)
            each_new_line(r.planes[0], at, run.n, [&](std::size_t k) { ask_planes(r, at[k]); });
        if (r.mvum != nullptr) {
            each_new_line(r.mvum, at, run.n,
                          [&](std::size_t k) { __builtin_prefetch(r.mvum + at[k]); });
        }
        return;
    }
    std::uintptr_t line = 0, mvum_line = 0;
    CellReads spare;
    run.each_vec_stretch([&](std::size_t from, std::size_t to, const residency::Entry* e) {
        if (e == nullptr) return;
        const CellReads& r = reads_in(*e, f.on, known, spare);
        if (!r.records.empty()) ask_texels(r.records, at, from, to);
        // The planes lie apart and alike: a new line in the first is one in each.
        if (r.count != 0) {
            for (std::size_t k = from; k < to; ++k) {
                if (new_line(r.planes[0] + at[k], line)) ask_planes(r, at[k]);
            }
        }
        if (r.mvum != nullptr) {
            for (std::size_t k = from; k < to; ++k) {
                if (new_line(r.mvum + at[k], mvum_line)) __builtin_prefetch(r.mvum + at[k]);
            }
        }
    });
}

void shade_run(const Run& run, const FrameTerms& f, BlockScratch& b, ElevRange& range,
               const std::array<std::uint32_t*, RUN_ROWS>& out) {
    TARNIC_IN_KERNEL(shade_run(run, f, b, range, out));
}

std::uint32_t shade_pixel(const Pixel& p, const FrameTerms& f, BlockScratch& b, ElevRange& range) {
    Run run;
    run.n = run.start[1] = 1;
    run.sy = p.sy;
    run.one_dem = run.one_vec = true;
    run.every_dem = p.dem.entry != nullptr;
    run.dem_one_level = true;
    run.sx0[0] = p.sx;
    run.coord[0] = p.coord;
    run.u[0] = p.u;
    run.v[0] = p.v;
    run.dem = p.dem;
    run.vec = p.vec;
    std::uint32_t out = 0;
    shade_run(run, f, b, range, {&out});
    return out;
}

}  // namespace tarnic_engine::raster::detail

#undef TARNIC_IN_KERNEL
