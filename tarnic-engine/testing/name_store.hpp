#pragma once
// A cell store over hand-made name cells for the label tests: it answers local reads from memory
// and records which keys were read.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-tiles/names.hpp"

namespace tarnic_engine::testing {

class NameStore final : public residency::CellStore {
  public:
    [[nodiscard]] residency::CellRead get(const residency::CellKey& key) override;

    // Stores a cell file holding only `cell`'s names.
    void put(const residency::CellKey& key, const tarnic_tiles::names::NameCell& cell);
    void put_bytes(const residency::CellKey& key, residency::CellBytes bytes);
    void remove(const residency::CellKey& key);
    std::vector<residency::CellKey> reads();

  private:
    std::mutex mutex_;
    std::unordered_map<residency::CellKey, residency::CellBytes> cells_;
    std::vector<residency::CellKey> reads_;
};

// A name cell of one feature, carried by the line plane on every triangle whose texel (x, y)
// `on` accepts; no area plane.
tarnic_tiles::names::NameCell line_cell(const tarnic_tiles::names::Named& line,
                                        bool (*on)(std::size_t x, std::size_t y));

}  // namespace tarnic_engine::testing
