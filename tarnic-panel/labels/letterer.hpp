#pragma once
// The label worker's layout: one job's place names in view turned into labels that fit beside
// each other, their glyphs rasterised into the atlas, and the result the main thread draws.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/labels/gather.hpp"
#include "tarnic-engine/theme.hpp"
#include "tarnic-panel/labels/atlas.hpp"
#include "vellum/text.hpp"

namespace tarnic_panel::labels {

using tarnic_engine::labels::Named;
using tarnic_engine::labels::NamedTexels;
using tarnic_engine::labels::ScreenPoint;
using Rgba = std::array<std::uint8_t, 4>;
using Look = std::array<float, 4>;

inline constexpr Look DEFAULT_LOOK{1.0F, 0.11F, 0.5F, 0.12F};
// Places, Summits, Water names, Roads, Trails, Boundaries, Area names, Small marks, Halo, Route,
// Route casing.
inline constexpr std::array<Rgba, 11> DEFAULT_COLOURS = [] {
    std::array<Rgba, 11> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto& c = tarnic_engine::theme::DARK_LABELS[i];
        out[i] = {c.r, c.g, c.b, c.a};
    }
    return out;
}();

// The view a Lettering was made for; `labels` 2 marks no key and equals no other key.
struct LabelKey {
    std::int64_t lat = 0, lon = 0, zoom = 0, bearing = 0;
    std::uint64_t size = 0, route = 0;
    std::uint8_t labels = 2;
    std::uint8_t depth = 0;
    std::uint64_t theme = 0;

    bool operator==(const LabelKey& o) const {
        return labels != 2 && o.labels != 2 && lat == o.lat && lon == o.lon && zoom == o.zoom &&
               bearing == o.bearing && size == o.size && route == o.route && labels == o.labels &&
               depth == o.depth && theme == o.theme;
    }
};

struct LabelJob {
    std::vector<std::pair<double, double>> route;         // latitude, longitude in degrees
    std::optional<tarnic_engine::labels::NameJob> names;  // present while Labels are on
    LabelKey key;
    tarnic_engine::Camera camera;
    std::uint64_t width = 0, height = 0;
    Look look = DEFAULT_LOOK;
    float unit = 16;
    std::array<Rgba, 11> colours = DEFAULT_COLOURS;
};

// One placed character: its centre (middle of its advance, middle line of the text) and the
// direction of the text there.
struct Glyph {
    char32_t ch = 0;
    float x = 0, y = 0, angle = 0;
};

enum Marker : std::uint8_t { BULLET = 0, TRIANGLE = 1, NO_MARKER = 2 };

// A label accepted by layout.
struct Kept {
    std::string text, ref;
    std::uint32_t rank = 0;
    std::uint8_t kind = 0;
    std::vector<Glyph> glyphs;
    std::uint64_t colour = 0;
    ScreenPoint marker_at;
    std::uint8_t marker = NO_MARKER;
    float size = 0, slant = 0;
    std::uint16_t weight = 400;
};

struct LaidGlyph {
    GlyphKey key;
    std::array<float, 2> offset{};  // from the label's anchor, screen pixels
    float angle = 0;
};

// A label as shown.
struct Laid {
    std::string text, ref;
    std::uint32_t rank = 0;
    std::uint8_t kind = 0;
    std::vector<LaidGlyph> glyphs;
    std::array<double, 2> at{};  // latitude, longitude of the anchor
    std::uint64_t colour = 0;
    bool turns = false;  // turns with the map
    bool halo = false;
};

struct Lettering {
    // Screen points A and B of the job's view, then the latitude and longitude under each.
    std::optional<std::array<std::array<double, 2>, 4>> anchors;
    std::vector<Laid> laid;
    std::vector<std::pair<double, double>> route;
    LabelKey key;
    std::shared_ptr<const Atlas> atlas = std::make_shared<const Atlas>();
    std::array<Rgba, 11> colours = DEFAULT_COLOURS;
    float line = 4, casing = 6;
};

