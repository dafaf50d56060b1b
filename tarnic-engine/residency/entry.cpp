#include "tarnic-engine/residency/entry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tarnic_engine::residency {
namespace {

constexpr std::size_t TEXELS = 256;
constexpr std::size_t ROW_SAMPLES = 2 * TEXELS;  // two triangles per texel

// (h - min) / scale as a code: halves away from zero, saturating, NaN 0; 0 and 65534 bound the
// codes that stand for data.
std::uint16_t code(float h, float min, float scale) {
    const float q = std::round((h - min) / scale);
    if (!(q >= 1.0f)) return 0;  // also NaN
    if (q > 65533.0f) return 65534;
    return static_cast<std::uint16_t>(q);
}

template <class T, class A>
std::size_t held(const std::vector<T, A>& v) {
    return v.capacity() * sizeof(T);
}

std::size_t held(const ClassCell& c) {
    return held(c.class_) + held(c.cov) + held(c.mag) + held(c.use);
}

// A plane's bytes, or those of an all-zero plane where the plane is absent or of another length:
// a missing part reads as no data.
const std::uint8_t* plane_or_zeros(const std::vector<std::uint8_t>* plane) {
    static const std::vector<std::uint8_t> zeros(tarnic_tiles::PLANE_SAMPLES, 0);
    return plane != nullptr && plane->size() == tarnic_tiles::PLANE_SAMPLES ? plane->data()
                                                                            : zeros.data();
}

}  // namespace

DemQ DemQ::from_planes(std::span<const float> main, std::span<const float> edge) {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (auto part : {main, edge}) {
        for (float h : part) {
            if (std::isnan(h)) continue;
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
    }
    if (lo > hi) lo = hi = 0;

    DemQ q;
    q.min = lo;
    q.scale = std::max((hi - lo) / 65000.0f, 0.05f);
    q.grid.assign(ROWS * COLS, MISSING);
    auto put = [&](std::size_t row, std::size_t col, float h) {
        q.grid[row * COLS + col] = std::isnan(h) ? MISSING : code(h, q.min, q.scale);
    };
    const std::size_t rows = std::min(main.size() / ROW_SAMPLES, TEXELS);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t s = 0; s < ROW_SAMPLES; ++s)
            put(r + 1, s + 2, main[r * ROW_SAMPLES + s]);
    }
    if (edge.size() >= 4 * ROW_SAMPLES) {
        for (std::size_t k = 0; k < TEXELS; ++k) {
            for (std::size_t t = 0; t < 2; ++t) {
                put(k + 1, t, edge[t * TEXELS + k]);                                   // left
                put(k + 1, COLS - 2 + t, edge[ROW_SAMPLES + t * TEXELS + k]);          // right
                put(0, 2 + 2 * k + t, edge[2 * ROW_SAMPLES + t * TEXELS + k]);         // top
                put(ROWS - 1, 2 + 2 * k + t, edge[3 * ROW_SAMPLES + t * TEXELS + k]);  // bottom
            }
        }
    }
    return q;
}

ImageTexels::ImageTexels(const ImgCell& img) : words(tarnic_tiles::PLANE_SAMPLES), tone(img.tone) {
    // An absent band, or one of another length, reads as 0, as no data. One pass over the four
    // bands: each word is written once.
    const std::uint8_t* r = plane_or_zeros(&img.red);
    const std::uint8_t* g = plane_or_zeros(&img.green);
    const std::uint8_t* b = plane_or_zeros(&img.blue);
    const std::uint8_t* n = plane_or_zeros(&img.nir);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint32_t{r[i]} | std::uint32_t{g[i]} << 8 | std::uint32_t{b[i]} << 16 |
                   std::uint32_t{n[i]} << 24;
}

MvumTexels::MvumTexels(const ClassCell& mvum) : words(tarnic_tiles::PLANE_SAMPLES) {
    const std::uint8_t* cls = plane_or_zeros(&mvum.class_);
    const std::uint8_t* cov = plane_or_zeros(&mvum.cov);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(cls[i] | cov[i] << 8);
}

namespace {

bool has_records(const Entry& e) {
    return e.line || e.land || e.water || e.own;
}

// The planes of each byte of a record, in record order; the own keys are made into `keys`.
std::array<const std::uint8_t*, 8> record_planes(const Entry& e, std::vector<std::uint8_t>& keys) {
    const auto part = [](const std::optional<ClassCell>& c, auto member) {
        return c ? &((*c).*member) : nullptr;
    };
    keys = own_keys(e.own ? &*e.own : nullptr,
                    e.mvum ? shown_bits(*e.mvum) : std::vector<std::uint64_t>());
    std::array<const std::uint8_t*, 8> at{};
    at[VEC_LINE_CLASS] = plane_or_zeros(part(e.line, &ClassCell::class_));
    at[VEC_LINE_COV] = plane_or_zeros(part(e.line, &ClassCell::cov));
    at[VEC_LINE_MAG] = plane_or_zeros(part(e.line, &ClassCell::mag));
    at[VEC_LAND_CLASS] = plane_or_zeros(part(e.land, &ClassCell::class_));
    at[VEC_LAND_COV] = plane_or_zeros(part(e.land, &ClassCell::cov));
    at[VEC_WATER] = plane_or_zeros(e.water ? &e.water->bytes : nullptr);
    at[VEC_OWN_KEY] = keys.data();
    at[VEC_OWN_COV] = plane_or_zeros(part(e.own, &ClassCell::cov));
    return at;
}

// Texel i's record: byte k in bits 8k.. of the word, at byte 8 i + k in little-endian memory.
std::uint64_t record(const std::array<const std::uint8_t*, 8>& at, std::size_t i) {
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < at.size(); ++k)
        w |= std::uint64_t{at[k][i]} << (8 * k);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
}

}  // namespace

