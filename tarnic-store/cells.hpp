#pragma once
// The local cache of map cells in the device vault, in front of the remote cell source, with an
// index of the cached cells (when each was last stored or read, and its size).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "sabo/flat_storage.hpp"
#include "tarnic-engine/residency/cell_store.hpp"

namespace tarnic_store {

using tarnic_engine::residency::CellKey;
using tarnic_engine::residency::CellRead;

// By level and the cell id left-aligned as in the record keys.
struct CellIndexKey {
    std::uint8_t level = 0;
    std::uint64_t cell = 0;
    bool operator==(const CellIndexKey&) const = default;
};
struct CellIndexKeyHash {
    std::size_t operator()(const CellIndexKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.cell ^ (std::uint64_t{k.level} << 58) ^ k.level);
    }
};
struct CellSeen {
    std::int64_t seen = 0;  // tavrel time count
    std::uint32_t bytes = 0;
    bool operator==(const CellSeen&) const = default;
};
using CellEntries = std::unordered_map<CellIndexKey, CellSeen, CellIndexKeyHash>;

std::optional<wqz::Bytes> encode_cell_index(const CellEntries& entries);
// Never fails: what can be read of the record (nothing from bytes that are no index).
CellEntries decode_cell_index(std::span<const std::uint8_t> bytes);

class VaultCells final : public tarnic_engine::residency::CellCache {
  public:
    // New keys between two writes of the index record.
    static constexpr std::uint32_t FLUSH_EVERY = 64;

    explicit VaultCells(std::shared_ptr<sabo::FlatStorage> store);
    // Writes the index once more when it holds anything the last write lacks, so a normal close
    // keeps every cell this run cached.
    ~VaultCells() override;
    VaultCells(const VaultCells&) = delete;
    VaultCells& operator=(const VaultCells&) = delete;

    [[nodiscard]] CellRead get(const CellKey& key) override;
    [[nodiscard]] std::expected<void, std::string> put(
        const CellKey& key, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::optional<std::string> tag(const CellKey& key) override;
    void set_tag(const CellKey& key, std::string_view tag) override;

    // The sum of the cached cells' sizes; kept as a running total, so reading it every frame
    // costs nothing however many cells are cached.
    std::uint64_t cached_bytes() const { return total_.load(std::memory_order_relaxed); }
    std::size_t entry_count();
    // Records a cell as stored or read now; writes the index after every FLUSH_EVERY new keys.
    void touch(std::uint64_t id, std::uint8_t level, std::size_t size);
    // Writes the index record now.
    void flush();
    // Writes the index record when it lacks anything since its last write; the program calls
    // this when it ends, since the every-64 write leaves up to 63 new cells unlisted.
    void flush_if_changed();

  private:
    std::shared_ptr<sabo::FlatStorage> store_;
    std::mutex mutex_;
    CellEntries entries_;
    std::uint32_t added_since_flush_ = 0;
    bool unsaved_ = false;  // entries changed since the last write of the index
    std::atomic<std::uint64_t> total_{0};
};

}  // namespace tarnic_store