// The occupancy grid of one job: 4 x 4 pixel cells, 1 = taken.
struct Room {
    std::vector<std::uint8_t> cells;
    std::uint64_t cols = 0, rows = 0;

    Room(std::uint64_t width, std::uint64_t height);
    // Whether every box [x0, y0, x1, y1] may be taken.
    bool free(std::span<const std::array<float, 4>> boxes) const;
    void mark(std::span<const std::array<float, 4>> boxes);
    // Whether the cell under the point is taken; false outside the grid.
    bool taken(float x, float y) const;
};

// The priority tier of a kind (0 first); none for kinds never labelled.
std::optional<std::uint8_t> tier(std::uint8_t kind);

struct Style {
    float factor = 0;  // of the base size
    std::uint64_t colour = 0;
    std::uint16_t weight = 400;
    float slant = 0;
};
Style style(std::uint8_t kind);

// A kept label of a name in its style at a size; upright (a caller that slants sets `slant`).
Kept kept_of(const Named& named, std::vector<Glyph> glyphs, const Style& st, float size);

// The look numbers within the ranges the theme editor offers; NaN gives the default.
Look clamp_look(const Look& look);

// The anchor of a label: the mean of its glyph centres, (0, 0) without glyphs.
ScreenPoint anchor_of(std::span<const Glyph> glyphs);

// The glyph boxes of a label of size s with margin p.
std::vector<std::array<float, 4>> glyph_boxes(std::span<const Glyph> glyphs, float s, float p);

using NameId = std::tuple<std::uint8_t, std::string, std::string>;
struct NameIdHash {
    std::size_t operator()(const NameId& id) const noexcept;
};
using NameSet = std::unordered_set<NameId, NameIdHash>;

// An advance width's key: (character, weight), size in sixteenths of a pixel.
struct AdvanceKey {
    std::uint64_t ch_weight = 0;
    std::uint32_t size = 0;
    bool operator==(const AdvanceKey&) const = default;
};
struct AdvanceKeyHash {
    std::size_t operator()(const AdvanceKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.ch_weight * 0x9E3779B97F4A7C15ULL ^ k.size);
    }
};

struct Letterer {
    vellum::text::TextRenderer text;
    Atlas atlas;
    std::shared_ptr<const Atlas> snapshot = std::make_shared<const Atlas>();
    std::unordered_map<AdvanceKey, float, AdvanceKeyHash> advances;
    NameSet last_names;
    tarnic_engine::labels::NameCache name_cells;
    std::uint64_t width = 0, height = 0;
    std::uint64_t snapshot_revision = 0;
    Look look = DEFAULT_LOOK;
    // The globe's disc in the job's frame: centre and radius in pixels; unbounded until a job
    // sets it.
    std::array<double, 3> disc{0, 0, std::numeric_limits<double>::infinity()};

    Lettering lay_out(LabelJob job);
    // Whether a label anchored at the point can be shown where it was laid out: a point off the
    // globe's disc has no place on the globe, and the labels the view shows are anchored there.
    bool on_disc(ScreenPoint p) const;
    std::vector<Kept> layout(const NamedTexels& texels, std::uint64_t w, std::uint64_t h,
                             const NameSet& last, float base);
    float advance(char32_t ch, std::uint16_t weight, float size);
    GlyphKey glyph(char32_t ch, std::uint16_t weight, std::uint32_t pad, float size, float slant,
                   float angle);

    // Placement of one candidate; `label` is its text as characters.
    std::optional<Kept> point(const Named& named, const std::u32string& label, ScreenPoint at,
                              const Room& room, float base);
    std::optional<Kept> area(const Named& named, const std::u32string& label,
                             std::span<const ScreenPoint> samples, float spacing, const Room& room,
                             float base);

    // Labels along a line's centrelines, repeated along long ones; each accepted label is marked
    // in the room at once.
    std::vector<Kept> line(const Named& named, const std::u32string& label,
                           std::span<const ScreenPoint> samples, float texel, Room& room,
                           float base);

  private:
    std::vector<Laid> laid_of(const std::vector<Kept>& kept, const LabelJob& job);
};

}  // namespace tarnic_panel::labels
