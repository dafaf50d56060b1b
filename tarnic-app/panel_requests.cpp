// What the panel asks of the application: its view settings carried into the map, and its
// queued requests for themes, areas and updates carried out in the order they were made.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/core/format.hpp"
#include "tarnic-app/dir_stores.hpp"
#include "tarnic-app/tarnic_app.hpp"

namespace tarnic_app {

using tarnic_panel::AreaAct;
using tarnic_panel::ThemeEdit;

// Packs the pen with red in the lowest byte and alpha in the highest. r=0xE6, g=0x28, b=0x28,
// a=0xFF gives 0xFF2828E6.
std::uint32_t pen_word(const tarnic_engine::ink::Pen& pen) {
    return std::uint32_t{pen.r} | std::uint32_t{pen.g} << 8 | std::uint32_t{pen.b} << 16 |
           std::uint32_t{pen.a} << 24;
}

// The reverse of pen_word. Each cast keeps the low 8 bits of the shifted word, so
// set_pen_word(pen, pen_word(pen)) leaves the pen as it was.
void set_pen_word(tarnic_engine::ink::Pen& pen, std::uint32_t word) {
    pen.r = static_cast<std::uint8_t>(word);
    pen.g = static_cast<std::uint8_t>(word >> 8);
    pen.b = static_cast<std::uint8_t>(word >> 16);
    pen.a = static_cast<std::uint8_t>(word >> 24);
}

// Takes a snapshot of the map's settings for the panel to edit. apply_controls carries the edited
// copy back.
tarnic_panel::Controls panel_controls(const tarnic_engine::MapCore& map,
                                      std::uint64_t cache_budget) {
    tarnic_panel::Controls c;
    c.cache_budget = cache_budget;
    c.theme = map.theme_index;
    c.pen = pen_word(map.pen);
    c.tool = map.tool;
    // The panel counts travel modes from 1 (car); the map from 0, with NO_TRAVEL for none. The
    // map has no linear-highlight switch: it stays off.
    c.travel = map.travel == tarnic_engine::route::NO_TRAVEL
                   ? 0
                   : static_cast<std::uint8_t>(map.travel + 1);
    c.real_sun = map.real_sun;
    c.real_light = map.real_light;
    c.follow_heading = map.follow_heading;
    c.measure_from_me = map.measure_from_gps;
    return c;
}

void TarnicApp::clear_measure() {
    map.clear_measure();
}

// The queues are handled in a fixed order: theme edits, then area requests, then update requests.
void TarnicApp::drain_requests() {
    apply_theme_edits();
    apply_area_acts();
    apply_update_acts();
}

// Each setting is compared with the map and set only when it differs, since some setters also drop
// state, such as the shown route or a stroke in progress.
void TarnicApp::apply_controls(const tarnic_panel::Controls& c,
                               const tarnic_engine::raster::LayerMask& mask) {
    cache_budget = c.cache_budget;
    drain_requests();
    // A theme index past the list is ignored.
    if (c.theme != map.theme_index && c.theme < map.themes.size())
        map.set_theme(static_cast<std::size_t>(c.theme));
    if (panel.close_measure) {
        panel.close_measure = false;
        clear_measure();
    }
    map.set_layers(mask);
    if (c.real_sun != map.real_sun) {
        map.real_sun = c.real_sun;
        // A change of sun mode resets sun_real to NaN, empties light_key and marks the map dirty.
        map.sun_real = {NAN, NAN};
        map.light_key = {};
        map.dirty = true;
    }
    if (c.real_light != map.real_light) map.set_real_light(c.real_light);
    if (c.follow_heading != map.follow_heading) map.set_follow_heading(c.follow_heading);
    if (c.measure_from_me != map.measure_from_gps) {
        map.measure_from_gps = c.measure_from_me;
        // A measurement keeps from_position only when the switch is on and a GPS fix exists.
        if (map.measure) map.measure->from_position = c.measure_from_me && map.gps.has_value();
        map.dirty = true;
    }
    // The travel mode is set only when it changed: setting it drops the shown route.
    const std::uint8_t travel = c.travel >= 1 && c.travel <= 3
                                    ? static_cast<std::uint8_t>(c.travel - 1)
                                    : tarnic_engine::route::NO_TRAVEL;
    if (travel != map.travel) map.set_travel(travel);
    // Any tool other than 1 or 2, such as 7, becomes 0.
    const std::uint8_t tool = c.tool == 1 ? 1 : c.tool == 2 ? 2 : 0;
    // Setting a tool undoes a stroke in progress: only a change sets it.
    if (tool != map.tool) map.set_tool(tool);
    set_pen_word(map.pen, c.pen);
    if (c.clear_ink) map.clear_ink();
    if (c.clear_selection) map.clear_selection();
}

void TarnicApp::store_theme() {
    // With no theme records set, storing does nothing.
    if (theme_records) theme_records->save(map.current_theme());
}

void TarnicApp::apply_theme_edits() {
    // std::exchange leaves the panel's queue empty. Edits queued while these run wait for the next
    // drain instead of being dropped.
    const auto edits = std::exchange(panel.theme_edits, {});
    for (const ThemeEdit& e : edits) {
        switch (e.tag) {
            case ThemeEdit::Tag::SetField:
                // A field number past LABEL_LOOK is dropped without touching the theme.
                if (e.field <=
                    static_cast<std::uint8_t>(tarnic_engine::theme::FieldKind::LABEL_LOOK))
                    map.edit_theme({static_cast<tarnic_engine::theme::FieldKind>(e.field), e.sub},
                                   e.values);
                break;
            case ThemeEdit::Tag::Leave:
                store_theme();
                break;
            case ThemeEdit::Tag::Duplicate:
                map.duplicate_theme();
                store_theme();
                break;
            case ThemeEdit::Tag::ResetToShipped:
                // A reset or a light capture is stored only when it returns true. Leave, Duplicate
                // and ClearLight always store.
                if (map.reset_theme()) store_theme();
                break;
            case ThemeEdit::Tag::Delete:
                // The stored record is removed under the name delete_theme returns, and only when
                // it returns one.
                if (const auto name = map.delete_theme(); name && theme_records)
                    theme_records->remove(*name);
                break;
            case ThemeEdit::Tag::CaptureLight:
                if (map.capture_light()) store_theme();
                break;
            case ThemeEdit::Tag::ClearLight:
                map.clear_light();
                store_theme();
                break;
        }
    }
}

void TarnicApp::share_area(std::size_t index) {
    auto shared = areas.share_bytes(index);
    if (!shared) return;
    std::error_code ec;
    // A failure to make the folder is ignored here. write_replacing then fails, and its error is
    // printed.
    std::filesystem::create_directories(share_dir, ec);
    // The file name comes from area_file_name, so any area name stays inside share_dir.
    const std::filesystem::path path = share_dir / area_file_name(shared->first);
    if (auto w = write_replacing(platform::files::real_file_system(), path, shared->second); !w)
        std::fprintf(stderr, "area share failed: %s\n", w.error().text.c_str());
    else
        std::fprintf(stderr, "area shared: %s\n", path.string().c_str());
}

void TarnicApp::apply_area_acts() {
    const auto acts = std::exchange(panel.area_acts, {});
    for (const AreaAct& a : acts) {
        // SaveSelection is handled before the index check because it names no existing entry. When
        // the save succeeds, the panel shows the new entry at the depth used.
        if (a.tag == AreaAct::Tag::SaveSelection) {
            const std::uint8_t depth = map.area_depth();
            if (const auto [saved, index] = areas.save_selection(map.user, depth); saved)
                panel.show_area(index, depth);
            continue;
        }
        // A request for an area past the list (it changed since the panel queued it) does
        // nothing.
        if (a.index >= areas.entries.size()) continue;
        const auto i = static_cast<std::size_t>(a.index);
        switch (a.tag) {
            case AreaAct::Tag::SaveSelection:
                break;
            case AreaAct::Tag::SetDetail:
                areas.set_depth(i, a.level);
                break;
            case AreaAct::Tag::Download:
                areas.download(i, false);
                break;
            case AreaAct::Tag::Cancel:
                areas.cancel(i);
                break;
            case AreaAct::Tag::DownloadAgain:
                areas.download(i, true);
                break;
            case AreaAct::Tag::Share:
                share_area(i);
                break;
            case AreaAct::Tag::ShowSelection:
                // The map shows the entry's cells, and the panel is closed.
                map.show_selection(areas.entries[i].area.cells);
                panel.open = false;
                break;
            case AreaAct::Tag::Delete:
                areas.remove(i);
                break;
        }
    }
}

}  // namespace tarnic_app
