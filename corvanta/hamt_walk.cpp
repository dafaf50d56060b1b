// The open's walk over the index. The sweep (one pass over the tract from the plow backwards)
// goes first; the level walk finishes what the sweep leaves and does the whole tree when the
// sweep cannot answer. The level walk reads each level's blocks in runs of neighbours by several
// threads at once, every block checked against its seal and decoded by the thread that read it.
// Only what the walk goes on with is kept of a block (its children or the furrows it names), so
// a level of a hundred thousand blocks costs megabytes, not the size of its decoded documents.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "corvanta/detail/hamt_walk.hpp"
#include "platform/core/huge_pages.hpp"
#include "platform/core/thread.hpp"
#include "platform/core/try.hpp"

namespace corvanta::hamt {
namespace {

using detail::AlignedBlock;
using detail::Checked;
using detail::checked_of;
using detail::LevelEntry;

// At most 1 MiB per read, and a gap of more than LEVEL_GAP_BLOCKS unread blocks starts a new
// read: on a disk one request costs about what reading a hundred more blocks does, and the tract
// is a log, so index blocks written together lie together.
constexpr std::uint64_t LEVEL_RUN_BLOCKS = detail::RUN_BLOCKS;
constexpr std::uint64_t LEVEL_GAP_BLOCKS = 64;
// Threads reading (and checking) a level at once, the calling thread among them.
constexpr std::size_t LEVEL_READERS = 8;

// Neighbouring pointers of a level (sorted by position) read as one run of blocks.
struct LevelSpan {
    std::uint64_t start = 0;  // tract position of the first block
    std::uint64_t count = 0;
    std::size_t first = 0;  // the level's entries [first, last)
    std::size_t last = 0;
};

std::vector<LevelSpan> spans_of(const std::vector<LevelEntry>& level, std::uint64_t tract_size) {
    std::vector<LevelSpan> spans;
    for (std::size_t i = 0; i < level.size();) {
        const std::uint64_t start = level[i].pointer.at;
        std::size_t j = i + 1;
        if (start < tract_size) {
            while (j < level.size() && level[j].pointer.at < tract_size &&
                   level[j].pointer.at - start < LEVEL_RUN_BLOCKS &&
                   level[j].pointer.at - level[j - 1].pointer.at <= LEVEL_GAP_BLOCKS)
                ++j;
            spans.push_back({start, level[j - 1].pointer.at - start + 1, i, j});
        }
        i = j;
    }
    return spans;
}

// The level's blocks that the primary's runs hold sealed as their pointers name them, checked;
// the others are left unheld, to be read alone. A device that cannot serve several reads at once
// gets them one at a time while the checking still runs side by side.
std::vector<Checked> check_level(BlockDev& device, const Tract& tract,
                                 const std::vector<LevelEntry>& level) {
    std::vector<Checked> out(level.size());
    const std::vector<LevelSpan> spans = spans_of(level, tract.size);
    if (spans.empty()) return out;
    std::atomic<std::size_t> next_span{0};
    std::mutex device_mutex;
    const bool parallel = device.reads_in_parallel();
    auto read = [&](const LevelSpan& span, std::span<std::uint8_t> run) {
        if (parallel) return device.read_run(tract.base + span.start, run);
        const std::lock_guard lock(device_mutex);
        return device.read_run(tract.base + span.start, run);
    };
    auto work = [&] {
        const auto buffer = detail::run_buffer();
        std::vector<block::BlockIn> blocks;
        std::vector<std::optional<Seal>> seals;
        for (std::size_t s = next_span++; s < spans.size(); s = next_span++) {
            const LevelSpan& span = spans[s];
            const std::span<std::uint8_t> run(buffer[0].bytes.data(),
                                              static_cast<std::size_t>(span.count) * BLOCK_SIZE);
            if (!read(span, run)) continue;
            blocks.clear();
            for (std::size_t k = span.first; k < span.last; ++k) {
                const auto offset =
                    static_cast<std::size_t>(level[k].pointer.at - span.start) * BLOCK_SIZE;
                blocks.emplace_back(run.data() + offset, BLOCK_SIZE);
            }
            seals.resize(blocks.size());
            block::sealed_hp_many(blocks, seals);
            for (std::size_t k = span.first; k < span.last; ++k) {
                if (seals[k - span.first] != level[k].pointer.hash) continue;
                auto doc = decode_doc(blocks[k - span.first]);
                if (!doc) continue;
                out[k] = checked_of(*doc, tract);
                out[k].held = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min(LEVEL_READERS, spans.size()); ++t)
        helpers.push_back(platform::spawn_joinable("vault-open", work));
    work();
    for (auto& helper : helpers)
        helper.join();
    return out;
}

// The level walk from the given pointers: each level's pointers in tract order. A block the runs
// do not hold as its pointer names it is read alone, so that every fallback (the secondary's
// copy, blank blocks, errors) is the single-block reader's.
[[nodiscard]] Result<void> walk_levels(Mirror& mirror, const Tract& tract,
                                       std::vector<LevelEntry> level, BlockList& live,
                                       std::vector<std::uint64_t>& furrows,
                                       std::vector<StalePointer>& stale, WalkedNodes* nodes) {
    std::vector<LevelEntry> next;
    while (!level.empty()) {
        std::ranges::sort(level, {}, [](const LevelEntry& e) { return e.pointer.at; });
        std::vector<Checked> checked = check_level(mirror.primary(), tract, level);
        for (std::size_t i = 0; i < level.size(); ++i) {
            const LevelEntry& e = level[i];
            Checked& c = checked[i];
            if (!c.held) {
                auto alone =
                    TRY(read_doc(mirror, tract.base, tract.size, e.pointer.at, e.pointer.hash));
                if (!alone) {
                    stale.push_back({e.prefix, e.pointer.hash, e.pointer.at});
                    continue;
                }
                c = checked_of(*alone, tract);
            }
            live.push_back(e.pointer);
            if (c.node) {
                if (e.depth > MAX_DEPTH)
                    return std::unexpected(error::corrupt("index deeper than any key routes"));
                for (const auto& [slot, child] : c.children)
                    next.push_back({child, with_chunk(e.prefix, e.depth, slot), e.depth + 1});
                if (nodes) nodes->nodes.emplace_back(e.pointer, detail::kept_of(c));
                continue;
            }
            const auto positions = TRY(std::move(c.furrows));
            furrows.insert(furrows.end(), positions.begin(), positions.end());
            if (nodes && c.leaf) nodes->leaves.emplace_back(e.pointer, std::move(*c.leaf));
        }
        level.swap(next);
        next.clear();
    }
    return {};
}

}  // namespace

static_assert(detail::RUN_BLOCKS * BLOCK_SIZE == platform::huge_pages::BLOCK);

void detail::FreeRunBuffer::operator()(AlignedBlock* blocks) const noexcept {
    platform::huge_pages::free_block(blocks);
}

detail::RunBuffer detail::run_buffer() {
    return RunBuffer(static_cast<AlignedBlock*>(platform::huge_pages::allocate_block()));
}

Checked detail::checked_of(const TractDoc& doc, const Tract& tract) {
    Checked out;
    if (const auto* node = std::get_if<Node>(&doc)) {
        out.node = true;
        out.route = node->route;
        out.depth = node->depth;
        for (std::size_t slot = 0; slot < FANOUT; ++slot) {
            const auto& c = node->children[slot];
            if (const auto* child = c ? std::get_if<Sealed>(&*c) : nullptr)
                out.children.emplace_back(slot, *child);
        }
        return out;
    }
    out.furrows = furrow_positions(doc, tract);
    if (out.furrows) {
        if (auto facts = leaf_facts(doc, tract)) out.leaf = std::move(*facts);
    }
    return out;
}

KeptNode detail::kept_of(const Checked& node) {
    KeptNode kept{node.route, node.depth, 0, {}};
    kept.children.reserve(node.children.size());
    for (const auto& [slot, child] : node.children) {
        kept.map |= std::uint32_t{1} << slot;
        kept.children.push_back(child);
    }
    return kept;
}

[[nodiscard]] Result<void> walk_child_tree(Mirror& mirror, const Tract& tract, Sealed pointer,
                                           const Key& prefix, std::size_t depth, BlockList& live,
                                           std::vector<std::uint64_t>& furrows,
                                           std::vector<StalePointer>& stale, WalkedNodes* nodes) {
    // Whenever the level walk after the sweep finds anything amiss (an error, a stale pointer),
    // the level walk does the whole tree, so that damage is met and reported in the order it
    // always was.
    // The sweep adds to the lists in place (a copy of the live list would cost as much memory
    // again, in fresh pages), and what it added is cut off when the level walk starts over.
    const LevelEntry top{pointer, prefix, depth};
    const std::size_t live_from = live.size();
    const std::size_t furrows_from = furrows.size();
    const std::size_t nodes_from = nodes ? nodes->nodes.size() : 0;
    const std::size_t leaves_from = nodes ? nodes->leaves.size() : 0;
    std::vector<LevelEntry> left;
    if (detail::sweep_child_tree(mirror.primary(), tract, top, live, furrows, left,
                                 detail::SWEEP_KEEP_BYTES, nodes)) {
        std::vector<StalePointer> rest_stale;
        auto rest = walk_levels(mirror, tract, std::move(left), live, furrows, rest_stale, nodes);
        if (rest && rest_stale.empty()) return {};
    }
    live.resize(live_from);
    furrows.resize(furrows_from);
    if (nodes) {
        nodes->nodes.resize(nodes_from);
        nodes->leaves.resize(leaves_from);
    }
    return walk_levels(mirror, tract, {top}, live, furrows, stale, nodes);
}

}  // namespace corvanta::hamt
