#pragma once
// A cell cache held in memory: the stand-in for the vault's cache where no vault is open, and the
// cache of the tests.
#include <mutex>
#include <unordered_map>

#include "tarnic-engine/residency/cell_store.hpp"

namespace tarnic_engine::residency {

class MemoryCache final : public CellCache {
  public:
    [[nodiscard]] CellRead get(const CellKey& key) override;
    [[nodiscard]] std::expected<void, std::string> put(
        const CellKey& key, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::optional<std::string> tag(const CellKey& key) override;
    void set_tag(const CellKey& key, std::string_view tag) override;

    std::size_t size();

  private:
    struct Copy {
        std::optional<CellBytes> bytes;
        std::optional<std::string> tag;
    };
    std::mutex mutex_;
    std::unordered_map<CellKey, Copy> copies_;
};

}  // namespace tarnic_engine::residency
