/*
 * Implements an in-memory cell store whose reads, writes and removals all take one mutex, so test
 * threads and loader threads may call it together. Each get is logged in reads_, which reads()
 * returns as a snapshot.
 */
#include "tarnic-engine/testing/name_store.hpp"

#include <utility>

#include "platform/core/check.hpp"
#include "tarnic-tiles/cell_writer.hpp"

namespace tarnic_engine::testing {

residency::CellRead NameStore::get(const residency::CellKey& key) {
    const std::lock_guard lock(mutex_);
    // The key is logged before the look-up, so misses appear in reads() as well as hits.
    reads_.push_back(key);
    const auto it = cells_.find(key);
    if (it == cells_.end()) return std::nullopt;
    return it->second;
}

void NameStore::put(const residency::CellKey& key, const tarnic_tiles::names::NameCell& cell) {
    tarnic_tiles::CellPlanes planes;
    planes.names = cell;
    auto bytes = planes.encode({});
    // A cell that fails to encode stops the program instead of storing nothing.
    platform::check(bytes.has_value(), "NameStore: the name cell does not encode");
    put_bytes(key, std::move(*bytes));
}

void NameStore::put_bytes(const residency::CellKey& key, residency::CellBytes bytes) {
    const std::lock_guard lock(mutex_);
    cells_[key] = std::move(bytes);
}

void NameStore::remove(const residency::CellKey& key) {
    const std::lock_guard lock(mutex_);
    cells_.erase(key);
}

std::vector<residency::CellKey> NameStore::reads() {
    const std::lock_guard lock(mutex_);
    return reads_;
}

tarnic_tiles::names::NameCell line_cell(const tarnic_tiles::names::Named& line,
                                        bool (*on)(std::size_t x, std::size_t y)) {
    tarnic_tiles::names::NameCell cell;
    cell.names = {line};
    cell.line.assign(tarnic_tiles::PLANE_SAMPLES, 0);
    for (std::size_t i = 0; i < tarnic_tiles::PLANE_SAMPLES; ++i) {
        // The lowest bit of i picks one of a texel's two triangles and is dropped. Bits 1 to 8
        // give the column and the rest the row: i = 1027 is texel (1, 2). Both triangles of an
        // accepted texel therefore get the line.
        if (on((i >> 1) & 255, i >> 9)) cell.line[i] = 1;
    }
    return cell;
}

}  // namespace tarnic_engine::testing
