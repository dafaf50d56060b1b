#pragma once
// Cells as files of one directory, named by CellKey::path.
#include <filesystem>

#include "tarnic-engine/residency/cell_store.hpp"

namespace tarnic_engine::residency {

class DirStore final : public CellStore {
  public:
    explicit DirStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // A missing file is an absent cell; any other failure is an error.
    [[nodiscard]] CellRead get(const CellKey& key) override;

    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

}  // namespace tarnic_engine::residency
