#pragma once
// A local cache (the vault) in front of a remote source (the tile endpoint). Cached cells are
// answered at once; the first time a run reads one, two background checkers ask the source
// whether it changed (If-None-Match with the stored tag) and replace it when it did.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "tarnic-engine/residency/cell_store.hpp"

namespace tarnic_engine::residency {

// State shared between a tiered store and its checker threads. Each part has its own lock, held
// for one set or list operation only.
struct Checks {
    std::mutex changed_mutex;
    std::vector<CellKey> changed;  // copies replaced by newer ones, not yet taken

    std::mutex queue_mutex;
    std::deque<CellKey> queue;  // waiting for revalidation
    std::condition_variable ready;
    bool stopping = false;  // the store is gone: checkers end (guarded by queue_mutex)
    int checking = 0;       // checks taken off the queue and not yet done (queue_mutex)
    std::condition_variable idle;

    std::mutex seen_mutex;
    std::unordered_set<CellKey> seen;  // revalidated, queued or fetched fresh in this run

    // The cached copies found not to decode; they are not served until a fresh copy is stored.
    std::mutex distrusted_mutex;
    std::unordered_set<CellKey> distrusted;

    void push_changed(const CellKey& key);
    bool first_sight(const CellKey& key);  // inserts into `seen`; true when it was not there
    bool is_distrusted(const CellKey& key);
    void trust(const CellKey& key);
};

// Asks the source whether the cached copy of `key` is still current and stores a newer one.
// Returns the new bytes when they replaced the cached copy.
[[nodiscard]] std::optional<CellBytes> check_copy(CellCache& local, RemoteStore& remote,
                                                  const CellKey& key);

class TieredStore final : public CellStore {
  public:
    // Starts the two checker threads; they end when the store is destroyed.
    TieredStore(std::shared_ptr<CellCache> local, std::shared_ptr<RemoteStore> remote);
    ~TieredStore() override;
    TieredStore(const TieredStore&) = delete;
    TieredStore& operator=(const TieredStore&) = delete;

    [[nodiscard]] CellRead get(const CellKey& key) override;
    void forget_absent() override;
    [[nodiscard]] CellRead refresh(const CellKey& key) override;
    [[nodiscard]] std::vector<CellKey> take_changed() override;
    [[nodiscard]] CellRead get_local(const CellKey& key) override;
    void reject(const CellKey& key) override;

    // Waits until every check queued so far is done: what the checkers asked the source and
    // changed in the cache is then complete until the next read queues another.
    void wait_checks();

    // Fetches the cell unconditionally and keeps it (with its tag) in the cache.
    [[nodiscard]] CellRead fetch_and_keep(const CellKey& key);

  private:
    bool known_absent(const CellKey& key);

    std::shared_ptr<CellCache> local_;
    std::shared_ptr<RemoteStore> remote_;
    std::shared_ptr<Checks> checks_;
    std::mutex absent_mutex_;
    std::unordered_set<CellKey> absent_;  // reported missing by the source in this run
};

}  // namespace tarnic_engine::residency
