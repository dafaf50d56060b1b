/*
 * Turns the panel's pointer input into page changes, switch changes and queued acts. `tap` routes
 * a press, in order, to the measure strip's close button, the handle and then the top page. `drag`
 * feeds the list being scrolled, the active slider or the cache slider. `release` finishes what a
 * press began. On scrolling lists a row acts only at release, and only when the press did not
 * become a scroll. Work for outside the panel goes onto theme_edits, area_acts and update_acts,
 * while switches, pen, theme and budget are written straight into Controls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "tarnic-panel/panel.hpp"

namespace tarnic_panel {

namespace {

// Motion within this many pixels (summed over both axes) of the last point is not yet a scroll.
constexpr float SLOP = 12;

// Compares squared distances with the squared scaled radius, so no square root is taken. With
// factor 1.3, a circle of radius 10 answers out to 13 pixels from its centre.
bool within(Circle c, float x, float y, float factor) {
    const float dx = x - c.x, dy = y - c.y;
    const float r = factor * c.r;
    return dx * dx + dy * dy <= r * r;
}

// Returns the first row in list order whose band takes y. Returns null when none does, which
// includes an empty list.
template <typename T>
const T* hit_row(const std::vector<ListRow<T>>& rows, float y) {
    for (const auto& row : rows)
        if (row.band.hit(y)) return &row.what;
    return nullptr;
}

// Maps a slider position in 0..1 to a detail level in 8..14: clamp, times 6, plus 8, rounded. For
// example, 0.5 gives 3 + 8 = 11, and 0.6 gives 11.6, which rounds to 12.
std::uint8_t detail_level(float value) {
    const float level = std::round(std::clamp(value, 0.0f, 1.0f) * 6 + 8);
    return static_cast<std::uint8_t>(std::clamp(level, 0.0f, 255.0f));
}

}  // namespace

// A state above 1 refuses the motion, so the caller can try other targets. While state is 0, a
// move within SLOP of the last point only moves that point, so six 5-pixel steps never add up to a
// scroll. The first larger move, and every move after it, shifts the offset by the vertical
// change, kept within 0..max_offset. For example, a press at y 100 then a move to 87 gives 13 >
// 12, so the offset becomes 13.
bool Scroll::follow(float x, float y) {
    if (state > 1) return false;
    if (state == 0 && std::abs(x - press.x) + std::abs(y - press.y) <= SLOP) {
        press = {x, y};
        return true;
    }
    offset = std::clamp(offset - (y - press.y), 0.0f, max_offset);
    press = {x, y};
    state = 1;
    return true;
}

// A slider is hit when y is within its height of the slider's centre line and x lies within its
// span widened by one unit at each end. Returns the first such index.
std::optional<std::size_t> Panel::hit_slider(float x, float y) const {
    for (std::size_t k = 0; k < sliders.size(); ++k) {
        const auto& s = sliders[k];
        const float left = s.cx - s.width / 2, right = s.cx + s.width / 2;
        if (std::abs(y - s.cy) <= s.height && left - unit <= x && x <= right + unit) return k;
    }
    return std::nullopt;
}

// Starts a cache-slider drag only with the sheet open, within 1.1 units of the slider's line and
// one unit of its ends. The negated comparisons also turn away NaN coordinates. The budget is
// written at once, so a tap alone sets it.
bool Panel::slider_press(float x, float y, Controls& c) {
    const float u = unit;
    if (!open || !(std::abs(y - cache_slider.y) <= 1.1f * u) || !(cache_slider.left - u <= x) ||
        !(x <= cache_slider.left + cache_slider.width + u))
        return false;
    cache_drag = true;
    slider_set(x, c);
    return true;
}

// Maps x linearly from the left end (MIN_CACHE_BUDGET) to the right end (cache_max). A width under
// 1 counts as 1, and a cache_max at or below the minimum still gives a range of 1. With cache_max
// at 4 GiB, the middle gives the minimum plus half the difference.
void Panel::slider_set(float x, Controls& c) {
    const double t = std::clamp(
        static_cast<double>((x - cache_slider.left) / std::max(cache_slider.width, 1.0f)), 0.0,
        1.0);
    const double range =
        static_cast<double>(std::max(cache_max, MIN_CACHE_BUDGET + 1) - MIN_CACHE_BUDGET);
    const double budget = static_cast<double>(MIN_CACHE_BUDGET) + t * range;
    // 2^64 itself is past the largest 64-bit value; NaN (no position) keeps the smallest.
    constexpr double LIMIT = 18446744073709551616.0;
    c.cache_budget = budget >= LIMIT ? std::numeric_limits<std::uint64_t>::max()
                     : budget >= 0   ? static_cast<std::uint64_t>(budget)
                                     : MIN_CACHE_BUDGET;
}

// Lays out first so hit tests use this frame's geometry. Returns whether the panel took the press;
// the LayerMask is not used on this path.
bool Panel::tap(std::uint64_t w, std::uint64_t h, LayerMask&, Controls& c,
                std::span<const tarnic_engine::theme::Theme> themes, float x, float y) {
    layout(w, h);
    // The strip's close button comes first and answers even while the sheet is closed. The handle
    // comes next and toggles the sheet.
    if (strip_close && within(*strip_close, x, y, 1.4f)) {
        close_measure = true;
        return true;
    }
    if (within(handle, x, y, 1.3f)) {
        open = !open;
        return true;
    }
    // `!(x < sheet_width)` refuses the sheet's edge itself and NaN.
    if (!open || !(x < sheet_width)) return false;
    // What the strip covers can be neither seen nor meant: taken, and nothing acts.
    if (strip_top && y >= *strip_top) return true;
    tap_page(x, y, c, themes);
    return true;
}

void Panel::tap_page(float x, float y, Controls& c,
                     std::span<const tarnic_engine::theme::Theme> themes) {
    const Page page = top();
    switch (page.tag) {
        case Page::Tag::Main:
            // Inside the band the list starts, and release_main later decides which row was meant.
            // Outside it, only the cache slider can take the press.
            if (list_top <= y && y < list_bottom) {
                list.start(x, y);
            } else {
                slider_press(x, y, c);
            }
            return;
        case Page::Tag::Themes:
            // The header row acts at the press even when the rows scroll. When they don't scroll,
            // every row acts at the press, through the loop below.
            if (const bool header = !theme_rows.empty() && theme_rows[0].hit(y);
                theme_list.max_offset > 0 && !header) {
                // The rows scroll: the press may start a drag, so the row acts at the release.
                theme_list.start(x, y);
                // Kept so the release checks the row against the theme count seen at the press.
                pressed_theme_count = themes.size();
                return;
            }
            for (std::size_t j = 0; j < theme_rows.size(); ++j)
                if (theme_rows[j].hit(y)) {
                    act_on_theme_row(j, c, themes.size());
                    return;
                }
            return;
        case Page::Tag::ThemeEditor: {
            // The hit row is copied for release_editor. edit_list starts either way, so the press
            // may still become a scroll.
            const Row* row = hit_row(edit_rows, y);
            edit_hit = row ? std::optional<Row>(*row) : std::nullopt;
            edit_list.start(x, y);
            return;
        }
        case Page::Tag::ColourSliders:
            // The slider jumps to the press and becomes active for drag. Each change queues the
            // field's four values, with this slider's value passed through slider_val.
            if (const auto k = hit_slider(x, y)) {
                sliders[*k].set_value_from_x(x);
                active = k;
                values[*k] = slider_val(page.field, *k, sliders[*k].value);
                theme_edits.push_back({ThemeEdit::Tag::SetField, page.field, page.sub, values});
            }
            return;
        case Page::Tag::PenColour:
            if (const auto k = hit_slider(x, y)) {
                sliders[*k].set_value_from_x(x);
                active = k;
                // Slider k owns byte k of the pen, counted from the low byte. For example, k = 3
                // shifts by 24, so 0xFF102030 with the slider at 0 becomes 0x00102030.
                values[*k] = std::round(255 * sliders[*k].value);
                const auto byte = static_cast<std::uint32_t>(std::clamp(values[*k], 0.0f, 255.0f));
                const unsigned shift = 8 * static_cast<unsigned>(*k);
                c.pen = (c.pen & ~(0xFFu << shift)) | byte << shift;
            }
            return;
        case Page::Tag::Areas:
            // Back and SaveSelection act at the press, whether or not the list scrolls.
            // SaveSelection queues nothing without a selection.
            if (const AreaRow* row = hit_row(area_rows, y)) {
                if (row->kind == AreaRow::Kind::Back) {
                    pop();
                    return;
                }
                if (row->kind == AreaRow::Kind::SaveSelection) {
                    if (areas.has_selection) area_acts.push_back({AreaAct::Tag::SaveSelection});
                    return;
                }
            }
            if (area_list.max_offset > 0) {
                // The list scrolls: the press may start a drag, so the row opens at the release.
                area_list.start(x, y);
            } else if (const AreaRow* row = hit_row(area_rows, y);
                       row != nullptr && row->kind == AreaRow::Kind::Area) {
                open_area(row->index);
            }
            return;
        case Page::Tag::AreaDetail:
            tap_area_detail(x, y, page.area);
            return;
        case Page::Tag::Updates:
            // Get queues only for an actionable channel (0 is the release channel, any other is
            // dev). The remaining kind flips automatic updates and queues the new setting.
            if (const UpdateRow* row = hit_row(update_rows, y)) {
                if (row->kind == UpdateRow::Kind::Back) {
                    pop();
                } else if (row->kind == UpdateRow::Kind::Get) {
                    const auto& channel =
                        row->channel == 0 ? updates.release_channel : updates.dev_channel;
                    if (channel.actionable)
                        update_acts.push_back({UpdateAct::Tag::Get, false, row->channel});
                } else {
                    updates.automatic = !updates.automatic;
                    update_acts.push_back({UpdateAct::Tag::Automatic, updates.automatic, 0});
                }
            }
            return;
    }
}

// Row 0 is Back, the last row opens the editor with its list at the top, and each row between
// stands for theme j − 1. Returns true only when a theme is chosen. With 3 themes and 5 rows, row
// 2 picks theme 1 and row 4 opens the editor.
bool Panel::act_on_theme_row(std::size_t j, Controls& c, std::size_t theme_count) {
    if (j == 0) {
        pop();
    } else if (j + 1 == theme_rows.size()) {
        pages.push_back(Page{Page::Tag::ThemeEditor});
        edit_list.offset = 0;
    } else if (j - 1 < theme_count) {
        // Rows were painted from an earlier list: an index past today's is no theme.
        c.theme = j - 1;
        return true;
    }
    return false;
}

// An index past the known rows opens the slider at depth 14.
void Panel::open_area(std::uint64_t index) {
    pages.push_back(Page{Page::Tag::AreaDetail, 0, 0, index});
    open_area_slider(index < areas.rows.size() ? areas.rows[index].depth : 14);
}

// The detail slider (index 0) is tried before the rows. A press on it queues SetDetail even when
// the level is unchanged, unlike drag.
void Panel::tap_area_detail(float x, float y, std::uint64_t index) {
    if (!sliders.empty() && hit_slider(x, y) == 0) {
        sliders[0].set_value_from_x(x);
        active = 0;
        const std::uint8_t level = detail_level(sliders[0].value);
        values[0] = level;
        area_acts.push_back({AreaAct::Tag::SetDetail, level, index});
        return;
    }
    const AreaRow* row = hit_row(area_rows, y);
    if (row == nullptr) return;
    using K = AreaRow::Kind;
    const auto act = [&](AreaAct::Tag tag) { area_acts.push_back({tag, 0, index}); };
    switch (row->kind) {
        case K::Back:
            pop();
            return;
        case K::Download:
            act(AreaAct::Tag::Download);
            return;
        case K::Cancel:
            act(AreaAct::Tag::Cancel);
            return;
        case K::DownloadAgain:
            act(AreaAct::Tag::DownloadAgain);
            return;
        case K::Share:
            act(AreaAct::Tag::Share);
            return;
        case K::ShowSelection:
            act(AreaAct::Tag::ShowSelection);
            return;
        // Delete queues its act and also leaves the detail page at once.
        case K::Delete:
            act(AreaAct::Tag::Delete);
            pop();
            return;
        case K::SaveSelection:
        case K::Area:
            return;
    }
}

// A scrolling list of the top page that follows the motion takes it first. Only then do sliders
// and the cache slider get the motion.
bool Panel::drag(float x, float y, Controls& c) {
    const Page page = top();
    if (page.tag == Page::Tag::Main && list.follow(x, y)) return true;
    if (page.tag == Page::Tag::ThemeEditor && edit_list.follow(x, y)) return true;
    if (page.tag == Page::Tag::Areas && area_list.follow(x, y)) return true;
    if (page.tag == Page::Tag::Themes && theme_list.follow(x, y)) return true;
    // `active` may name an index past the current sliders. The colour page then still takes the
    // motion but changes nothing.
    const bool have_active = active && *active < sliders.size();
    if (page.tag == Page::Tag::ColourSliders && active) {
        if (have_active) {
            const std::size_t k = *active;
            sliders[k].set_value_from_x(x);
            values[k] = slider_val(page.field, k, sliders[k].value);
            theme_edits.push_back({ThemeEdit::Tag::SetField, page.field, page.sub, values});
        }
        return true;
    }
    // SetDetail is queued only when the level changes, so a drag queues one act per level it
    // crosses.
    if (page.tag == Page::Tag::AreaDetail && active == 0 && !sliders.empty()) {
        sliders[0].set_value_from_x(x);
        const std::uint8_t level = detail_level(sliders[0].value);
        if (static_cast<float>(level) != values[0]) {
            values[0] = level;
            area_acts.push_back({AreaAct::Tag::SetDetail, level, page.area});
        }
        return true;
    }
    if (page.tag == Page::Tag::PenColour && have_active) {
        const std::size_t k = *active;
        sliders[k].set_value_from_x(x);
        values[k] = std::round(255 * sliders[k].value);
        const auto byte = static_cast<std::uint32_t>(std::clamp(values[k], 0.0f, 255.0f));
        const unsigned shift = 8 * static_cast<unsigned>(k);
        c.pen = (c.pen & ~(0xFFu << shift)) | byte << shift;
        return true;
    }
    // The cache slider follows only after slider_press set cache_drag; release clears it.
    if (cache_drag) {
        slider_set(x, c);
        return true;
    }
    return false;
}

// Works from list.press, the last point the list recorded. The themes row pushes its page.
// Updates, Areas and PenColour rows open pages and return false, since no switch changed; Updates
// also queues a Check. Any other row toggles its layer unless disabled, refreshes its box and
// returns true.
bool Panel::release_main(LayerMask& mask, Controls& c) {
    const Point at = list.press;
    if (!(list_top <= at.y && at.y < list_bottom)) return false;
    if (at.x >= theme_row.left && std::abs(at.y - theme_row.y) <= theme_row.half &&
        at.x < sheet_width) {
        pages.push_back(Page{Page::Tag::Themes});
        theme_list.offset = 0;
        return false;
    }
    for (std::size_t i = 0; i < ROW_COUNT; ++i) {
        auto& box = rows[i];
        const float left = box.cx - box.width / 2, top_y = box.cy - box.height / 2;
        if (!(left <= at.x && at.x < left + box.width && top_y <= at.y &&
              at.y < top_y + box.height))
            continue;
        const Layer layer = ROWS[i].layer;
        switch (layer) {
            case Layer::Updates:
                pages.push_back(Page{Page::Tag::Updates});
                update_acts.push_back({UpdateAct::Tag::Check});
                return false;
            case Layer::Areas:
                pages.push_back(Page{Page::Tag::Areas});
                area_list.offset = 0;
                return false;
            case Layer::PenColour:
                open_pen(c.pen);
                return false;
            default:
                break;
        }
        // A disabled row takes the press but leaves mask, Controls and the box as they were.
        if (disabled(mask, c, layer)) return false;
        set(mask, c, layer, !get(mask, c, layer));
        box.checked = get(mask, c, layer);
        return true;
    }
    return false;
}

// Needs edit_hit to be set. A button queues its edit, and Delete also leaves the editor. Any other
// row opens its field's page with the row's values.
void Panel::release_editor() {
    const Row row = *edit_hit;
    if (row.kind == Row::Kind::Button) {
        theme_edits.push_back(row.edit);
        if (row.edit.tag == ThemeEdit::Tag::Delete) pop();
    } else {
        open_field(row.field, row.sub, row.values);
    }
}

// Clears both slider drags first, so a later drag moves nothing. Each branch runs only when its
// list's end() reports true, and it checks the top page because an earlier branch may have pushed
// one. Returns true only when a switch or a theme changed.
bool Panel::release(LayerMask& mask, Controls& c) {
    cache_drag = false;
    active.reset();
    bool switched = false;
    if (list.end() && top().tag == Page::Tag::Main) switched = release_main(mask, c);
    if (edit_list.end() && edit_hit) release_editor();
    if (area_list.end() && top().tag == Page::Tag::Areas) {
        const AreaRow* row = hit_row(area_rows, area_list.press.y);
        if (row != nullptr && row->kind == AreaRow::Kind::Area) open_area(row->index);
    }
    if (theme_list.end() && top().tag == Page::Tag::Themes) {
        // The theme chosen here reaches the map only through a release that reports a change.
        for (std::size_t j = 0; j < theme_rows.size(); ++j)
            if (theme_rows[j].hit(theme_list.press.y)) {
                switched = act_on_theme_row(j, c, pressed_theme_count) || switched;
                break;
            }
    }
    return switched;
}

// Pops a page, or closes the sheet on the last one. Every list gets state 2, which follow refuses,
// so a drag already under way stops scrolling.
bool Panel::back() {
    if (!open) return false;
    if (pages.size() > 1)
        pop();
    else
        open = false;
    for (Scroll* s : {&list, &edit_list, &area_list, &theme_list})
        s->state = 2;
    return true;
}

}  // namespace tarnic_panel
