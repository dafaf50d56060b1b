/*
 * Serves cells from a local cache backed by a remote source, answering cache hits at once and
 * revalidating the first read of each cached key on background checker threads. get reads the
 * cache and queues a first-seen key on the shared Checks queue. It falls back to fetch_and_keep on
 * a miss, a read error or a distrusted copy; fetch_and_keep asks the source without a tag and
 * records absences for the run. Checkers call check_copy, which asks the source with the stored
 * tag, rewrites bytes then tag, and pushes replaced keys onto a list that take_changed drains. The
 * checkers hold Checks by shared pointer, so it outlives the store until they see stopping.
 */
#include "tarnic-engine/residency/tiered_store.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"

namespace tarnic_engine::residency {
namespace {

// Number of detached checker threads the constructor spawns; each takes one key at a time from the
// shared queue.
constexpr int CHECKERS = 2;

// Loop of one checker thread. It waits for a queued key or for stopping, then pops the key and
// counts it in checking under the same lock, so wait_checks never sees an empty queue with zero
// checks in flight while a check is between the two. It returns as soon as stopping is set, even
// with keys still queued.
void checker(std::shared_ptr<CellCache> local, std::shared_ptr<RemoteStore> remote,
             std::shared_ptr<Checks> checks) {
    for (;;) {
        CellKey key;
        {
            std::unique_lock lock(checks->queue_mutex);
            checks->ready.wait(lock, [&] { return checks->stopping || !checks->queue.empty(); });
            if (checks->stopping) return;
            key = checks->queue.front();
            checks->queue.pop_front();
            ++checks->checking;
        }
        // The next drain of the residency evicts the cell, and the next frame loads the new copy.
        if (check_copy(*local, *remote, key)) checks->push_changed(key);
        {
            std::lock_guard lock(checks->queue_mutex);
            --checks->checking;
        }
        // The count was lowered under the lock, so wait_checks either sees it before waiting or is
        // woken here.
        checks->idle.notify_all();
    }
}

// True only when the cache read succeeded, found a copy, and that copy equals the fresh bytes
// element by element; a read error or a missing copy counts as different, so check_copy goes on to
// store the fresh bytes.
bool same_bytes(const CellRead& cached, const CellBytes& fresh) {
    return cached && *cached && std::ranges::equal(**cached, fresh);
}

}  // namespace

// Appends even when the key is already listed, so a key replaced twice before take_changed appears
// twice.
void Checks::push_changed(const CellKey& key) {
    std::lock_guard lock(changed_mutex);
    changed.push_back(key);
}

bool Checks::first_sight(const CellKey& key) {
    std::lock_guard lock(seen_mutex);
    return seen.insert(key).second;
}

bool Checks::is_distrusted(const CellKey& key) {
    std::lock_guard lock(distrusted_mutex);
    return distrusted.contains(key);
}

void Checks::trust(const CellKey& key) {
    std::lock_guard lock(distrusted_mutex);
    distrusted.erase(key);
}

std::optional<CellBytes> check_copy(CellCache& local, RemoteStore& remote, const CellKey& key) {
    const auto tag = local.tag(key);
    // Sends the stored tag, or none when the cache holds no tag, so the source can answer not
    // modified.
    Checked r = remote.check(key, tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    // Any answer other than Fresh (not modified, absent, failed) leaves the cache alone and
    // reports no change.
    if (r.kind != Checked::Kind::Fresh) return std::nullopt;
    // Equal bytes under a new tag only update the tag and report no change: cached "old" under t1
    // against source "old" under t2 stores t2 and returns nothing.
    if (same_bytes(local.get(key), r.bytes)) {
        if (r.tag) local.set_tag(key, *r.tag);
        return std::nullopt;
    }
    // Bytes first, tag second: were the tag stored first and the bytes then lost, the old copy
    // would pass as current under the new tag for good.
    if (!local.put(key, r.bytes)) return std::nullopt;
    if (r.tag) local.set_tag(key, *r.tag);
    // Reached only after the put succeeded, so no change is reported for bytes the cache does not
    // hold.
    return std::move(r.bytes);
}

// Each thread's lambda captures its own copies of the three shared pointers, so the cache, the
// source and Checks stay alive for the threads after the store is destroyed.
TieredStore::TieredStore(std::shared_ptr<CellCache> local, std::shared_ptr<RemoteStore> remote)
    : local_(std::move(local)), remote_(std::move(remote)), checks_(std::make_shared<Checks>()) {
    for (int i = 0; i < CHECKERS; ++i)
        platform::spawn_detached(platform::format("cell-check-{}", i),
                                 [l = local_, r = remote_, c = checks_] { checker(l, r, c); });
}

// Sets stopping under queue_mutex so a checker between its predicate test and its wait cannot miss
// it, then wakes them all. The detached threads are not joined, so a check in progress finishes
// after the store is gone.
TieredStore::~TieredStore() {
    {
        std::lock_guard lock(checks_->queue_mutex);
        checks_->stopping = true;
    }
    checks_->ready.notify_all();
}

// A cached copy is served at once unless rejected; only its first read queues it for revalidation,
// so three reads of one key send one conditional request.
CellRead TieredStore::get(const CellKey& key) {
    CellRead cached = local_->get(key);
    if (cached && *cached) {
        if (checks_->is_distrusted(key)) return fetch_and_keep(key);
        if (checks_->first_sight(key)) {
            {
                std::lock_guard lock(checks_->queue_mutex);
                checks_->queue.push_back(key);
            }
            checks_->ready.notify_one();
        }
        return cached;
    }
    // A cache read error is printed and then treated like a miss; a plain miss is not printed.
    if (!cached)
        std::fputs(
            platform::format("vault read {} failed: {}\n", key.path(), cached.error()).c_str(),
            stderr);
    // A key the source reported absent returns empty without a request until forget_absent or
    // refresh clears it.
    if (known_absent(key)) return std::nullopt;
    return fetch_and_keep(key);
}

CellRead TieredStore::fetch_and_keep(const CellKey& key) {
    Checked r = remote_->check(key, std::nullopt);
    switch (r.kind) {
        case Checked::Kind::Fresh:
            if (local_->put(key, r.bytes)) {
                if (r.tag) local_->set_tag(key, *r.tag);
                // Trust returns only when the put succeeded, so a rejected copy that could not be
                // overwritten stays distrusted and the next get fetches again.
                checks_->trust(key);
            }
            (void)checks_->first_sight(key);
            return std::move(r.bytes);
        // Only an Absent answer is remembered; a Failed one is returned as an error, so the next
        // read asks again.
        case Checked::Kind::Absent: {
            std::lock_guard lock(absent_mutex_);
            absent_.insert(key);
            return std::nullopt;
        }
        case Checked::Kind::Failed:
            return std::unexpected(std::move(r.error));
        case Checked::Kind::NotModified:
            break;
    }
    return local_->get(key);
}

// A trusted cached copy is revalidated on the caller's thread and then reread, so the result shows
// any replacement; marking it seen keeps a later get from queuing a second check. A miss, a read
// error or a distrusted copy clears any absence record and fetches without a tag.
CellRead TieredStore::refresh(const CellKey& key) {
    CellRead cached = local_->get(key);
    if (cached && *cached && !checks_->is_distrusted(key)) {
        (void)checks_->first_sight(key);
        if (check_copy(*local_, *remote_, key)) checks_->push_changed(key);
        return local_->get(key);
    }
    {
        std::lock_guard lock(absent_mutex_);
        absent_.erase(key);
    }
    return fetch_and_keep(key);
}

void TieredStore::wait_checks() {
    std::unique_lock lock(checks_->queue_mutex);
    checks_->idle.wait(lock, [&] { return checks_->queue.empty() && checks_->checking == 0; });
}

// Swaps in an empty vector, so each replaced key is handed out once.
std::vector<CellKey> TieredStore::take_changed() {
    std::lock_guard lock(checks_->changed_mutex);
    return std::exchange(checks_->changed, {});
}

void TieredStore::forget_absent() {
    std::lock_guard lock(absent_mutex_);
    absent_.clear();
}

// Reports a rejected copy as absent rather than as an error, without asking the source.
CellRead TieredStore::get_local(const CellKey& key) {
    if (checks_->is_distrusted(key)) return std::nullopt;
    return local_->get(key);
}

// get and get_local consult this set before serving the cache; only a successful store in
// fetch_and_keep removes the key.
void TieredStore::reject(const CellKey& key) {
    std::lock_guard lock(checks_->distrusted_mutex);
    checks_->distrusted.insert(key);
}

bool TieredStore::known_absent(const CellKey& key) {
    std::lock_guard lock(absent_mutex_);
    return absent_.contains(key);
}

}  // namespace tarnic_engine::residency
