/*
 * Turns user cells into tile cells and back, packing each sample's four ink bytes into the red,
 * green, blue and nir bands and the selection into the water plane. Saving runs from
 * `take_dirty_cells`, to `UserWriter::save`, to the writer thread, to `encode_user_cell`, and
 * finally to `UserStore::put` or `remove`. Loading feeds each stored file to `UserLayer::load`,
 * then calls `loaded` once to rebuild derived cells. One worker thread drains a mutex-guarded
 * queue of jobs, merging queued jobs for the same store. DirUserStore keeps one file per cell in a
 * folder.
 */
#include "tarnic-engine/ink/user_store.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/core/files.hpp"
#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/cell_writer.hpp"

namespace tarnic_engine::ink {

std::expected<std::vector<std::uint8_t>, std::string> encode_user_cell(const UserCell& cell) {
    tarnic_tiles::Cell out;
    if (cell.ink) {
        // A grid of any other size is rejected before it is indexed.
        if (cell.ink->size() != INK_BYTES) return std::unexpected("ink grid of the wrong size");
        auto img = tarnic_tiles::ImgCell::create();
        const InkGrid& g = *cell.ink;
        for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
            img.red[i] = g[4 * i];
            img.green[i] = g[4 * i + 1];
            img.blue[i] = g[4 * i + 2];
            // The fourth ink byte, the opacity, goes into the nir band.
            img.nir[i] = g[4 * i + 3];
        }
        out.img = std::move(img);
    }
    if (cell.sel) out.water = *cell.sel;
    // Quantized, then encoded with default options.
    return out.quantize().encode({});
}

std::expected<UserCell, std::string> decode_user_cell(std::span<const std::uint8_t> bytes) {
    auto cell = tarnic_tiles::decode_cell(bytes);
    if (!cell) return std::unexpected(std::move(cell.error()));
    UserCell out;
    if (const auto& img = cell->img) {
        // Ink is rebuilt only when all four bands have full length; otherwise the cell has no ink,
        // and this is not an error.
        const bool full = img->red.size() == PLANE_SAMPLES && img->green.size() == PLANE_SAMPLES &&
                          img->blue.size() == PLANE_SAMPLES && img->nir.size() == PLANE_SAMPLES;
        if (full) {
            InkGrid g(INK_BYTES);
            for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
                g[4 * i] = img->red[i];
                g[4 * i + 1] = img->green[i];
                g[4 * i + 2] = img->blue[i];
                g[4 * i + 3] = img->nir[i];
            }
            out.ink = std::move(g);
        }
    }
    // A water plane of any other length gives no selection.
    if (cell->water && cell->water->bytes.size() == PLANE_SAMPLES) out.sel = std::move(cell->water);
    return out;
}

// ---- The layer's side ----

std::vector<SavedItem> UserLayer::take_dirty_cells() {
    // Moving out and then clearing leaves `unsaved` empty, since a moved-from set's contents are
    // unspecified.
    const KeySet keys = std::move(unsaved);
    unsaved.clear();
    std::vector<SavedItem> items;
    items.reserve(keys.size());
    for (const CellKey& k : keys) {
        const auto it = cells.find(k);
        // A derived cell is rebuilt from its sources after loading; stored, it would come back as
        // a source and keep content that was later erased below it.
        if (it == cells.end() || it->second.empty() || !sources.contains(k)) {
            // An empty item tells the writer to delete the file.
            items.push_back({k, std::nullopt});
        } else {
            items.push_back({k, it->second});
        }
    }
    return items;
}

void UserLayer::load(const CellKey& key, std::span<const std::uint8_t> bytes) {
    auto cell = decode_user_cell(bytes);
    // Undecodable bytes are silently skipped, and the key does not become a source.
    if (!cell) return;
    // Replaces any cell already held at this key.
    cells[key] = std::move(*cell);
    sources.insert(key);
}

void UserLayer::loaded() {
    // All non-source cells are dropped and every source is marked stale before the chains are
    // rebuilt.
    rebuild_above(sources);
    rebuild_chains();
}

