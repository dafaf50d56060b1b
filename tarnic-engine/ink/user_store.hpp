#pragma once
// Where the user's cells are kept between runs: one cell file per source cell, its ink as the
// four image bands (R, G, B, opacity) and its selection as the water coverage plane. Only source
// cells are stored; their ancestors are rebuilt after loading.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarnic-engine/ink/user_layer.hpp"

namespace tarnic_engine::ink {

// Shared between the map view and its writer thread; called from that thread.
class UserStore {
  public:
    virtual ~UserStore() = default;
    // Stores the bytes as the cell's file, replacing an older one.
    virtual void put(const CellKey& key, std::span<const std::uint8_t> bytes) = 0;
    // Removes the cell's file; a missing file is no error.
    virtual void remove(const CellKey& key) = 0;
    // Every stored cell with its bytes; an unreadable store gives an empty list.
    virtual std::vector<std::pair<CellKey, std::vector<std::uint8_t>>> load_all() = 0;
};

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_user_cell(
    const UserCell& cell);
// Ink only from four full bands, selection only from a full coverage plane.
[[nodiscard]] std::expected<UserCell, std::string> decode_user_cell(
    std::span<const std::uint8_t> bytes);

// The one thread that writes saves in the order they were made, so a later save of a cell always
// wins over an earlier one.
class UserWriter {
  public:
    UserWriter();
    UserWriter(const UserWriter&) = delete;
    UserWriter& operator=(const UserWriter&) = delete;
    // Writes what is queued, then ends the thread.
    ~UserWriter();

    void save(std::shared_ptr<UserStore> store, std::vector<SavedItem> items);
    // Returns once every save queued so far is written.
    void wait();

  private:
    struct Job {
        std::shared_ptr<UserStore> store;
        std::vector<SavedItem> items;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// A store over a folder: each cell is the file named by `CellKey::path`, written to a temporary
// name and renamed over the old one, so a crash leaves the old file or the new one.
class DirUserStore final : public UserStore {
  public:
    explicit DirUserStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    void put(const CellKey& key, std::span<const std::uint8_t> bytes) override;
    void remove(const CellKey& key) override;
    std::vector<std::pair<CellKey, std::vector<std::uint8_t>>> load_all() override;

  private:
    std::filesystem::path dir_;
};

}  // namespace tarnic_engine::ink