Texels vector_records(const Entry& e) {
    if (!has_records(e)) return {};
    std::vector<std::uint8_t> keys;
    const auto at = record_planes(e, keys);
    Texels records(tarnic_tiles::PLANE_SAMPLES);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = record(at, i);
    return records;
}

void pair_texels(Entry& e) {
    const std::size_t n = tarnic_tiles::PLANE_SAMPLES;
    if (e.packed.size() != n || !has_records(e)) return;
    // The records go straight into their slots: made apart and copied in, they held another
    // plane of words on each loading thread for a moment.
    std::vector<std::uint8_t> keys;
    const auto at = record_planes(e, keys);
    Texels both(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        both[2 * i] = e.packed[i];
        both[2 * i + 1] = record(at, i);
    }
    e.packed = std::move(both);
    e.vectors = Texels();
}

std::vector<std::uint64_t> shown_bits(const MvumTexels& mvum) {
    std::vector<std::uint64_t> bits(tarnic_tiles::PLANE_SAMPLES / 64);
    const std::size_t n = std::min(mvum.words.size(), tarnic_tiles::PLANE_SAMPLES);
    for (std::size_t i = 0; i < n; ++i)
        bits[i / 64] |= std::uint64_t{mvum.class_at(i) != 0 && mvum.cov_at(i) != 0} << (i % 64);
    return bits;
}

std::uint8_t own_key(const std::uint8_t* cls, const std::uint8_t* cov, std::uint32_t t) {
    const std::uint8_t c = cls[t];
    if (c == 0 || cov[t] == 0) return 0;
    const auto owner = [](std::uint8_t k) {
        return k >= WILD_OWNER ? static_cast<std::uint8_t>(k - WILD_OWNER) : k;
    };
    // Texel t = 512 y + 2 x + odd: its partner in the square, the texel across its horizontal
    // edge (a row up or down) and the one across its vertical edge; a neighbour outside the cell
    // stands for the texel itself, which borders nothing.
    const std::uint32_t x = t >> 1 & 255, y = t >> 9;
    const bool odd = (t & 1) != 0;
    const std::uint32_t across = odd ? (y <= 254 ? t + 511 : t) : (y >= 1 ? t - 511 : t);
    const std::uint32_t along = odd ? (x <= 254 ? t + 1 : t) : (x >= 1 ? t - 1 : t);
    const bool wild = c >= WILD_OWNER;
    bool edge = false, wild_edge = false;
    for (const std::uint32_t n : {t ^ 1, across, along}) {
        edge = edge || owner(cls[n]) != owner(c);
        wild_edge = wild_edge || (wild && cls[n] < WILD_OWNER);
    }
    const std::uint8_t key = std::min(owner(c), OWN_KEY_LAST_OWNER);
    return static_cast<std::uint8_t>(key | (wild ? OWN_KEY_WILD : 0) | (edge ? OWN_KEY_EDGE : 0) |
                                     (wild_edge ? OWN_KEY_WILD_EDGE : 0));
}

std::vector<std::uint8_t> own_keys(const ClassCell* own,
                                   std::span<const std::uint64_t> mvum_shown) {
    std::vector<std::uint8_t> keys(tarnic_tiles::PLANE_SAMPLES, 0);
    if (own != nullptr) {
        const std::uint8_t* cls = plane_or_zeros(&own->class_);
        const std::uint8_t* cov = plane_or_zeros(&own->cov);
        for (std::uint32_t t = 0; t < keys.size(); ++t)
            keys[t] = own_key(cls, cov, t);
    }
    if (mvum_shown.size() == keys.size() / 64) {
        for (std::size_t t = 0; t < keys.size(); ++t) {
            if ((mvum_shown[t / 64] >> (t % 64) & 1) != 0)
                keys[t] = static_cast<std::uint8_t>(keys[t] | OWN_KEY_MVUM_SHOWN);
        }
    }
    return keys;
}

std::array<std::uint8_t, 32> line_maxima(const ClassCell& line) {
    std::array<std::uint8_t, 32> max{};
    const std::size_t n = std::min(line.class_.size(), line.cov.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (line.cov[i] == 0 || i >= line.mag.size()) continue;
        auto& slot = max[std::min<std::size_t>(line.class_[i], 31)];
        slot = std::max(slot, line.mag[i]);
    }
    return max;
}

std::pair<std::uint16_t, std::uint16_t> elevation_range(std::span<const float> main) {
    std::uint16_t lo = tarnic_tiles::ELEV_NO_DATA, hi = 0;
    for (float h : main) {
        if (std::isnan(h)) continue;
        const std::uint16_t q = tarnic_tiles::quantize_elev(h);
        lo = std::min(lo, q);
        hi = std::max(hi, q);
    }
    return {lo, hi};
}

std::size_t Entry::bytes() const {
    std::size_t n = sizeof(Entry);
    for (const auto& part : ENTRY_CLASS_PARTS) {
        if (this->*part.entry) n += held(*(this->*part.entry));
    }
    if (mvum) n += held(mvum->words);
    if (water) n += held(water->bytes);
    if (image) n += held(image->words);
    n += held(packed);
    n += held(vectors);
    if (demq) n += held(demq->grid);
    return n;
}

}  // namespace tarnic_engine::residency