void UserLayer::rebuild_above(const KeySet& keys) {
    // Erases every cell whose key is not in `keys`, then marks all of `keys` stale so
    // `rebuild_chains` regenerates their ancestors.
    std::erase_if(cells, [&](const auto& kv) { return !keys.contains(kv.first); });
    stale = keys;
}

// ---- The writer thread ----

UserWriter::UserWriter() : thread_(platform::spawn_joinable("tarnic-ink", [this] { run(); })) {}

UserWriter::~UserWriter() {
    {
        std::lock_guard lock(mutex_);
        // `stop_` is set under the lock; `run` returns only once the queue is empty, so pending
        // jobs are written before the join.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void UserWriter::save(std::shared_ptr<UserStore> store, std::vector<SavedItem> items) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(store), std::move(items)});
    }
    changed_.notify_all();
}

void UserWriter::wait() {
    std::unique_lock lock(mutex_);
    // `busy_` covers a job already popped but not yet written, so an empty queue alone is not
    // enough.
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void UserWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // An empty queue here means `stop_` was set with no work left.
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Strokes made while a save runs each queue their cells again: the later saves of the
        // same store replace what this one holds of a cell, so each cell is encoded and written
        // once, as it last stands, and a close waits for no copy that a newer one replaces.
        while (!queue_.empty() && queue_.front().store == job.store) {
            for (SavedItem& later : queue_.front().items) {
                // A later item replaces an earlier item in place and keeps its position; new keys
                // are appended.
                const auto same = std::ranges::find(job.items, later.key, &SavedItem::key);
                if (same != job.items.end())
                    *same = std::move(later);
                else
                    job.items.push_back(std::move(later));
            }
            queue_.pop_front();
        }
        // Set before unlocking so `wait` cannot return while this job is still being written.
        busy_ = true;
        // The lock is released while writing so `save` can queue more jobs meanwhile.
        lock.unlock();
        for (const SavedItem& item : job.items) {
            if (!item.cell) {
                job.store->remove(item.key);
                continue;
            }
            // A cell that cannot be encoded keeps its stored file rather than an empty one.
            if (auto bytes = encode_user_cell(*item.cell)) {
                job.store->put(item.key, *bytes);
            } else {
                // The failure is reported on stderr with the cell's name.
                std::fputs(
                    platform::format("user cell {}: {}\n", item.key.name(), bytes.error()).c_str(),
                    stderr);
            }
        }
        // Releases the store pointer and the items before relocking.
        job = {};
        lock.lock();
        busy_ = false;
        // Wakes `wait` callers.
        changed_.notify_all();
    }
}

// ---- The folder store ----

void DirUserStore::put(const CellKey& key, std::span<const std::uint8_t> bytes) {
    auto& fs = platform::files::real_file_system();
    const auto target = dir_ / key.path();
    const auto temp = dir_ / (key.path() + ".tmp");
    // A failed write leaves the target untouched.
    if (!fs.write_file(temp, bytes)) return;
    // A failed rename removes the temporary file, so the old target stays.
    if (!fs.rename(temp, target)) (void)fs.remove(temp);
}

void DirUserStore::remove(const CellKey& key) {
    (void)platform::files::real_file_system().remove(dir_ / key.path());
}

std::vector<std::pair<CellKey, std::vector<std::uint8_t>>> DirUserStore::load_all() {
    auto& fs = platform::files::real_file_system();
    std::vector<std::pair<CellKey, std::vector<std::uint8_t>>> out;
    const auto names = fs.list(dir_);
    // A folder that cannot be listed gives an empty list.
    if (!names) return out;
    for (const std::string& name : *names) {
        const auto key = CellKey::from_name(name);
        // Names that do not parse as a cell key are skipped.
        if (!key) continue;
        std::error_code ec;
        // Directories and other entries that are not regular files are skipped.
        if (!std::filesystem::is_regular_file(dir_ / name, ec)) continue;
        // Reads are capped at MAX_CELL_BYTES, and a failed read is skipped; the bytes are not
        // decoded here.
        auto bytes = fs.read_file(dir_ / name, tarnic_tiles::MAX_CELL_BYTES);
        if (bytes) out.emplace_back(*key, std::move(*bytes));
    }
    return out;
}

}  // namespace tarnic_engine::ink
