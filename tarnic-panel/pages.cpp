// The pages other than the main list, and the row lists each leaves for input.
#include <algorithm>
#include <cmath>

#include "platform/core/format.hpp"
#include "tarnic-engine/colour.hpp"
#include "tarnic-panel/detail/draw.hpp"
#include "tarnic-panel/detail/fields.hpp"
#include "tarnic-panel/panel.hpp"

namespace tarnic_panel {

using detail::Ink;
using detail::Style;
using tarnic_engine::theme::Field;
using tarnic_engine::theme::FieldKind;

namespace {

struct Styles {
    Style title, dim, value, label, small;
    explicit Styles(float u)
        : title{u, detail::PRIMARY},
          dim{u, detail::LABEL},
          value{0.8f * u, detail::VALUE},
          label{0.72f * u, detail::LABEL},
          small{0.75f * u, detail::LABEL} {}
};

// Ranges of field numbers: 0, 1 to 4, 5 to 7, 8, 9, 10 and 11, 12, 13 and 14; anything above falls
// to labels. paint_edit draws a heading wherever two neighbouring fields fall in different groups.
std::string_view heading(std::uint8_t field) {
    if (field == 0) return "terrain";
    if (field <= 4) return "ground";
    if (field <= 7) return "inks";
    if (field == 8) return "land cover";
    if (field == 9) return "lines";
    if (field <= 11) return "land ownership";
    if (field == 12) return "motor vehicle use";
    if (field <= 14) return "light";
    return "labels";
}

std::string field_name(std::uint8_t field, std::uint8_t sub) {
    // Field numbers above 16 are held at 16 before the cast, so an out-of-range page still names a
    // field.
    return Field{static_cast<FieldKind>(std::min<std::uint8_t>(field, 16)), sub}.name();
}

// The light colours as the display shows them, through the matrix the sliders page uses.
std::uint32_t light_preview(const std::array<float, 4>& v) {
    // Each value is halved before encoding. The matrix is passed to the display as it stands.
    tarnic_engine::colour::Display display;
    display.matrix = {1.1525006f,   -0.09917557f, 0.00035552098f, 0.011038954f, 1.1908464f,
                      -0.23798439f, 0.047137987f, -0.053325053f,  0.9886055f};
    const std::uint32_t rgb = display.encode(v[0] / 2, v[1] / 2, v[2] / 2, true);
    // encode gives red in the lowest byte.
    return detail::stored((rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF));
}

std::string slider_text(std::uint8_t field, std::size_t k, float v) {
    if (detail::is_light(field)) return platform::format("{:.2f}", v);
    if (field == 16) {
        constexpr std::array<std::string_view, 4> UNIT{"\u00d7", " of a letter", " letters",
                                                       " of a letter"};
        return platform::format("{:.2f}{}", v, UNIT[std::min<std::size_t>(k, 3)]);
    }
    if (field == 0 && k == 3)
        return platform::format("{} m", std::isfinite(v) ? std::lround(v) : 0L);
    return platform::format("{}",
                            static_cast<int>(std::isnan(v) ? 0 : std::clamp(v, 0.0f, 255.0f)));
}

std::string texel_text(double level) {
    // Halves with each level: level 10 gives about 26.9, shown as "27 m texels"; level 12 gives
    // about 6.73, shown under ten with one decimal as "6.7 m texels".
    const double size = 7054000.0 / 256.0 / std::pow(2.0, level);
    return size >= 10 ? platform::format("{:.0f} m texels", size)
                      : platform::format("{:.1f} m texels", size);
}

}  // namespace

void Panel::paint_page(const Controls& c, std::span<const tarnic_engine::theme::Theme> themes) {
    Ink ink = Ink::sheet(*this);
    // Copied, so the page's fields stay fixed while the painters below rebuild the row lists.
    const Page page = top();
    switch (page.tag) {
        case Page::Tag::Main:
            break;
        case Page::Tag::Themes:
            paint_themes(c, themes);
            break;
        case Page::Tag::ThemeEditor:
            // The editor paints nothing when c.theme indexes no theme.
            if (c.theme < themes.size()) paint_edit(themes[c.theme]);
            break;
        case Page::Tag::ColourSliders:
        case Page::Tag::PenColour:
            paint_sliders(page, c);
            break;
        case Page::Tag::Areas:
            paint_areas();
            break;
        case Page::Tag::AreaDetail:
            paint_area_detail(page.area);
            break;
        case Page::Tag::Updates:
            paint_updates();
            break;
    }
    // Issued after every page's content, covering the sheet's width and the frame's whole height.
    ink.rect(0, 0, sheet_width, static_cast<float>(height), detail::SHEET);
}

void Panel::paint_themes(const Controls& c, std::span<const tarnic_engine::theme::Theme> themes) {
    Ink ink = Ink::sheet(*this);
    const float u = unit, y0 = handle.y + handle.r + 1.7f * u;
    const Styles st(u);
    // Rebuilt on each paint: entry 0 is the header, which goes back, then one entry per theme,
    // then the edit row.
    theme_rows.clear();
    ink.left("\u2039  Themes", st.title, 0.9f * u, y0);
    theme_rows.push_back({y0, 0.8f * u});
    const float first = y0 + 1.92f * u, h = static_cast<float>(height);
    // The built-in themes and the editor's row run past the bottom of a landscape frame at the
    // usual pitch: the rows close up (to 1.1 u at the least) so that the last one, the only way
    // into the editor, stays on screen above the status line (or the measure strip).
    const float gaps = static_cast<float>(themes.size());
    const float room = page_bottom() - 1.5f * u - first;
    // Example with u 20, ten themes and room 200: ten rows at 32 need 320, room / 10 = 20 is below
    // 1.1 u, so the pitch is 22.
    const float pitch = gaps * 1.6f * u > room ? std::max(room / gaps, 1.1f * u) : 1.6f * u;
    // Capped at half the pitch so neighbouring bands never overlap.
    const float half = std::min(0.8f * u, pitch / 2);
    // Copies of themes can fill even that: the rows below the header then scroll, until the
    // editor's row stands where it would on a page that fits.
    theme_list.max_offset = gaps * 1.1f * u > room ? gaps * pitch - room : 0.0f;
    theme_list.offset = std::clamp(theme_list.offset, 0.0f, theme_list.max_offset);
    float y = first - theme_list.offset;
    // A row scrolled up into the header or down past the frame is not drawn, and its band hits
    // nothing (the rows keep their places in the list: the row after the header is theme 0).
    const auto row = [&](const std::string& label) {
        // A row is shown only when the top of its band lies below the header's band and above the
        // frame's bottom.
        const bool shown = y - half >= y0 + 0.8f * u && y - half < h;
        if (shown) ink.left(label, st.title, 0.9f * u, y);
        theme_rows.push_back({y, shown ? half : -1.0f});
        y += pitch;
    };
    for (std::size_t i = 0; i < themes.size(); ++i)
        row(platform::format("{}  {}", i == c.theme ? "\u25cf" : "\u25cb", themes[i].name));
    // Without a valid selected theme the row still appears, labelled just Edit.
    row(c.theme < themes.size() ? "\u270e  Edit " + themes[c.theme].name
                                : std::string("\u270e  Edit"));
}

void Panel::paint_edit(const tarnic_engine::theme::Theme& theme) {
    Ink ink = Ink::sheet(*this);
    const float u = unit, h = static_cast<float>(height);
    const float y0 = handle.y + handle.r + 1.7f * u;
    const float header = y0 + 1.15f * u;
    const Styles st(u);
    edit_rows.clear();
    ink.left("\u2039  " + theme.name, st.title, 0.9f * u, y0);
    // The first heading adds its own 0.3 u, so items start below the header's band, shifted up by
    // the scroll.
    float y = y0 + 1.495f * u - edit_list.offset;
    std::string_view last;
    for (const Field& item : Field::all()) {
        const auto field = static_cast<std::uint8_t>(item.kind);
        const std::string_view group = heading(field);
        if (group != last) {
            last = group;
            y += 0.3f * u;
            // A heading outside the visible band is skipped but still takes its space, so the rows
            // after it keep their places.
            if (header < y && y < h) ink.left(group, st.label, 0.9f * u, y);
            y += 0.9f * u;
        }
        // Items more than one row below the frame are not read or drawn; the loop ends there.
        if (y > h + 1.15f * u) break;
        const std::array<float, 4> v = theme.get(item);
        // Items scrolled into the header take their space but get neither ink nor a row.
        if (y > header) {
            if (detail::is_light(field) || field == 16) {
                // Shown as one number, 0.3·v0 + 0.6·v1 + 0.1·v2: values 1, 2, 3 read "1.8".
                ink.left(platform::format("{:.1f}", 0.3f * v[0] + 0.6f * v[1] + 0.1f * v[2]),
                         st.value, 0.9f * u, y);
                ink.left(item.name(), st.value, 3.5f * u, y);
            } else {
                // Field 9's swatch is a thin bar, at least 2 pixels tall; other fields use a
                // 0.6-unit block.
                const float sh = field == 9 ? std::max(0.16f * u, 2.0f) : 0.6f * u;
                ink.rect(std::trunc(0.9f * u), y - sh / 2, std::trunc(0.8f * u), sh,
                         detail::swatch(v[0], v[1], v[2]));
                // Field 0 shows its fourth value rounded to metres instead of its name.
                ink.left(field == 0 ? platform::format("{} m", std::lround(v[3])) : item.name(),
                         st.value, 2.0f * u, y);
            }
            // The row carries the field, its index and the current values, so input can open the
            // sliders where they stand.
            edit_rows.push_back({{y, 0.575f * u}, Row{Row::Kind::Item, field, item.index, v, {}}});
        }
        y += 1.15f * u;
    }
    struct Button {
        std::string_view label;
        ThemeEdit::Tag edit;
        bool shown;
    };
    const bool builtin = theme.is_builtin();
    // Clear light shows only when the theme has a light; Reset only for an edited built-in theme;
    // Delete only for themes that are not built in.
    const Button buttons[] = {
        {"\u29c9  Duplicate", ThemeEdit::Tag::Duplicate, true},
        {"\u25cb  Capture light", ThemeEdit::Tag::CaptureLight, true},
        {"\u2715  Clear light", ThemeEdit::Tag::ClearLight, theme.light.has_value()},
        {"\u21ba  Reset to shipped", ThemeEdit::Tag::ResetToShipped, builtin && theme.edited},
        {"\u2715  Delete", ThemeEdit::Tag::Delete, !builtin},
    };
    y += 0.6f * u;
    for (const Button& b : buttons) {
        if (!b.shown) continue;
        // Buttons get the same one-row slack past the frame as items, and take their space even
        // when hidden.
        if (header < y && y < h + 1.15f * u) {
            ink.left(b.label, {0.9f * u, detail::PRIMARY}, 0.9f * u, y);
            Row row{Row::Kind::Button};
            row.edit.tag = b.edit;
            edit_rows.push_back({{y, 0.575f * u}, row});
        }
        y += 1.38f * u;
    }
    // y is measured at the current scroll, so adding the offset back gives the content's end
    // unscrolled, plus a unit of margin, against page_bottom.
    edit_list.max_offset = std::max(y + u + edit_list.offset - page_bottom(), 0.0f);
}

void Panel::paint_sliders(const Page& page, const Controls& c) {
    Ink ink = Ink::sheet(*this);
    const float u = unit, W = sheet_width;
    const float y0 = handle.y + handle.r + 1.7f * u;
    const Styles st(u);
    const bool pen = page.tag == Page::Tag::PenColour;
    // The pen page uses 255, a number no field check below matches, so it gets the RGBA labels and
    // its values come from c.pen instead.
    const std::uint8_t field = pen ? 255 : page.field;
    ink.left(pen ? std::string("\u2039  Pen colour") : "\u2039  " + field_name(field, page.sub),
             st.title, 0.9f * u, y0);
    const float preview_top = y0 + 1.6f * u;
    std::optional<std::uint32_t> preview;
    // Field 16, the label look, is the only case without a preview.
    if (pen)
        preview = detail::pen_swatch(c.pen);
    else if (detail::is_light(field))
        preview = light_preview(values);
    else if (field != 16)
        preview = detail::swatch(values[0], values[1], values[2]);
    constexpr std::array<std::string_view, 4> RGBA{"R", "G", "B", "A"};
    constexpr std::array<std::string_view, 4> LOOK{"Size", "Glow", "Smoothing", "Spacing"};
    constexpr std::array<std::string_view, 4> STOP{"R", "G", "B", "metres"};
    // Field 16 takes the look names, field 0 ends in metres, and everything else is RGBA.
    const auto& labels = field == 16 ? LOOK : field == 0 ? STOP : RGBA;
    float y = preview_top + 2.4f * u;
    for (std::size_t k = 0; k < sliders.size(); ++k) {
        ink.left(labels[k], {0.72f * u, detail::LABEL}, 0.9f * u, y);
        // Pen values are read from the live c.pen bytes, not from values.
        const std::string value = pen ? platform::format("{}", c.pen >> (8 * k) & 0xFF)
                                      : slider_text(field, k, values[k]);
        ink.left(value, {0.8f * u, detail::VALUE}, 5.4f * u, y);
        auto& s = sliders[k];
        // Each slider spans the sheet between 0.9-unit margins, centred under its label's line.
        s.cx = 0.9f * u + (W - 1.8f * u) / 2;
        s.cy = y + 0.9f * u;
        s.width = W - 1.8f * u;
        s.height = 1.1f * u;
        s.drawn.reset();
        s.render_content_into(ink.canvas, {}, s.id);
        y += 2.6f * u;
    }
    // The preview is drawn last, in the gap left between the title and the first slider.
    if (preview) ink.rect(0.9f * u, preview_top, W - 1.8f * u, 1.6f * u, *preview);
}

void Panel::paint_areas() {
    Ink ink = Ink::sheet(*this);
    const float u = unit;
    const float y0 = handle.y + handle.r + 1.7f * u;
    const Styles st(u);
    area_rows.clear();
    ink.left("\u2039  Areas", st.title, 0.9f * u, y0);
    area_rows.push_back({{y0, 0.8f * u}, {AreaRow::Kind::Back}});
    const float y1 = y0 + 1.92f * u;
    // Dimmed while there is no selection to save.
    ink.left("+  Save selection", areas.has_selection ? st.title : st.dim, 0.9f * u, y1);
    area_rows.push_back({{y1, 0.8f * u}, {AreaRow::Kind::SaveSelection}});
    // Saved areas past the frame's bottom (or behind the measure strip) could be neither
    // opened, downloaded, shared nor deleted: the list below the two fixed rows scrolls until its
    // last row lies a unit above the bottom; one that fits does not move.
    const float first = y1 + 1.92f * u, h = static_cast<float>(height);
    const float count = static_cast<float>(areas.rows.size());
    // Example with u 20 and three areas: first + 2 × 48 + 32 is the bottom of the last name.
    const float last_bottom = first + 2.4f * u * (count - 1) + 1.6f * u;
    // An empty list never scrolls; otherwise the bottom line is kept a unit above page_bottom.
    area_list.max_offset = areas.rows.empty() ? 0 : std::max(last_bottom + u - page_bottom(), 0.0f);
    area_list.offset = std::clamp(area_list.offset, 0.0f, area_list.max_offset);
    for (std::size_t i = 0; i < areas.rows.size(); ++i) {
        const auto& a = areas.rows[i];
        const float yi = first + 2.4f * u * static_cast<float>(i) - area_list.offset;
        if (yi - 2 * u > h) break;  // the rest lies below the frame
        // A row scrolled up into the fixed rows is neither drawn nor given a row.
        if (yi - 0.8f * u < y1 + 0.8f * u) continue;
        ink.left(a.name, st.title, 0.9f * u, yi);
        std::string second = "not downloaded";
        // Percent by integer division, done × 100 / total; a total of 0 falls through to the
        // fetched or not-downloaded text.
        if (a.progress && a.progress->total != 0)
            second =
                platform::format("downloading  {}%", a.progress->done * 100 / a.progress->total);
        else if (a.fetched)
            second = detail::size_text(a.bytes) + " on this device";
        ink.left(second, st.small, 1.3f * u, yi + 0.95f * u);
        // The band sits 0.4 u below the name with half height 1.2 u, covering both of its lines.
        area_rows.push_back({{yi + 0.4f * u, 1.2f * u}, {AreaRow::Kind::Area, i}});
    }
}

void Panel::paint_area_detail(std::uint64_t index) {
    Ink ink = Ink::sheet(*this);
    const float u = unit, W = sheet_width;
    const float y0 = handle.y + handle.r + 1.7f * u;
    const Styles st(u);
    area_rows.clear();
    // index must lie within areas.rows.
    const auto& a = areas.rows[index];
    const std::uint8_t level =
        static_cast<std::uint8_t>(std::isnan(values[0]) ? 0 : std::clamp(values[0], 0.0f, 255.0f));
    ink.left("\u2039  " + a.name, st.title, 0.9f * u, y0);
    area_rows.push_back({{y0, 0.8f * u}, {AreaRow::Kind::Back}});
    const float y = y0 + 2.24f * u;
    ink.left("Detail", {0.72f * u, detail::LABEL}, 0.9f * u, y);
    ink.left(texel_text(level), st.value, 4.1f * u, y);
    if (!sliders.empty()) {
        auto& s = sliders[0];
        s.cx = 0.9f * u + (W - 1.8f * u) / 2;
        s.cy = y + 0.9f * u;
        s.width = W - 1.8f * u;
        s.height = 1.1f * u;
        s.drawn.reset();
        s.render_content_into(ink.canvas, {}, s.id);
    }
    const float l1 = y + 0.9f * u + 1.6f * u, l2 = l1 + 0.9f * u;
    const bool downloading = a.progress.has_value();
    if (downloading) {
        ink.left(platform::format("{} of {} cells", a.progress->done, a.progress->total), st.value,
                 0.9f * u, l1);
        ink.left(detail::size_text(a.progress->bytes) + " so far", st.value, 0.9f * u, l2);
        const float bh = std::max(0.28f * u, 3.0f), by = l2 + 0.9f * u - bh / 2;
        // Divided in double; a total of 0 leaves the bar empty.
        const float part = a.progress->total == 0
                               ? 0.0f
                               : static_cast<float>(static_cast<double>(a.progress->done) /
                                                    static_cast<double>(a.progress->total));
        ink.rect(0.9f * u, by, std::clamp(part, 0.0f, 1.0f) * (W - 1.8f * u), bh, detail::BUDGET);
        // The fill is issued first, then the full-width track.
        ink.rect(0.9f * u, by, W - 1.8f * u, bh, detail::TRACK);
    } else {
        ink.left(platform::format("{} cells  \u00b7  depth {}", a.estimate.first, level), st.value,
                 0.9f * u, l1);
        ink.left(a.fetched ? detail::size_text(a.bytes) + " on this device"
                           : "about " + detail::size_text(a.estimate.second),
                 st.value, 0.9f * u, l2);
    }
    struct Button {
        std::string_view label;
        AreaRow::Kind kind;
    };
    // The first button follows the area's state: cancel while downloading, download again once
    // fetched, otherwise download.
    const Button first = downloading ? Button{"\u25a0  Cancel", AreaRow::Kind::Cancel}
                         : a.fetched ? Button{"Download again", AreaRow::Kind::DownloadAgain}
                                     : Button{"Download", AreaRow::Kind::Download};
    // Buttons start lower while the progress bar takes its line.
    float by = l2 + (downloading ? 2.76f : 1.86f) * u;
    for (const Button& b : {first, Button{"\u203a  Share", AreaRow::Kind::Share},
                            Button{"\u25cb  Show selection", AreaRow::Kind::ShowSelection},
                            Button{"\u2715  Delete", AreaRow::Kind::Delete}}) {
        ink.left(b.label, st.title, 0.9f * u, by);
        // Each button row carries the area's index, so input knows which area it acts on.
        area_rows.push_back({{by, 0.8f * u}, {b.kind, index}});
        by += 1.6f * u;
    }
}

void Panel::paint_updates() {
    Ink ink = Ink::sheet(*this);
    const float u = unit, W = sheet_width;
    const float y0 = handle.y + handle.r + 1.7f * u;
    const Styles st(u);
    update_rows.clear();
    ink.left("\u2039  Updates", st.title, 0.9f * u, y0);
    update_rows.push_back({{y0, 0.8f * u}, {UpdateRow::Kind::Back}});
    ink.left("This build  " + updates.version, st.small, 0.9f * u, y0 + 1.76f * u);
    const float y2 = y0 + 3.52f * u;
    // Channel number 0 is the release channel and 1 the dev channel; the row records it for Get.
    const auto channel = [&](const UpdateChannel& ch, float y, std::uint64_t number) {
        ink.left(ch.title, ch.actionable ? st.title : st.dim, 0.9f * u, y);
        ink.left(ch.line, st.small, 1.3f * u, y + 0.95f * u);
        update_rows.push_back({{y + 0.4f * u, 1.2f * u}, {UpdateRow::Kind::Get, number}});
    };
    channel(updates.release_channel, y2, 0);
    const float y3 = y2 + 2.4f * u;
    channel(updates.dev_channel, y3, 1);
    float y4 = y3 + 2.4f * u;
    // A failure's reason runs long: it is wrapped to the sheet at its size rather than shrunk
    // on one line and cut off where it is explained.
    const std::vector<std::string> status = ink.wrap(updates.status, st.small, W - 1.8f * u);
    for (std::size_t i = 0; i < status.size(); ++i) {
        ink.left(status[i], st.small, 0.9f * u, y4);
        // Wrapped lines sit 0.95 u apart, with 1.28 u after the last one before what follows.
        y4 += i + 1 < status.size() ? 0.95f * u : 1.28f * u;
    }
    if (updates.progress) {
        // NaN progress draws an empty bar; other values are held to 0..1.
        const float p =
            std::isnan(*updates.progress) ? 0 : std::clamp(*updates.progress, 0.0f, 1.0f);
        ink.rect(0.9f * u, y4, p * (W - 1.8f * u), 0.35f * u, detail::PROGRESS);
        ink.rect(0.9f * u, y4, W - 1.8f * u, 0.35f * u, detail::TRACK);
        y4 += 1.28f * u;
    }
    const float y5 = y4 + 0.64f * u;
    ink.left(platform::format("{}  Automatic updates", updates.automatic ? "\u2611" : "\u2610"),
             st.title, 0.9f * u, y5);
    ink.left("release builds, on Wi-Fi", st.small, 1.3f * u, y5 + 0.95f * u);
    // The automatic-updates row is always the last entry in update_rows.
    update_rows.push_back({{y5, 0.8f * u}, {UpdateRow::Kind::Automatic}});
}

}  // namespace tarnic_panel
