// An area's download: its cells level by level, coarse to fine, so that a cell found absent
// prunes all of its descendants without a request.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"
#include "tarnic-engine/areas/areas.hpp"

namespace tarnic_engine::areas {
namespace {

// Threads spawned for each level.
constexpr int WORKERS = 4;

// Keys known to be absent, shared by every worker and every level of one fetch_all; the mutex
// guards the set.
struct Absent {
    std::mutex mutex;
    std::unordered_set<CellKey> keys;

    // Records `key` as absent when an ancestor is; true then.
    bool under_absent(const CellKey& key) {
        std::lock_guard lock(mutex);
        // The ancestor at level l is the id shifted right by 2 * (key.level - l). For example, a
        // level-5 key's level-3 ancestor is id >> 4.
        for (int l = 0; l < key.level; ++l)
            if (keys.contains({key.id >> (2 * (key.level - l)), static_cast<std::uint8_t>(l)})) {
                keys.insert(key);
                return true;
            }
        return false;
    }
    void add(const CellKey& key) {
        std::lock_guard lock(mutex);
        keys.insert(key);
    }
};

// One level's shared list, and the count of its workers still running.
struct Level {
    // Filled before any worker starts and only read afterwards.
    std::vector<CellKey> keys;
    // fetch_add hands each index to exactly one worker; indices past the end stop the loop.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    // Workers still running, guarded by mutex; ended is signalled as each one exits.
    int running = 0;
};

// Copied into each worker; the shared_ptrs keep the store, progress and absent set alive for
// detached threads.
struct Job {
    std::shared_ptr<residency::CellStore> cells;
    std::shared_ptr<Progress> progress;
    std::shared_ptr<Absent> absent;
    bool refresh = false;
};

void work(const Job& job, Level& level) {
    Progress& p = *job.progress;
    while (!p.cancel) {
        const std::size_t i = level.next.fetch_add(1);
        if (i >= level.keys.size()) break;
        const CellKey& key = level.keys[i];
        if (job.absent->under_absent(key)) {
            ++p.absent;
        } else {
            // A read is an error (failed), a value with bytes (added to bytes), or empty (absent).
            // The absent key is recorded so that later levels skip its descendants.
            const auto read = job.refresh ? job.cells->refresh(key) : job.cells->get(key);
            if (!read) {
                ++p.failed;
            } else if (*read) {
                p.bytes += (*read)->size();
            } else {
                job.absent->add(key);
                ++p.absent;
            }
        }
        // Every claimed key counts as done, whatever the result, so done reaches total unless
        // cancel stops the level early.
        ++p.done;
    }
}

void run_level(const Job& job, const std::shared_ptr<Level>& level) {
    int started = 0;
    for (int w = 0; w < WORKERS; ++w) {
        {
            std::lock_guard lock(level->mutex);
            // Counted before the spawn so the wait below cannot see zero while a spawned worker
            // has yet to run; a failed spawn undoes it.
            ++level->running;
        }
        // The lambda holds its own shared_ptr to the level because the worker still holds the
        // mutex after notify_all, when run_level may already be returning.
        auto r = platform::try_spawn_detached("tarnic-area-w", [job, level] {
            work(job, *level);
            std::lock_guard lock(level->mutex);
            --level->running;
            level->ended.notify_all();
        });
        if (r) {
            ++started;
            continue;
        }
        std::fputs(platform::format("failed to spawn thread: {}\n", r.error()).c_str(), stderr);
        std::lock_guard lock(level->mutex);
        --level->running;
    }
    std::unique_lock lock(level->mutex);
    // Levels run strictly one after another, so the next level sees every absent key this one
    // found.
    level->ended.wait(lock, [&] { return level->running == 0; });
    if (started == 0) {
        // No worker took the level: its cells count as failed, so the download ends incomplete.
        const std::uint64_t left = level->keys.size();
        job.progress->failed += left;
        job.progress->done += left;
    }
}

}  // namespace

// Splits the copied keys by level and fetches levels 0 to the highest present, skipping empty
// ones. With no keys, top stays 0, level 0 is empty, and the call only sets finished.
void fetch_all(const std::shared_ptr<residency::CellStore>& cells, std::vector<CellKey> keys,
               const std::shared_ptr<Progress>& progress, bool refresh) {
    std::uint8_t top = 0;
    for (const CellKey& k : keys)
        top = std::max(top, k.level);
    const Job job{cells, progress, std::make_shared<Absent>(), refresh};
    // Cancel is checked between levels here and between keys inside work.
    for (int l = 0; l <= top && !progress->cancel; ++l) {
        auto level = std::make_shared<Level>();
        for (const CellKey& k : keys)
            if (k.level == l) level->keys.push_back(k);
        if (level->keys.empty()) continue;
        run_level(job, level);
    }
    // Set after a complete, cancelled or failed run alike; the caller tells these apart by the
    // counts and the cancel flag.
    progress->finished = true;
}

}  // namespace tarnic_engine::areas
