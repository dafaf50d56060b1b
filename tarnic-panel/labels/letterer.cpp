/*
 * Lays out map labels for one LabelJob on the worker thread. Named points, areas and lines
 * gathered from the job's names become ranked candidates, and these are placed greedily against a
 * coarse occupancy grid (Room). The placed text then becomes Laid labels whose glyphs are
 * rasterised into the Letterer's atlas on first use. lay_out runs these steps in order and copies
 * the atlas into a shared snapshot only when its revision moved. The names one job places are
 * remembered and sorted ahead by the next job, so labels stay put as the view changes.
 */
#include "tarnic-panel/labels/letterer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/core/format.hpp"
#include "platform/core/unicode.hpp"
#include "tarnic-osm/classes.hpp"
#include "tarnic-osm/names.hpp"
#include "vellum/paint/canvas.hpp"

namespace tarnic_panel::labels {
namespace {

using Clock = std::chrono::steady_clock;
using tarnic_osm::classes::LineClass;
using tarnic_osm::names::FIRST_AREA_KIND;
using tarnic_osm::names::FIRST_POINT_KIND;
using tarnic_osm::names::Kind;

// Point and area kinds and line classes share one byte space, and the two overloads map each into
// it.
constexpr std::uint8_t kind_code(Kind k) {
    return static_cast<std::uint8_t>(k);
}
// Named lines take their line class as their kind.
constexpr std::uint8_t kind_code(LineClass c) {
    return tarnic_osm::classes::u8(c);
}
// Only boundary classes up to county_and_state count, so smaller boundaries fall through to the
// later, generic tiers.
constexpr bool boundary_kind(std::uint8_t k) {
    return tarnic_osm::classes::is_boundary(k) && k <= kind_code(LineClass::county_and_state);
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string utf8_of(char32_t ch) {
    std::string s;
    platform::unicode::append_utf8(s, ch);
    return s;
}

// One gathered name awaiting placement. layout sorts candidates by tier, then seen-before, then
// rank, then size.
struct Candidate {
    std::uint8_t tier = 0;
    bool unseen = false;
    std::uint32_t rank = 0;
    std::uint64_t size = 0;
    const Named* named = nullptr;
    enum class Shape : std::uint8_t { Point, Area, Line } shape = Shape::Point;
    std::size_t index = 0;  // into the gathered list of its shape
};

}  // namespace

// Mixes both string hashes and the kind by multiplying by 31, so names that differ only in kind
// still hash apart.
std::size_t NameIdHash::operator()(const NameId& id) const noexcept {
    const std::size_t a = std::hash<std::string>{}(std::get<1>(id));
    const std::size_t b = std::hash<std::string>{}(std::get<2>(id));
    return (a * 31 + b) * 31 + std::get<0>(id);
}

// Lower tiers are placed first and so win room on the map. Checks run top to bottom, so a named
// kind such as city returns before the generic range fallbacks. Power lines get no tier and are
// never labelled.
std::optional<std::uint8_t> tier(std::uint8_t k) {
    if (k == kind_code(Kind::city) || k == kind_code(Kind::town)) return 0;
    if (k == kind_code(Kind::peak) || k == kind_code(Kind::volcano)) return 1;
    if (k == kind_code(Kind::water)) return 2;
    if (k >= kind_code(LineClass::motorway) && k <= kind_code(LineClass::primary)) return 3;
    if (k == kind_code(LineClass::waterway)) return 4;
    if (k == kind_code(Kind::village) || k == kind_code(Kind::hamlet)) return 5;
    if (k == kind_code(LineClass::secondary) || k == kind_code(LineClass::tertiary) ||
        k == kind_code(LineClass::track) || k == kind_code(LineClass::path) || boundary_kind(k))
        return 6;
    // Kinds below FIRST_AREA_KIND fall to 7, those below FIRST_POINT_KIND to 8, and the rest to 9.
    if (k == kind_code(LineClass::power)) return std::nullopt;
    if (k < FIRST_AREA_KIND) return 7;
    if (k < FIRST_POINT_KIND) return 8;
    return 9;
}

// Order matters here as well. The `k >= Kind::pass` test comes before the FIRST_AREA_KIND one, so
// kinds from pass up get their own style. Water and waterways share one slant.
Style style(std::uint8_t k) {
    constexpr float WATER_SLANT = 0.2126F;
    if (k == kind_code(Kind::city)) return {1.25F, 0, 700, 0};
    if (k == kind_code(Kind::town)) return {1.1F, 0, 700, 0};
    if (k == kind_code(Kind::village)) return {0.95F, 0, 400, 0};
    if (k == kind_code(Kind::hamlet)) return {0.85F, 0, 400, 0};
    if (k == kind_code(Kind::peak) || k == kind_code(Kind::volcano)) return {0.85F, 1, 400, 0};
    if (k == kind_code(Kind::water)) return {0.95F, 2, 400, WATER_SLANT};
    if (k == kind_code(LineClass::waterway)) return {0.8F, 2, 400, WATER_SLANT};
    if (k == kind_code(LineClass::track) || k == kind_code(LineClass::path))
        return {0.78F, 4, 400, 0};
    if (k >= kind_code(LineClass::motorway) && k <= kind_code(LineClass::primary))
        return {0.82F, 3, 700, 0};
    if (boundary_kind(k)) return {0.78F, 5, 400, 0};
    if (k >= kind_code(Kind::pass)) return {0.75F, 7, 400, 0};
    if (k >= FIRST_AREA_KIND) return {0.8F, 6, 400, 0};
    return {0.78F, 3, 400, 0};
}

// Each of the four look values is clamped to its range, and NaN becomes the default. For example,
// a first value of 3 becomes 2. The first value scales the base size, the second sets the halo
// pad, and the fourth pads the room boxes.
Look clamp_look(const Look& look) {
    constexpr std::array<std::array<float, 2>, 4> RANGES{{{0.5F, 2}, {0, 0.4F}, {0, 2}, {0, 1}}};
    Look out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] =
            std::isnan(look[i]) ? DEFAULT_LOOK[i] : std::clamp(look[i], RANGES[i][0], RANGES[i][1]);
    }
    return out;
}

