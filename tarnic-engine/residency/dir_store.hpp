#pragma once
// Cells as files of one directory, named by CellKey::path.
#include <filesystem>

#include "platform/core/files.hpp"
#include "tarnic-engine/residency/cell_store.hpp"

namespace tarnic_engine::residency {

class DirStore final : public CellStore {
  public:
    // Reads through `files`, which outlives the store (a test passes one that fails on purpose).
    explicit DirStore(std::filesystem::path dir,
                      platform::files::FileSystem& files = platform::files::real_file_system())
        : dir_(std::move(dir)), files_(files) {}

    // A missing file is an absent cell; any other failure (a FIFO or device in its place, a file
    // larger than any cell) is an error.
    [[nodiscard]] CellRead get(const CellKey& key) override;

    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    platform::files::FileSystem& files_;
};

}  // namespace tarnic_engine::residency
