#pragma once
// The cells the frames need, held in memory. Every frame the renderer says which keys it wants;
// `want` evicts the rest (the coarse levels 0 to 4 stay) and sends the missing keys, nearest to the
// view centre first, to the loader thread; `drain` makes the loaded cells resident. Lives on the
// main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/core/channel.hpp"
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-engine/residency/entry.hpp"
#include "tarnic-engine/residency/loader.hpp"

namespace tarnic_engine::residency {

// Cells of these levels are never evicted: they are few and every view needs them.
inline constexpr std::uint8_t KEPT_LEVELS = 5;

struct ResidencyOptions {
    LoaderOptions loader;
    // Bytes that resident cells may hold in all. Past it the finer cells the frame no longer wants
    // go, farthest from the view centre first; wanted cells and those of levels 0 to 4 always
    // stay, and the residency reports itself over budget instead.
    std::size_t memory_budget = std::size_t{2} << 30;
};

// Chebyshev distance, at the key's own level, between the key's cell and the cell holding the
// level-30 grid indices (a, b); the diamond is not compared.
std::uint32_t centre_distance(const CellKey& key, std::uint32_t a, std::uint32_t b);

// Why read_planes has no cell.
struct PlanesMiss {
    enum class Kind {
        NotResident,  // not loaded (yet): ask again once it is
        Absent,       // the source has no such cell: nothing is there
        Failed        // the local copy cannot be read or decoded
    };
    Kind kind = Kind::Failed;
    std::string error;  // Failed: the store's or the decoder's message
};

class Residency {
  public:
    // Starts the loader thread; it ends when the residency is destroyed, which waits for the
    // cells it is reading at that moment.
    Residency(std::shared_ptr<CellStore> store, ResidencyOptions options);
    Residency(const Residency&) = delete;
    Residency& operator=(const Residency&) = delete;
    ~Residency();

    // The frame's wanted keys and the two 30-bit grid indices of the view centre.
    void want(std::vector<CellKey> wanted, std::uint32_t centre_a, std::uint32_t centre_b);
    // Takes store changes and loader results; returns the evictions and insertions made.
    std::size_t drain();

    const Entry* find(const CellKey& key) const;
    // The whole decoded cell of a resident key that exists, read again from local storage (for the
    // point queries, which need the parts an entry does not keep). Without a cell the error says
    // why, so a failing disk is never shown as an empty map.
    [[nodiscard]] std::expected<tarnic_tiles::Cell, PlanesMiss> read_planes(
        const CellKey& key) const;
    // The same with only the named sections decoded (tarnic_tiles::decode_cell_sections); an
    // empty list decodes them all.
    [[nodiscard]] std::expected<tarnic_tiles::Cell, PlanesMiss> read_planes(
        const CellKey& key, std::span<const std::string_view> sections) const;
    const std::unordered_map<CellKey, Entry>& cells() const { return cells_; }
    // Keys sent to the loader and not yet back.
    bool loading() const { return !in_flight_.empty(); }
    std::size_t in_flight() const { return in_flight_.size(); }
    // Keys the store reported changed since the last call.
    std::vector<CellKey> take_changed() { return std::exchange(changed_, {}); }

    // The last list sent to the loader, less the keys that came back; and how many were sent.
    const std::vector<CellKey>& last_sent() const { return last_sent_; }
    std::uint64_t lists_sent() const { return lists_sent_; }

    std::uint64_t version() const { return version_; }
    std::uint64_t frames() const { return frames_; }
    void count_frame() { ++frames_; }
    std::size_t bytes_held() const { return bytes_held_; }
    // The cells the frame wants (with levels 0 to 4) hold more than the memory budget.
    bool over_budget() const { return bytes_held_ > budget_; }
    const std::shared_ptr<CellStore>& store() const { return store_; }
    std::atomic<bool>& pack_flag() { return *pack_flag_; }

  private:
    void insert(const CellKey& key, Entry entry);
    bool evict(const CellKey& key);
    std::size_t keep_within_budget();
    bool under_absent_ancestor(const CellKey& key) const;

    std::shared_ptr<CellStore> store_;
    ClockFn now_;
    std::size_t budget_;
    platform::Sender<WantList> want_tx_;
    platform::Receiver<Loaded> loaded_rx_;
    std::shared_ptr<std::atomic<bool>> pack_flag_ = std::make_shared<std::atomic<bool>>(true);

    std::vector<CellKey> last_sent_;
    Instant last_sent_at_;
    std::vector<CellKey> changed_;
    std::unordered_map<CellKey, Entry> cells_;
    std::unordered_set<CellKey> in_flight_;
    std::unordered_map<CellKey, Instant> failed_at_;
    std::unordered_set<CellKey> wanted_;
    std::uint32_t centre_a_ = 0, centre_b_ = 0;
    // Joined, not detached: a loader still taking down its pool while the process exits runs
    // into the thread library's teardown.
    std::thread loader_;
    std::uint64_t frames_ = 0;
    std::uint64_t version_ = 0;
    std::uint64_t lists_sent_ = 0;
    std::size_t bytes_held_ = 0;
};

}  // namespace tarnic_engine::residency
