/*
 * Turns a tarnic_panel Panel and its Controls into the text the headless tools print, and maps
 * names and page lists to row indices and row positions. row_index searches the main list by label
 * or by the name in ROW_NAMES. page_rows reads the y of each row band on whichever page is on top.
 * print_pages and print_controls build the text that is printed.
 */
#include "tools/tarnic-headless/panel_text.hpp"

#include <vector>

#include "platform/core/format.hpp"

namespace tarnic_headless {

using namespace tarnic_panel;

// The loop never stops early, so if several rows match, the last match wins; a row matches by its
// label or by the ROW_NAMES entry at its layer's value.
std::optional<std::size_t> row_index(std::string_view name) {
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < ROW_COUNT; ++i)
        if (ROWS[i].label == name || ROW_NAMES[static_cast<std::size_t>(ROWS[i].layer)] == name)
            index = i;
    return index;
}

std::vector<float> page_rows(const Panel& panel) {
    std::vector<float> ys;
    const auto take = [&](const auto& rows) {
        for (const auto& r : rows)
            ys.push_back(r.band.y);
    };
    // Themes keeps plain Bands, while the other lists keep rows that carry a band; any page not
    // named here gives an empty list.
    switch (panel.top().tag) {
        case Page::Tag::Themes:
            for (const Band& b : panel.theme_rows)
                ys.push_back(b.y);
            break;
        case Page::Tag::ThemeEditor:
            take(panel.edit_rows);
            break;
        case Page::Tag::Areas:
        case Page::Tag::AreaDetail:
            take(panel.area_rows);
            break;
        case Page::Tag::Updates:
            take(panel.update_rows);
            break;
        default:
            break;
    }
    return ys;
}

std::string print_pages(const Panel& panel) {
    std::string out = platform::format("open {}\npages", panel.open ? 1 : 0);
    for (const Page& page : panel.pages) {
        out += ' ';
        // PAGE_NAMES is indexed by the tag's value, so its order must follow Page::Tag.
        out += PAGE_NAMES[static_cast<std::size_t>(page.tag)];
        if (page.tag == Page::Tag::ColourSliders)
            out += platform::format("({},{})", page.field, page.sub);
        if (page.tag == Page::Tag::AreaDetail) out += platform::format("({})", page.area);
    }
    return out + "\n";
}

std::string print_controls(const Controls& c) {
    // Each flag prints as 1 or 0, and the pen prints as eight hexadecimal digits, for example pen
    // 0x0000ff80.
    return platform::format(
        "cache_budget {}\ntheme {}\npen 0x{:08x}\ntool {}\ntravel {}\nreal_sun {}\nreal_light "
        "{}\nfollow_heading {}\nmeasure_from_me {}\nlinear_off {}\nrecord_track {}\nclear_ink "
        "{}\nclear_selection {}\n",
        c.cache_budget, c.theme, c.pen, c.tool, c.travel, c.real_sun ? 1 : 0, c.real_light ? 1 : 0,
        c.follow_heading ? 1 : 0, c.measure_from_me ? 1 : 0, c.linear_off ? 1 : 0,
        c.record_track ? 1 : 0, c.clear_ink ? 1 : 0, c.clear_selection ? 1 : 0);
}

}  // namespace tarnic_headless
