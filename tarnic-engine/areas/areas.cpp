/*
 * Holds the saved areas in `entries` and copies each change to `store` by encoding the area and
 * putting it under its name. Names pass through `clean_name` and are compared in `file_form`;
 * `set_store`, `save_selection` and `import` each pick a name with `fresh_name` when theirs is
 * empty or taken. `download` starts a detached thread running `fetch_all` with a shared
 * `Progress`. `poll`, called from the main thread, collects finished downloads and saves a
 * download record. `save` writes nothing until `set_store` has run.
 */
#include "tarnic-engine/areas/areas.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"
#include "wqz/types/tavrel_time.hpp"
#include "wqz/types/world_coord.hpp"

namespace tarnic_engine::areas {
namespace {

// A clock reading before the epoch gives a stamp of zero. Otherwise the nanoseconds are split into
// whole seconds and a remainder, so 1'500'000'000 ns becomes (1, 500'000'000).
std::int64_t now_stamp() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0) return wqz::types::tavrel_time::from_unix_ns(0, 0);
    return wqz::types::tavrel_time::from_unix_ns(ns / 1'000'000'000,
                                                 static_cast<std::uint32_t>(ns % 1'000'000'000));
}

// Compares file forms, so "a b" clashes with an existing "a-b" because both name the same file.
// This is a linear scan, and `fresh_name` may repeat it once per numbered candidate.
bool taken(const std::vector<AreaEntry>& entries, std::string_view name) {
    const std::string form = file_form(name);
    return std::ranges::any_of(entries,
                               [&](const AreaEntry& e) { return file_form(e.area.name) == form; });
}

// The estimate is computed at the area's own depth. A new entry has no download in progress.
AreaEntry entry_of(Area area) {
    const auto estimate = area.estimate_to(area.depth);
    return {std::move(area), estimate, nullptr};
}

}  // namespace

// Leading dots are dropped only while the output is still empty, so ".hidden" and "../x" both lose
// their dots. Bytes that are not UTF-8 continuation bytes (10xxxxxx) count as characters. The loop
// stops at the first byte of the character after the limit, so no multibyte character is cut. For
// example, "área " followed by 70 'e' keeps á (two bytes, one character), the blank and 59 'e',
// which makes 64 characters.
std::string clean_name(std::string_view name) {
    std::string out;
    std::size_t chars = 0;
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == '\\') continue;
        if (ch == '.' && out.empty()) continue;
        const bool starts_char = (b & 0xC0) != 0x80;
        if (starts_char && chars == MAX_NAME_CHARS) break;
        if (starts_char) ++chars;
        out.push_back(ch);
    }
    return out;
}

// Only blanks change. Two names that differ only in blank versus '-' share a file form.
std::string file_form(std::string_view name) {
    std::string out(name);
    std::ranges::replace(out, ' ', '-');
    return out;
}

// The base is the first two words of the centre's word spelling, cleaned. It is "area" when the
// area has no centre or cleaning leaves nothing. A taken base gets " 2", " 3", and so on, taking
// the first free one. The loop ends because `entries` is finite.
std::string Areas::fresh_name(const std::vector<AreaEntry>& entries, const Area& area) {
    std::string base;
    if (const auto c = area.centre()) {
        const std::string words =
            wqz::types::world_coord::WorldCoord::from_lat_lon(c->lat, c->lon).to_words();
        const auto first = words.find(' ');
        // When the spelling has zero or one blank, `second` is npos, and `substr` keeps the whole
        // string.
        const auto second = first == std::string::npos ? first : words.find(' ', first + 1);
        base = clean_name(words.substr(0, second));
    }
    if (base.empty()) base = "area";
    if (!taken(entries, base)) return base;
    for (std::size_t n = 2;; ++n) {
        std::string name = platform::format("{} {}", base, n);
        if (!taken(entries, name)) return name;
    }
}

// Documents that fail to decode are skipped. Names are cleaned and made unique only against the
// areas loaded before them, so which of two clashing areas gets renamed depends on the order
// `load_all` returns. A renamed area is not written back until it is next saved.
void Areas::set_store(std::shared_ptr<AreaStore> s) {
    std::vector<AreaEntry> loaded;
    for (const Document& doc : s->load_all()) {
        auto area = Area::decode(doc);
        if (!area) continue;
        area->name = clean_name(area->name);
        if (area->name.empty() || taken(loaded, area->name)) area->name = fresh_name(loaded, *area);
        loaded.push_back(entry_of(std::move(*area)));
    }
    // The stable sort keeps load order among areas with equal creation stamps.
    std::ranges::stable_sort(loaded, {}, [](const AreaEntry& e) { return e.area.created; });
    entries = std::move(loaded);
    store = std::move(s);
}

// Each progress counter is an atomic read on its own, so a row may mix values from slightly
// different moments of a running download.
AreasView Areas::view(bool has_selection) const {
    AreasView v;
    v.has_selection = has_selection;
    for (const AreaEntry& e : entries) {
        AreaView row;
        row.fetched = e.area.download.has_value();
        row.bytes = e.area.download ? e.area.download->bytes : 0;
        if (const auto& p = e.progress)
            row.progress = ProgressView{p->done, p->total, p->bytes, p->failed};
        row.name = e.area.name;
        row.estimate = {e.estimate.cells, e.estimate.bytes};
        row.depth = e.area.depth;
        v.rows.push_back(std::move(row));
    }
    return v;
}