// Averages the glyph positions by dividing each by the count before summing. An empty span gives
// (0, 0) because the divisor is at least 1.
ScreenPoint anchor_of(std::span<const Glyph> glyphs) {
    float ax = 0, ay = 0;
    const auto n = static_cast<float>(std::max<std::size_t>(glyphs.size(), 1));
    for (const Glyph& g : glyphs) {
        ax += g.x / n;
        ay += g.y / n;
    }
    return {ax, ay};
}

// A square around each glyph centre with half side 0.62·s + p. With s = 16 and p = 2 that is
// 11.92, a box 23.84 pixels wide.
std::vector<std::array<float, 4>> glyph_boxes(std::span<const Glyph> glyphs, float s, float p) {
    const float h = 0.62F * s + p;
    std::vector<std::array<float, 4>> boxes;
    boxes.reserve(glyphs.size());
    for (const Glyph& g : glyphs)
        boxes.push_back({g.x - h, g.y - h, g.x + h, g.y + h});
    return boxes;
}

// ---- Room ----

Room::Room(std::uint64_t width, std::uint64_t height)
    : cols(static_cast<std::uint64_t>(std::ceil(static_cast<float>(width) * 0.25F)) + 1),
      rows(static_cast<std::uint64_t>(std::ceil(static_cast<float>(height) * 0.25F)) + 1) {
    // The grid uses cells of 4 by 4 pixels with one spare column and row. For a width of 200,
    // ceil(50) + 1 gives 51 columns.
    cells.assign(cols * rows, 0);
}

namespace {

// Inclusive column and row bounds.
struct CellRange {
    std::uint64_t c0, c1, r0, r1;
};

// The cells a box touches, clipped to the grid; none when it touches no cell.
std::optional<CellRange> range_of(const std::array<float, 4>& b, std::uint64_t cols,
                                  std::uint64_t rows) {
    const float fx0 = std::floor(b[0] * 0.25F), fy0 = std::floor(b[1] * 0.25F);
    const float fx1 = std::floor(b[2] * 0.25F), fy1 = std::floor(b[3] * 0.25F);
    const auto fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    // A box wholly left of, right of, above or below the grid touches no cell.
    if (!(fx0 < fc && fy0 < fr && fx1 >= 0 && fy1 >= 0)) return std::nullopt;
    return CellRange{static_cast<std::uint64_t>(std::max(fx0, 0.0F)),
                     static_cast<std::uint64_t>(std::min(fx1, fc - 1)),
                     static_cast<std::uint64_t>(std::max(fy0, 0.0F)),
                     static_cast<std::uint64_t>(std::min(fy1, fr - 1))};
}

}  // namespace

