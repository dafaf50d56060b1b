/*
 * Holds the panel's model: the table of 31 rows, how each row reads and writes a layer-mask
 * switch, a flag, a radio byte or a one-shot request in Controls, which rows are greyed out, and
 * the scale between slider positions and field values. get, set and disabled resolve a row in the
 * same order: mask switch first, then the inverted highlights flag, radio groups and plain flags.
 * Panel::layout derives a unit from the frame size, places the handle, theme row, list rows and
 * cache slider, and clamps the list's scroll. The page stack, the sliders and the values array are
 * shared: the open_* methods replace the sliders and push a page, and pop unwinds them.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "tarnic-panel/detail/fields.hpp"
#include "tarnic-panel/panel.hpp"
#include "vellum/host/widget.hpp"

namespace tarnic_panel {

namespace raster = tarnic_engine::raster;

// The third column is the row's group: layout adds group times the pitch to each row's centre, so
// the half-pitch steps (0, 0.5, 1, 1.5, 2) leave gaps between the map layers, the view flags,
// navigation, the pen tools and the two sub-page rows.
const std::array<RowSpec, ROW_COUNT> ROWS{{
    {Layer::Terrain, "Terrain", 0},
    {Layer::ElevationTint, "Elevation tint", 0},
    {Layer::RawElevation, "Raw elevation", 0},
    {Layer::LandCover, "Land cover", 0},
    {Layer::Water, "Water", 0},
    {Layer::Lines, "Lines", 0},
    {Layer::Labels, "Labels", 0},
    {Layer::Boundaries, "Boundaries", 0},
    {Layer::LandOwnership, "Land ownership", 0},
    {Layer::MotorVehicleUse, "Motor vehicle use", 0},
    {Layer::Contours, "Contours", 0},
    {Layer::SlopeBands, "Slope bands", 0},
    {Layer::Imagery, "Imagery", 0},
    {Layer::Infrared, "Infrared", 0},
    {Layer::Detail, "Detail", 0},
    {Layer::RealSun, "Real sun", 0.5f},
    {Layer::RealLight, "Real light", 0.5f},
    {Layer::LinearHighlights, "Linear highlights", 0.5f},
    {Layer::FollowHeading, "Follow heading", 0.5f},
    {Layer::MeasureFromMe, "Measure from me", 0.5f},
    {Layer::RecordTrack, "Record track", 0.5f},
    {Layer::NavigateByCar, "Navigate by car", 1},
    {Layer::NavigateByBike, "Navigate by bike", 1},
    {Layer::NavigateOnFoot, "Navigate on foot", 1},
    {Layer::Pen, "Pen", 1.5f},
    {Layer::PenColour, "Pen colour", 1.5f},
    {Layer::SelectArea, "Select area", 1.5f},
    {Layer::ClearInk, "Clear ink", 1.5f},
    {Layer::ClearSelection, "Clear selection", 1.5f},
    {Layer::Areas, "Areas  \u203a", 2},
    {Layer::Updates, "Updates  \u203a", 2},
}};

namespace {

// The mask switch a map-layer row reads and writes.
std::optional<raster::Layer> mask_switch(Layer layer) {
    // Only the fifteen map-layer rows have a switch; every other row gets nullopt and falls
    // through to the later checks in get and set.
    switch (layer) {
        case Layer::Terrain:
            return raster::TERRAIN;
        case Layer::ElevationTint:
            return raster::ELEVATION_TINT;
        case Layer::RawElevation:
            return raster::RAW_ELEVATION;
        case Layer::LandCover:
            return raster::LAND_COVER;
        case Layer::Water:
            return raster::WATER;
        case Layer::Lines:
            return raster::LINES;
        case Layer::Labels:
            return raster::LABELS;
        case Layer::Boundaries:
            return raster::BOUNDARIES;
        case Layer::LandOwnership:
            return raster::LAND_OWNERSHIP;
        case Layer::MotorVehicleUse:
            return raster::MOTOR_VEHICLE_USE;
        case Layer::Contours:
            return raster::CONTOURS;
        case Layer::SlopeBands:
            return raster::SLOPE_BANDS;
        case Layer::Imagery:
            return raster::IMAGERY;
        case Layer::Infrared:
            return raster::INFRARED;
        case Layer::Detail:
            return raster::DETAIL;
        default:
            return std::nullopt;
    }
}

// Templated on Controls so that one table serves both const and mutable callers: Flag takes the
// constness of c, and the default case returns a typed null so every branch has the same return
// type.
template <typename C>
auto* flag(C& c, Layer layer) {
    using Flag = decltype(&c.real_sun);
    switch (layer) {
        case Layer::RealSun:
            return &c.real_sun;
        case Layer::RealLight:
            return &c.real_light;
        case Layer::FollowHeading:
            return &c.follow_heading;
        case Layer::MeasureFromMe:
            return &c.measure_from_me;
        case Layer::RecordTrack:
            return &c.record_track;
        default:
            return Flag{nullptr};
    }
}

// The radio groups: the byte a row sets and the number it stands for.
std::optional<std::pair<std::uint8_t Controls::*, std::uint8_t>> radio(Layer layer) {
    // Turning any row of a group off writes 0 to its byte, so afterwards no button of that group
    // reads as on; turning one on overwrites whichever button was lit.
    switch (layer) {
        case Layer::Pen:
            return std::pair{&Controls::tool, std::uint8_t{1}};
        case Layer::SelectArea:
            return std::pair{&Controls::tool, std::uint8_t{2}};
        case Layer::NavigateByCar:
            return std::pair{&Controls::travel, std::uint8_t{1}};
        case Layer::NavigateByBike:
            return std::pair{&Controls::travel, std::uint8_t{2}};
        case Layer::NavigateOnFoot:
            return std::pair{&Controls::travel, std::uint8_t{3}};
        default:
            return std::nullopt;
    }
}

// Field numbers whose sliders are light intensities (three of them, 0 to 3) and the label look.
constexpr std::uint8_t FIELD_LABEL_LOOK = 16;
// Indexed by slider k for the label-look field: Size 0.5 to 2, Glow 0 to 0.4, Smoothing 0 to 2,
// Spacing 0 to 1.
constexpr std::array<std::pair<float, float>, 4> LOOK_RANGES{
    {{0.5f, 2.0f}, {0.0f, 0.4f}, {0.0f, 2.0f}, {0.0f, 1.0f}}};

// The slider position that stands for a value: the inverse of slider_val.
float slider_pos(std::uint8_t field, std::size_t k, float value) {
    // Example: field 0, k 3, value 2000 gives 0.5; label look k 1, value 0.1 gives (0.1 − 0) / 0.4
    // = 0.25; a plain colour byte 51 gives 0.2.
    if (detail::is_light(field)) return value / 3;
    if (field == 0 && k == 3) return value / 4000;
    if (field == FIELD_LABEL_LOOK) {
        const auto [low, high] = LOOK_RANGES[k];
        return (value - low) / (high - low);
    }
    return value / 255;
}

}  // namespace

// A row that matches none of the checks (the clear requests, pen colour, areas, updates) always
// reads as off, so one-shot rows never show as lit.
bool get(const LayerMask& mask, const Controls& c, Layer layer) {
    if (const auto s = mask_switch(layer)) return mask[*s];
    // The highlights flag is stored inverted, so a default Controls has them on.
    if (layer == Layer::LinearHighlights) return !c.linear_off;
    // A radio row reads as on only when its group's byte holds its own number, so Pen (1) is off
    // while Select area (2) is set.
    if (const auto r = radio(layer)) return c.*(r->first) == r->second;
    if (const bool* f = flag(c, layer)) return *f;
    return false;
}

void set(LayerMask& mask, Controls& c, Layer layer, bool on) {
    if (const auto s = mask_switch(layer)) {
        mask[*s] = on;
    } else if (layer == Layer::LinearHighlights) {
        c.linear_off = !on;
    } else if (const auto r = radio(layer)) {
        c.*(r->first) = on ? r->second : std::uint8_t{0};
    } else if (bool* f = flag(c, layer)) {
        *f = on;
    } else if (layer == Layer::ClearInk) {
        // Clear ink and Clear selection are requests: they are set true whatever on is, and get
        // never reads them back.
        c.clear_ink = true;
    } else if (layer == Layer::ClearSelection) {
        c.clear_selection = true;
    }
}

// Only reads the mask and the two light flags; it never changes them, so a disabled row keeps
// whatever state it had.
bool disabled(const LayerMask& mask, const Controls& c, Layer layer) {
    const bool raw = mask[raster::RAW_ELEVATION];
    const bool imagery = mask[raster::IMAGERY];
    switch (layer) {
        // Real sun and Real light exclude each other: each is disabled while the other is on.
        case Layer::RealSun:
            return c.real_light;
        case Layer::RealLight:
            return c.real_sun;
        case Layer::Terrain:
        case Layer::Imagery:
            return raw;
        case Layer::ElevationTint:
            // Elevation tint needs Terrain on, Land cover off and Raw elevation off.
            return !mask[raster::TERRAIN] || mask[raster::LAND_COVER] || raw;
        case Layer::Boundaries:
            return !mask[raster::LINES];
        case Layer::LandCover:
        case Layer::SlopeBands:
            return raw || imagery;
        case Layer::Infrared:
            return !imagery || raw;
        default:
            return false;
    }
}

// Example: label look k 1 with x 0.5 gives 0 + 0.5 × 0.4 = 0.2; a plain byte with x 0.5 gives
// round(127.5) = 128, since std::round rounds halves away from zero.
float slider_val(std::uint8_t field, std::size_t k, float x) {
    if (detail::is_light(field)) return 3 * x;
    if (field == 0 && k == 3) return 4000 * x;
    if (field == FIELD_LABEL_LOOK && k < LOOK_RANGES.size()) {
        const auto [low, high] = LOOK_RANGES[k];
        return low + x * (high - low);
    }
    return std::round(255 * x);
}

std::uint64_t strip_samples(std::uint64_t width) {
    const auto w = static_cast<float>(width);
    // The margin is a 26th of the width held between 14 and 36: width 300 gives 11.5, raised to
    // 14, so 272 samples; width 1000 gives 38.5, lowered to 36, so 928.
    const float margin = std::clamp(std::min(w, 2400.0f) / 26, 14.0f, 36.0f);
    // Narrow frames floor at two samples: width 28 or 0 leaves nothing after the margins and
    // returns 2.
    return static_cast<std::uint64_t>(std::max(w - 2 * margin, 2.0f));
}

Panel::Panel(std::optional<vellum::host::icon::Icon> logo_image) : logo(std::move(logo_image)) {
    for (std::size_t i = 0; i < ROW_COUNT; ++i) {
        rows[i].label = std::string(ROWS[i].label);
        // Rows take ids in table order from the shared counter; the model test expects 1 to 31.
        rows[i].id = vellum::host::widget::next_id(next_id);
    }
    // Every slider page reuses the same four ids: taking new ones per page would run the
    // counter out after 65,535 pages and end the program.
    slider_ids = vellum::host::widget::next_id(next_id);
    for (int k = 1; k < 4; ++k)
        vellum::host::widget::next_id(next_id);
}

void Panel::layout(std::uint64_t w64, std::uint64_t h64) {
    width = w64;
    height = h64;
    const auto w = static_cast<float>(w64);
    const auto h = static_cast<float>(h64);
    unit = unit_at(w64, h64);
    const float u = unit;
    // A host-supplied orb replaces the default handle circle, and everything below is measured
    // from its bottom edge hb.
    handle = host_orb ? *host_orb : Circle{1.75f * u, 1.75f * u, 1.15f * u};
    strip_top.reset();
    // The strip rises 1.05 units per line above a 6.5-unit base, and sits above whatever
    // status_height covers.
    if (strip_lines)
        strip_top = h - status_height - (6.5f * u + 1.05f * u * static_cast<float>(*strip_lines));
    const float hb = handle.y + handle.r;
    sheet_width = std::min(13 * u, 0.7f * w);
    const float p = 1.7f * u;
    list_top = hb + 0.5f * u;
    // Below the list: the cache slider and the readout, whose seven world words take three
    // lines in a narrow sheet; the last of them must clear the window's status line.
    list_bottom = std::max(h - 16 * u, hb + 3 * p);
    theme_row = {0.8f * u, hb + 0.9f * u + 0.5f * p - list.offset, 0.5f * p};
    for (std::size_t i = 0; i < ROW_COUNT; ++i) {
        auto& box = rows[i];
        box.width = sheet_width - 1.2f * u;
        box.cx = 0.8f * u + box.width / 2;
        box.height = p;
        box.font_size = u;
        // Rows are placed at the current scroll: theme_row.y already has list.offset taken off.
        box.cy = theme_row.y + 0.8f * p + (static_cast<float>(i) + 0.5f) * p + ROWS[i].group * p;
    }
    // A long route's lines raise the strip over the list's lower rows: the list then scrolls
    // them up above it.
    const float reach = strip_top ? std::min(list_bottom, *strip_top) : list_bottom;
    const auto& last = rows.back();
    // Adding list.offset back measures the last row's bottom, plus half a pitch, as if unscrolled;
    // whatever of it lies past reach is how far the list may scroll.
    list.max_offset = std::max(0.0f, last.cy + last.height / 2 + list.offset + 0.5f * p - reach);
    if (list.offset > list.max_offset) {
        // The rows were placed for the old offset: they move down by what it lost, so a frame
        // that grew shows and hits them where they now are, not a frame later.
        const float lost = list.offset - list.max_offset;
        list.offset = list.max_offset;
        theme_row.y += lost;
        for (auto& box : rows)
            box.cy += lost;
    }
    // The cache slider is placed from list_bottom, so it does not move with the list's scroll.
    cache_slider = {0.8f * u, list_bottom + 1.9f * u, sheet_width - 1.6f * u};
}

float Panel::unit_at(std::uint64_t w64, std::uint64_t h64) const {
    const auto w = static_cast<float>(w64);
    const auto h = static_cast<float>(h64);
    // Example for 1280×800 at ru 1: b = (2·1280·800/2080)/32 ≈ 30.77 and a = 800/13 ≈ 61.54.
    const float b = w + h == 0 ? 0.0f : ru * (2 * w * h / (w + h)) / 32;
    const float a = h / 13;
    // a·b/(a+b) is pulled toward the smaller of the two: the example gives about 20.51. A
    // degenerate or tiny frame falls back to the 6-pixel floor.
    return a + b <= 0 ? 6.0f : std::max(a * b / (a + b), 6.0f);
}

float Panel::page_bottom() const {
    const auto h = static_cast<float>(height);
    return strip_top ? std::min(*strip_top, h) : h;
}

void Panel::set_ru(float scale) {
    // A NaN survives std::clamp, but then the comparison below is false, so ru keeps its old
    // value.
    const float v = std::clamp(scale, 0.125f, 3.0f);
    if (std::abs(v - ru) > 0.0001f) ru = v;
}

void Panel::set_host_orb(std::optional<Circle> orb) {
    // Written only when it differs.
    if (orb != host_orb) host_orb = orb;
}

void Panel::set_status_height(float covered) {
    // NaN, infinities and non-positive heights all count as nothing covered.
    status_height = std::isfinite(covered) && covered > 0 ? covered : 0.0f;
}

void Panel::set_updates(UpdatesView view) {
    // Written only when it differs.
    if (!(view == updates)) updates = std::move(view);
}

void Panel::show_area(std::uint64_t index, std::uint8_t level) {
    open = true;
    // Replaces the whole stack, so back from the detail page leads to the area list and then to
    // the main page.
    pages = {Page{}, Page{Page::Tag::Areas}, Page{Page::Tag::AreaDetail, 0, 0, index}};
    open_area_slider(level);
}

void Panel::replace_sliders(std::size_t count) {
    sliders.clear();
    for (std::size_t k = 0; k < count; ++k) {
        // The counter just below the id the slider is to have.
        auto counter = static_cast<std::uint16_t>(slider_ids + k - 1);
        sliders.emplace_back(counter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    // Any slider being dragged on the old page is forgotten.
    active.reset();
}

void Panel::open_pen(std::uint32_t pen) {
    replace_sliders(4);
    for (std::size_t k = 0; k < 4; ++k) {
        // Bytes are taken lowest first: 0x80FF4000 gives 0, 64, 255 and 128.
        const auto byte = static_cast<float>(pen >> (8 * k) & 0xFF);
        values[k] = byte;
        sliders[k].value = byte / 255;
    }
    pages.push_back(Page{Page::Tag::PenColour});
}

void Panel::open_area_slider(std::uint8_t level) {
    // values[0] keeps the raw level, even one outside the slider's range.
    values = {static_cast<float>(level), 0, 0, 0};
    replace_sliders(1);
    // Levels 8 to 14 span the slider: 11 gives 0.5, while 20 is held at 14 and gives 1.
    sliders[0].value = static_cast<float>(std::clamp<int>(level, 8, 14) - 8) / 6;
}

void Panel::open_field(std::uint8_t field, std::uint8_t sub, const std::array<float, 4>& current) {
    values = current;
    // Light fields get three sliders; every other field gets four.
    replace_sliders(detail::is_light(field) ? 3 : 4);
    for (std::size_t k = 0; k < sliders.size(); ++k)
        sliders[k].value = std::clamp(slider_pos(field, k, current[k]), 0.0f, 1.0f);
    pages.push_back(Page{Page::Tag::ColourSliders, field, sub, 0});
}

void Panel::pop() {
    if (!pages.empty()) {
        // Leaving the theme editor is reported once, through theme_edits, when its own page is
        // popped, not when a slider page above it is.
        if (pages.back().tag == Page::Tag::ThemeEditor)
            theme_edits.push_back(ThemeEdit{ThemeEdit::Tag::Leave, 0, 0, {}});
        pages.pop_back();
    }
    // The stack is never left empty: popping the last page puts back a main page.
    if (pages.empty()) pages.push_back(Page{});
    sliders.clear();
    active.reset();
}

}  // namespace tarnic_panel