// An empty selection returns {false, 0} and writes nothing. The depth is clamped, so 20 gives 14
// and 3 gives 8 (see the tests). The name is picked before the push so the new area is not
// compared with itself. On success the returned index is that of the new last entry.
std::pair<bool, std::size_t> Areas::save_selection(const ink::UserLayer& layer,
                                                   std::uint8_t depth) {
    auto pairs = tarnic_tiles::area::disjoint_planes(layer.drawn_selection());
    if (pairs.empty()) return {false, 0};
    Area area;
    area.cells = std::move(pairs);
    area.created = now_stamp();
    area.depth = std::clamp(depth, tarnic_tiles::area::MIN_DEPTH, tarnic_tiles::area::MAX_DEPTH);
    area.name = fresh_name(entries, area);
    entries.push_back(entry_of(std::move(area)));
    save(entries.size() - 1);
    return {true, entries.size() - 1};
}

// A document that fails to decode returns {false, 0} and writes nothing.
std::pair<bool, std::size_t> Areas::import(std::span<const std::uint8_t> document) {
    auto area = Area::decode(document);
    if (!area) return {false, 0};
    // The download record is dropped so that an area from elsewhere does not show as fetched on
    // this device.
    area->download.reset();
    area->name = clean_name(area->name);
    if (area->name.empty() || taken(entries, area->name)) area->name = fresh_name(entries, *area);
    entries.push_back(entry_of(std::move(*area)));
    save(entries.size() - 1);
    return {true, entries.size() - 1};
}

// An out-of-range index gives nullopt. An encoding failure is logged and still returns the name,
// paired with an empty document.
std::optional<std::pair<std::string, Document>> Areas::share_bytes(std::size_t index) const {
    if (index >= entries.size()) return std::nullopt;
    const Area& area = entries[index].area;
    auto doc = area.encode(true);
    if (!doc) {
        std::fputs(platform::format("area encode: {}\n", doc.error()).c_str(), stderr);
        return std::pair{area.name, Document{}};
    }
    return std::pair{area.name, std::move(*doc)};
}

// `encode(false)` keeps this device's download record in the stored copy, which the tests check
// against the shared copy.
void Areas::save(std::size_t index) {
    if (index >= entries.size() || !store) return;
    const Area& area = entries[index].area;
    auto doc = area.encode(false);
    if (!doc) {
        // An empty file would replace the area's good copy.
        std::fputs(platform::format("area encode: {}\n", doc.error()).c_str(), stderr);
        return;
    }
    store->put(area.name, *doc);
}

// Setting `cancel` lets a running download thread stop. That thread holds its own shared pointer
// to the `Progress`, so the counters outlive the erased entry. The name is copied before `erase`
// destroys the entry. Later indexes shift down by one.
void Areas::remove(std::size_t index) {
    if (index >= entries.size()) return;
    if (const auto& p = entries[index].progress) p->cancel = true;
    const std::string name = entries[index].area.name;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    if (store) store->remove(name);
}

void Areas::set_depth(std::size_t index, std::uint8_t depth) {
    if (index >= entries.size()) return;
    const std::uint8_t d =
        std::clamp(depth, tarnic_tiles::area::MIN_DEPTH, tarnic_tiles::area::MAX_DEPTH);
    AreaEntry& e = entries[index];
    // An unchanged depth skips both the re-estimate and the store write.
    if (d == e.area.depth) return;
    e.area.depth = d;
    e.estimate = e.area.estimate_to(d);
    save(index);
}

// This only raises the flag. The entry keeps its progress until `poll` finds it finished.
void Areas::cancel(std::size_t index) {
    if (index < entries.size() && entries[index].progress) entries[index].progress->cancel = true;
}

// A download still running for this entry makes the call do nothing. A finished but uncollected
// one is replaced. When `refresh` is set, the cell store forgets its absent cells before the keys
// are listed. Too many cells is logged, and no progress is created.
void Areas::download(std::size_t index, bool refresh) {
    if (index >= entries.size()) return;
    AreaEntry& e = entries[index];
    if (e.progress && !e.progress->finished) return;
    if (refresh) cell_store->forget_absent();
    auto keys = e.area.all_cells_to(e.area.depth);
    if (!keys) {
        std::fputs(platform::format("area {}: too many cells to download ({})\n", e.area.name,
                                    keys.error().counted)
                       .c_str(),
                   stderr);
        return;
    }
    auto progress = std::make_shared<Progress>();
    progress->total = keys->size();
    e.progress = progress;
    // The lambda captures the cell store, the keys and the progress by value. The thread therefore
    // keeps them alive even if `Areas` or the entry goes away.
    platform::spawn_detached(
        "tarnic-area", [cells = cell_store, keys = std::move(*keys), progress, refresh]() mutable {
            fetch_all(cells, std::move(keys), progress, refresh);
        });
}

// Every finished download is collected and reported as a change. Only one that was neither
// cancelled nor left with failed cells records a download, with the current stamp and the byte
// count, and saves the area.
bool Areas::poll() {
    bool changed = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        AreaEntry& e = entries[i];
        if (!e.progress || !e.progress->finished) continue;
        const auto p = std::move(e.progress);
        e.progress.reset();
        changed = true;
        // A download with failed cells is incomplete: the area is not yet usable offline.
        if (p->cancel || p->failed > 0) continue;
        e.area.download = tarnic_tiles::area::Download{now_stamp(), p->bytes};
        save(i);
    }
    return changed;
}

// This is also true for a download that has finished but that `poll` has not yet collected.
bool Areas::downloading() const {
    return std::ranges::any_of(entries, [](const AreaEntry& e) { return e.progress != nullptr; });
}

}  // namespace tarnic_engine::areas