bool Room::free(std::span<const std::array<float, 4>> boxes) const {
    // A box must lie inside the grid's pixel span, 0..(cols − 1)·4. For a width of 200 that is
    // 0..200, so no label runs off the frame. Any touched cell already marked fails the whole set.
    const float right = static_cast<float>(cols - 1) * 4, bottom = static_cast<float>(rows - 1) * 4;
    for (const auto& b : boxes) {
        if (!(b[0] >= 0 && b[1] >= 0 && b[2] <= right && b[3] <= bottom)) return false;
        const auto r = range_of(b, cols, rows);
        if (!r) continue;
        for (std::uint64_t y = r->r0; y <= r->r1; ++y) {
            for (std::uint64_t x = r->c0; x <= r->c1; ++x) {
                if (cells[y * cols + x] != 0) return false;
            }
        }
    }
    return true;
}

// Marks every cell any box touches. Boxes off the grid mark nothing.
void Room::mark(std::span<const std::array<float, 4>> boxes) {
    for (const auto& b : boxes) {
        const auto r = range_of(b, cols, rows);
        if (!r) continue;
        for (std::uint64_t y = r->r0; y <= r->r1; ++y) {
            for (std::uint64_t x = r->c0; x <= r->c1; ++x)
                cells[y * cols + x] = 1;
        }
    }
}

// A point off the grid counts as not taken.
bool Room::taken(float x, float y) const {
    const float fx = std::floor(x * 0.25F), fy = std::floor(y * 0.25F);
    if (!(fx >= 0 && fy >= 0 && fx < static_cast<float>(cols) && fy < static_cast<float>(rows)))
        return false;
    return cells[static_cast<std::uint64_t>(fy) * cols + static_cast<std::uint64_t>(fx)] != 0;
}

// ---- Letterer ----

bool Letterer::on_disc(ScreenPoint p) const {
    // disc holds the centre x, y and the radius. Points on the rim count as inside.
    const double dx = double{p.x} - disc[0], dy = double{p.y} - disc[1];
    return dx * dx + dy * dy <= disc[2] * disc[2];
}

// Advances are cached per character, weight and size in sixteenths. The character is shifted 16
// bits left to keep the weight clear, and each key is measured once.
float Letterer::advance(char32_t ch, std::uint16_t weight, float size) {
    const AdvanceKey key{std::uint64_t{ch} << 16 | weight, sixteenths(size)};
    if (const auto it = advances.find(key); it != advances.end()) return it->second;
    vellum::text::TextStyle st;
    st.size = size;
    st.colour = 0xFF000000;
    st.weight = weight;
    const float w = text.measure_text(utf8_of(ch), st);
    advances.emplace(key, w);
    return w;
}

