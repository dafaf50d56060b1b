#pragma once
// The cell loader: one background thread that takes the newest list of wanted keys, reads the
// cells through the store in batches on its own small pool, and sends each result back.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/channel.hpp"
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-engine/residency/entry.hpp"
#include "tarnic-engine/residency/make_entry.hpp"

namespace tarnic_engine::residency {

using Instant = std::chrono::steady_clock::time_point;
using ClockFn = std::function<Instant()>;

// The ordered keys to load, nearest to the view centre first.
using WantList = std::vector<CellKey>;

// One finished load: the entry, or std::nullopt when the cell could not be read or decoded.
struct Loaded {
    CellKey key;
    std::optional<Entry> entry;
};

// Turns the bytes of a cell file into its entry (packing elevation texels when `pack` is set), or
// says why they are not a cell.
using EntryMaker = std::function<std::expected<Entry, std::string>(
    const CellKey&, std::span<const std::uint8_t>, bool pack)>;

struct LoaderOptions {
    ClockFn now = [] { return std::chrono::steady_clock::now(); };
    EntryMaker make_entry = residency::make_entry;
    std::size_t pool_threads = 0;  // 0: loader_pool_size of the global pool
};

// Keys loaded this recently are not loaded again: their results are on the way.
inline constexpr std::chrono::milliseconds RECENT_LOAD{800};

// Threads of the loader's pool for a global pool of `global_threads`.
std::size_t loader_pool_size(std::size_t global_threads);

// Reads and prepares one cell, printing why when it fails.
Loaded load_cell(CellStore& store, const CellKey& key, bool pack, const EntryMaker& make_entry);

// The loader thread's body; returns when the residency is gone.
void loader_thread(std::shared_ptr<CellStore> store, platform::Receiver<WantList> wants,
                   platform::Sender<Loaded> loaded, std::shared_ptr<std::atomic<bool>> pack_flag,
                   LoaderOptions options);

}  // namespace tarnic_engine::residency