GlyphKey Letterer::glyph(char32_t ch, std::uint16_t weight, std::uint32_t pad, float size,
                         float slant, float angle) {
    // A glyph already in the atlas is reused as is, with no new drawing.
    const GlyphKey key = GlyphKey::of(ch, weight, pad, size, slant, angle);
    if (atlas.table.contains(key)) return key;
    const float p = static_cast<float>(pad) * 0.0625F;
    const float a = advance(ch, weight, size);
    const double ds = static_cast<double>(size);
    // The canvas must hold the glyph at any angle. reach is the diagonal of an estimated width and
    // a height of 1.6·size, and two pads plus 4 pixels are added. Example: size 16, advance 9
    // gives hypot(15.4, 25.6) ≈ 29.87; with no pad, ceil(33.87) is 34.
    const double reach =
        std::hypot(0.4 * ds + static_cast<double>(std::max(0.3F * size, a)), 1.6 * ds);
    auto side = static_cast<std::uint64_t>(std::ceil(reach + 2.0 * static_cast<double>(p) + 4.0));
    // An even side makes the centre h = side / 2 a whole pixel.
    if (side % 2 == 1) ++side;
    const double h = static_cast<double>(side / 2);
    std::vector<std::uint32_t> pixels(side * side, 0);
    vellum::paint::Rect damage;
    vellum::paint::Canvas canvas{pixels, static_cast<std::uint32_t>(side),
                                 static_cast<std::uint32_t>(side), damage};
    vellum::text::TextStyle st;
    st.size = size;
    st.colour = 0xFF000000;
    st.skew = slant;
    st.rotation = key.angle(size);
    st.weight = weight;
    // The renderer turns the drawing about the canvas origin: hand it the centre turned back.
    const double r = st.rotation;
    (void)text.draw_text_center(canvas, utf8_of(ch), st, std::nullopt,
                                static_cast<float>(h * std::cos(r) + h * std::sin(r)),
                                static_cast<float>(h * std::cos(r) - h * std::sin(r)));
    // Text is drawn in opaque black, so the alpha byte alone carries the coverage.
    std::vector<std::uint8_t> coverage(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        coverage[i] = static_cast<std::uint8_t>(pixels[i] >> 24);
    // The pad is converted from sixteenths to pixels before cutting.
    put_glyph(atlas, key, cut_glyph(coverage, side, p));
    return key;
}

// The last job's names let the sort keep labels that were already shown ahead of new ones.
std::vector<Kept> Letterer::layout(const NamedTexels& texels, std::uint64_t w, std::uint64_t h,
                                   const NameSet& last, float base) {
    std::vector<Candidate> cands;
    const auto add = [&](const Named& n, Candidate::Shape shape, std::size_t index,
                         std::uint64_t size) {
        const auto t = tier(n.kind);
        if (!t) return;
        cands.push_back(
            {*t, !last.contains(NameId{n.kind, n.text, n.ref}), n.rank, size, &n, shape, index});
    };
    for (std::size_t i = 0; i < texels.points.size(); ++i)
        add(texels.points[i].named, Candidate::Shape::Point, i, 1);
    for (std::size_t i = 0; i < texels.areas.size(); ++i)
        add(texels.areas[i].named, Candidate::Shape::Area, i, texels.areas[i].points.size());
    for (std::size_t i = 0; i < texels.lines.size(); ++i)
        add(texels.lines[i].named, Candidate::Shape::Line, i, texels.lines[i].points.size());
    // The sort is stable, so full ties keep gather order: points, then areas, then lines. Seen
    // names come before unseen ones, and higher rank before lower.
    std::ranges::stable_sort(cands, [](const Candidate& a, const Candidate& b) {
        if (a.tier != b.tier) return a.tier < b.tier;
        if (a.unseen != b.unseen) return !a.unseen;
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.size > b.size;
    });
    Room room(w, h);
    std::vector<Kept> out;
    for (const Candidate& c : cands) {
        const std::string label = c.named->label();
        if (label.empty()) continue;
        // Invalid UTF-8 is made lossy first. If decoding still fails, the label has no characters.
        const std::u32string chars =
            platform::unicode::decode_utf8(platform::unicode::lossy_utf8(label))
                .value_or(std::u32string{});
        std::vector<Kept> placed;
        if (c.shape == Candidate::Shape::Point) {
            if (auto k = point(*c.named, chars, texels.points[c.index].at, room, base))
                placed.push_back(std::move(*k));
        } else if (c.shape == Candidate::Shape::Area) {
            if (auto k =
                    area(*c.named, chars, texels.areas[c.index].points, texels.spacing, room, base))
                placed.push_back(std::move(*k));
        } else {
            // A line may yield several placements, or none.
            placed = line(*c.named, chars, texels.lines[c.index].points, texels.texel, room, base);
        }
        for (Kept& k : placed) {
            // Each placement's boxes are marked as it is taken, padded by look[3]·base. Every
            // later candidate must therefore avoid it.
            room.mark(glyph_boxes(k.glyphs, k.size, look[3] * base));
            out.push_back(std::move(k));
        }
    }
    return out;
}

// Must run after layout for the job's width and height. Anchors are projected back to geographic
// points through the job's camera.
std::vector<Laid> Letterer::laid_of(const std::vector<Kept>& kept, const LabelJob& job) {
    std::vector<Laid> laid;
    for (const Kept& k : kept) {
        const auto [ax, ay] = anchor_of(k.glyphs);
        const auto geo = [&](float x, float y) {
            const auto ll = job.camera.screen_to_geo(width, height, x, y);
            return std::array<double, 2>{ll.lat, ll.lon};
        };
        // The halo pad follows look[1] times the label size. A pad of zero means the label is
        // drawn without a halo.
        const std::uint32_t pad = sixteenths(look[1] * k.size);
        // Glyph offsets are kept relative to the mean position, which becomes the label's
        // geographic anchor.
        Laid l{k.text, k.ref, k.rank, k.kind, {}, geo(ax, ay), k.colour, k.kind < 64, pad != 0};
        for (const Glyph& g : k.glyphs) {
            l.glyphs.push_back({glyph(g.ch, k.weight, pad, k.size, k.slant, g.angle),
                                {g.x - ax, g.y - ay},
                                g.angle});
        }
        laid.push_back(std::move(l));
        if (k.marker == NO_MARKER) continue;
        const bool triangle = k.marker == TRIANGLE;
        // A marker is a separate one-glyph label at its own point. It uses colour slot 1 for the
        // triangle or 7 for the bullet, and it gets neither the turning flag nor a halo.
        Laid m{k.text,
               k.ref,
               k.rank,
               k.kind,
               {},
               geo(k.marker_at.x, k.marker_at.y),
               triangle ? 1U : 7U,
               false,
               false};
        // The triangle is drawn at 0.7 of the label size, the bullet at full size.
        m.glyphs.push_back({glyph(triangle ? U'\u25B2' : U'\u2022', 400, 0,
                                  k.size * (triangle ? 0.7F : 1.0F), 0, 0),
                            {0, 0},
                            0});
        laid.push_back(std::move(m));
    }
    return laid;
}

Lettering Letterer::lay_out(LabelJob job) {
    const auto start = Clock::now();
    width = job.width;
    height = job.height;
    look = clamp_look(job.look);
    // Within a millionth of the rim: the geographic point under an anchor there projects back
    // onto it.
    disc = {static_cast<double>(width) / 2, static_cast<double>(height) / 2,
            job.camera.scale() * (1 - 1e-6)};
    // With unit 16 and look[0] 1, base is 16.
    const float base = job.unit * look[0];
    NamedTexels texels{{}, {}, {}, 0, 0};
    const auto gather_start = Clock::now();
    if (job.names) texels = tarnic_engine::labels::gather(*job.names, name_cells);
    const double gather_ms = ms_since(gather_start);
    // The previous names are moved out and refilled only from this job's placements, so each job
    // sees just the one before it.
    const NameSet last = std::exchange(last_names, {});
    const std::vector<Kept> kept = layout(texels, width, height, last, base);
    // Should the atlas start over while this job's glyphs go in, the glyphs placed before are
    // gone from it: lay them in again, or a settled view would keep missing letters.
    const std::uint64_t start_overs = atlas.start_overs;
    std::vector<Laid> laid = laid_of(kept, job);
    if (atlas.start_overs != start_overs) laid = laid_of(kept, job);
    for (const Kept& k : kept)
        last_names.insert(NameId{k.kind, k.text, k.ref});
    // The atlas is copied only when its revision changed. Until then every Lettering shares the
    // same snapshot.
    if (atlas.revision != snapshot_revision) {
        snapshot = std::make_shared<const Atlas>(atlas);
        snapshot_revision = atlas.revision;
    }
    // Setting TARNIC_LABEL_LOG prints counts and timings to stderr.
    if (std::getenv("TARNIC_LABEL_LOG") != nullptr) {
        std::fputs(platform::format("labels: {} lines, {} areas, {} points gathered in {:.1f} ms; "
                                    "{} placed, {} glyphs in the atlas, {:.1f} ms in all\n",
                                    texels.lines.size(), texels.areas.size(), texels.points.size(),
                                    gather_ms, kept.size(), atlas.table.size(), ms_since(start))
                       .c_str(),
                   stderr);
    }
    const double fw = static_cast<double>(width), fh = static_cast<double>(height);
    // Two screen points on the centre row, a quarter and three quarters across, are stored with
    // their geographic points. turned uses them to measure how far the view has turned since this
    // job.
    const auto a = job.camera.screen_to_geo(width, height, 0.25 * fw, 0.5 * fh);
    const auto b = job.camera.screen_to_geo(width, height, 0.75 * fw, 0.5 * fh);
    // With base 16 the line is max(5.12, 3) = 5.12 pixels wide, and the casing is 5.12 + max(2.24,
    // 1.5) = 7.36 pixels.
    const float line = std::max(0.32F * base, 3.0F);
    // Every field given, so no empty atlas is made only to be replaced by the snapshot.
    Lettering out{
        .anchors =
            {{{{0.25 * fw, 0.5 * fh}, {0.75 * fw, 0.5 * fh}, {a.lat, a.lon}, {b.lat, b.lon}}}},
        .laid = std::move(laid),
        .route = std::move(job.route),
        .key = job.key,
        .atlas = snapshot,
        .colours = job.colours,
        .line = line,
        .casing = line + std::max(0.14F * base, 1.5F),
    };
    return out;
}

}  // namespace tarnic_panel::labels
