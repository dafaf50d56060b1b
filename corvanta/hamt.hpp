#pragma once
// The vault's index: a copy-on-write hash array mapped trie of 32-way nodes from 32-byte keys to
// values in the tract. Operations never change a block on the device: they copy the nodes on
// their path into `nodes`, change them there and append new value blocks; the vault's commit
// writes the changed nodes bottom-up and records the new root. `written` and `superseded` tell
// the vault which blocks became live and which no longer are.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "corvanta/hamt_doc.hpp"
#include "corvanta/mirror.hpp"
#include "corvanta/tract.hpp"

namespace corvanta::hamt {

// The deepest level a key can route to: 256 key bits in 5-bit chunks.
inline constexpr std::size_t MAX_DEPTH = 51;

// The 5-bit slot of `key` at `depth` (most significant bit first; bits past 255 are zero).
std::uint8_t chunk(const Key& key, std::size_t depth);
// `prefix` with the 5-bit slot at `depth` set to `slot`: the route of a node's child.
Key with_chunk(Key prefix, std::size_t depth, std::size_t slot);

// A pointer to a blank block.
struct StalePointer {
    Key prefix{};
    Seal hash{};
    std::uint64_t at = 0;
    bool operator==(const StalePointer&) const = default;
};

// A pointer whose target or furrows are broken; `error` is always Corrupt.
struct DanglingPointer {
    Error error;
    Key prefix{};
    Seal hash{};
    std::uint64_t at = 0;
    std::optional<Key> key;  // the value whose furrows are broken
    bool operator==(const DanglingPointer&) const = default;
};

// (tract position, seal) pairs: the walks' live lists and the index's change lists.
using BlockList = std::vector<Sealed>;

// A live furrow the reaper found in its window.
struct WindowFurrow {
    std::uint64_t at = 0;
    std::uint64_t index = 0;
    Seal seal{};
};

// What the flushed nodes kept for the reaper's repointing may take, in bytes. Kept with the
// children they have, a node costs some 300 bytes in a large index: 16 MiB hold every node of
// an index of 100,000 records (about 32,000 nodes). A node missing here is read from the disk,
// one block at a time, for each block the reaper moves below it.
inline constexpr std::size_t KEPT_NODE_BYTES = std::size_t{16} << 20;
// What the leaves kept for the puts may take, in bytes, twice over: the leaves the index writes,
// moves or reads (some 230 bytes each, so about 70,000 of one block), and the row of those the
// open's walk met (112 bytes each: the 100,000 leaves of an index of 100,000 records take 11 MB).
// A put whose route ends at a leaf missing from both reads that leaf from the disk.
inline constexpr std::size_t KEPT_LEAF_BYTES = std::size_t{16} << 20;
// The most furrows the index keeps a buffer for between puts (1 MiB): the cell cache's values
// (100-400 KB) fit, and a rare larger value does not hold its memory for the vault's life.
inline constexpr std::uint64_t KEPT_FURROW_BLOCKS = 256;
// The node drafts of a commit that flushes from `KEPT_DRAFTS_FROM` to `KEPT_DRAFTS` nodes are made
// in room kept from commit to commit (8 MiB at most); see `Hamt::flush_node`.
inline constexpr std::size_t KEPT_DRAFTS_FROM = 32;
inline constexpr std::size_t KEPT_DRAFTS = 2048;

// A flushed node as it is kept: the children it has, in slot order. The full form holds all 32
// places (about 1.8 KB); the nodes near the leaves of a large index have two or three children.
struct KeptNode {
    Key route{};
    std::uint8_t depth = 0;
    std::uint32_t map = 0;         // bit s: slot s has a child
    std::vector<Sealed> children;  // one per bit of `map`, in slot order

    // `node`'s children must all be Sealed, as a flushed node's are.
    static KeptNode of(const Node& node);
    Node node() const;
};

// What a leaf block tells a put of its key without being read again: whose value it holds and,
// for a value in furrows, its size and where the furrows lie. A put of a new value learns from
// it that the value differs (see `Hamt::may_hold`) and which blocks the old value leaves dead.
struct LeafFacts {
    Key key{};
    bool lone = false;         // the value is in the leaf block itself
    std::uint64_t size = 0;    // a value in furrows: its length
    std::vector<Run> furrows;  // ... and its furrows' positions, in order
    bool operator==(const LeafFacts&) const = default;
};

// Blocks of one put that its caller made and sealed ahead, side by side with other puts' (one
// seal at a time leaves most of the vector unit idle), or on another thread: each is exactly the
// block the put would make itself. Whoever fills it keeps the blocks until the put returns.
struct SealedAhead {
    const Block* lone = nullptr;     // encode_lone(key, value)
    std::span<const Block> furrows;  // encode_furrows(key, value)
    // The extent of the value's furrows as placed at `extent_runs`: the put takes it only when
    // its furrows went exactly there, and makes its own otherwise.
    const Block* extent = nullptr;
    std::span<const Run> extent_runs;
};

// The leaf's facts; an error for a block that is no leaf, or an extent whose furrows the tract
// cannot hold.
[[nodiscard]] Result<LeafFacts> leaf_facts(const TractDoc& doc, const Tract& tract);

// The index blocks an open's walk read and checked against their seals, in the order it met them.
struct WalkedNodes {
    std::vector<std::pair<Sealed, KeptNode>> nodes;
    std::vector<std::pair<Sealed, LeafFacts>> leaves;
};

// What an entry of a Kept counts against its budget: a node's or a leaf's bytes.
std::size_t kept_cost(const LeafFacts& leaf);
std::size_t kept_cost(const KeptNode& node);

// What blocks hold, by (position, seal), the newest kept within a budget (`kept_cost` of each
// entry). A sealed pointer names one block's contents, so a kept entry is the block as the
// pointer names it. An entry taken out leaves no trace: only entries still held count against
// the budget.
template <class T>
class Kept {
  public:
    explicit Kept(std::size_t budget) : budget_(budget) {}
    void keep(Sealed at, T value);
    // The entry, handed over: a node's taker copies it and so supersedes the block.
    std::optional<T> take(Sealed at);
    // The entry, left in place; null when not kept.
    const T* find(Sealed at) const;
    std::size_t size() const { return entries_.size(); }
    std::size_t cost() const { return cost_; }

  private:
    struct Entry {
        std::uint64_t age = 0;
        std::size_t cost = 0;
        T value;
    };
    using Place = std::pair<std::uint64_t, Seal>;
    std::size_t budget_;
    std::size_t cost_ = 0;
    std::uint64_t next_age_ = 0;
    std::map<Place, Entry> entries_;
    std::map<std::uint64_t, Place> by_age_;  // oldest first
};

using KeptNodes = Kept<KeptNode>;
using KeptLeaves = Kept<LeafFacts>;

// The live blocks of a reaper window held in memory for their move, by tract position. The room
// stays from window to window, and a block is copied into it once: in a map made anew for each
// window, every block was an allocation of its own, and one read again was zeroed before the copy.
class WindowBlocks {
  public:
    // Room for position `at`'s block, which the caller fills: the room it has when it has one.
    Block& place(std::uint64_t at);
    const Block* find(std::uint64_t at) const;
    bool contains(std::uint64_t at) const { return slots_.contains(at); }
    void erase(std::uint64_t at);
    std::size_t size() const { return slots_.size(); }
    // Forgets every block, keeping the room of at most `keep` of them.
    void clear(std::size_t keep);

  private:
    static constexpr std::size_t CHUNK = 64;  // blocks per allocation (256 KiB)
    Block& slot(std::size_t i) { return chunks_[i / CHUNK][i % CHUNK].bytes; }
    const Block& slot(std::size_t i) const { return chunks_[i / CHUNK][i % CHUNK].bytes; }
    std::vector<std::vector<block::UnsetBlock>> chunks_;  // each of CHUNK blocks, never resized
    std::map<std::uint64_t, std::size_t> slots_;          // by position, the room holding its block
    std::vector<std::size_t> free_;                       // rooms made and not holding a block
};

class Hamt {
  public:
    std::optional<Child> root;
    std::vector<Node> nodes;
    BlockList written;     // appended since the last commit
    BlockList superseded;  // no longer referenced since the last commit
    std::uint64_t repointed = 0;
    // While set, index blocks read on a key's route are kept decoded by (position, seal): a
    // batch checks each key against the committed index and then puts it, walking the same
    // route twice. A sealed pointer names one block's contents, so a kept block stays right for
    // as long as the pointer is live; the vault keeps them for one batch only.
    bool remember_routes = false;
    std::map<std::pair<std::uint64_t, Seal>, TractDoc> routes;
    // The newest nodes this index flushed, for the reaper: each block it moves is repointed from
    // its parent, and a parent is mostly a node written lately.
    KeptNodes kept_nodes{KEPT_NODE_BYTES};
    // The nodes the last flushes wrote, not yet in `kept_nodes`: a flush only lists them, so that
    // the commit's first write does not wait for the map's bookkeeping, and they go in (in the
    // order written) when the vault drafts the next batch, or before `kept_nodes` is next used.
    std::vector<std::pair<Sealed, KeptNode>> flushed_nodes;
    // Puts `flushed_nodes` into `kept_nodes`.
    void keep_flushed();
    // The leaves the open walked and this index wrote, moved or read since: a new key whose
    // route ends at another key's leaf splits it knowing that key, and a new value of a key
    // replaces its leaf, without reading the leaf again.
    KeptLeaves kept_leaves{KEPT_LEAF_BYTES};
    // The leaves the open's walk met, sorted by (position, seal): one row the walk already made,
    // since a map entry each for 100,000 leaves cost an open more than its reads did.
    std::vector<std::pair<Sealed, LeafFacts>> walked_leaves;
    // What `kept_leaves` or `walked_leaves` holds of the leaf; null when neither does.
    const LeafFacts* kept_leaf(Sealed leaf) const;
    // The reaper's read buffer, kept from window to window rather than made and zeroed anew, and
    // block-aligned: a file with direct I/O reads into it with no bounce copy (a megabyte per
    // run).
    std::vector<block::UnsetBlock> reap_run;
    // The window's blocks kept for their move.
    WindowBlocks reap_kept;
    // The furrows of the value being put, kept from put to put for values of up to
    // `KEPT_FURROW_BLOCKS` furrows: a buffer made anew for each large value got fresh pages from
    // the system every time (the read cache keeps the values that took the freed ones), and their
    // faults cost a commit more than sealing the furrows did.
    std::vector<Block> furrow_run;
    // The drafts of a commit's many nodes (see `KEPT_DRAFTS_FROM`), kept between commits.
    std::vector<block::Draft> node_drafts;

    // The key's leaf pointer, or nothing.
    [[nodiscard]] Result<std::optional<Sealed>> find_leaf(Mirror& mirror, const Tract& tract,
                                                          const Key& key);
    // False when the committed index surely does not hold `value` for the key: the key's route,
    // walked through the nodes lately flushed where they hold it, ends without its leaf or at a
    // leaf that differs from `value` (see `holds`); true when it may (`holds` then tells from the
    // disk).
    // `ahead`: the put's blocks its caller sealed ahead.
    [[nodiscard]] Result<bool> may_hold(Mirror& mirror, const Tract& tract, const Liveness& live,
                                        const Key& key, std::span<const std::uint8_t> value,
                                        const SealedAhead& ahead = {});
    [[nodiscard]] Result<std::optional<Bytes>> lookup(Mirror& mirror, const Tract& tract,
                                                      const Key& key);
    // Stores the value as one lone block, or as furrows and an extent. On failure `root`,
    // `written` and `superseded` are as before. `ahead` as for `may_hold`: a batch seals its
    // puts' blocks side by side before it puts them.
    [[nodiscard]] Result<void> put(Mirror& mirror, Tract& tract, const Liveness& live,
                                   const Key& key, std::span<const std::uint8_t> value,
                                   const SealedAhead& ahead = {});
    // Whether the key's value is `value`, its pieces read from the disk: a value of another
    // size reads nothing, and the first piece that differs ends the comparison (by its seal
    // where `live` knows it, else as read).
    [[nodiscard]] Result<bool> holds(Mirror& mirror, const Tract& tract, const Liveness& live,
                                     const Key& key, std::span<const std::uint8_t> value);
    // Removes the key; with `scrub` its blocks are zeroed on the device. False when absent.
    [[nodiscard]] Result<bool> delete_key(Mirror& mirror, const Tract& tract, const Liveness& live,
                                          const Key& key, bool scrub);
    // Replaces the pointer `from` on the route of `route` by `to`; `repointed` counts hits.
    // Nodes deeper than target_depth + 1 are not read (255: no limit).
    [[nodiscard]] Result<std::optional<Child>> repoint(Mirror& mirror, const Tract& tract,
                                                       std::optional<Child> child,
                                                       std::size_t depth, const Key& route,
                                                       std::uint8_t target_depth, Sealed from,
                                                       Sealed to);
    // Unlinks the pointer `leaf` found on the route of `key`; nodes are kept, even when empty.
    [[nodiscard]] Result<std::optional<Child>> prune_child(Mirror& mirror, const Tract& tract,
                                                           std::optional<Child> child,
                                                           std::size_t depth, const Key& key,
                                                           Sealed leaf);
    // Writes node j after its in-memory children, depth first; returns its new pointer.
    [[nodiscard]] Result<Sealed> flush_node(Mirror& mirror, Tract& tract, const Liveness& live,
                                            std::size_t j);

    // Moves the live blocks of up to `window` blocks behind the plow forward and advances the
    // reap over them.
    [[nodiscard]] Result<void> reap_window(Mirror& mirror, Tract& tract, const Liveness& live,
                                           std::uint64_t window);
    // Every block reachable from a sealed root, furrows included.
    [[nodiscard]] Result<void> walk_live(Mirror& mirror, const Tract& tract, BlockList& live) const;

  private:
    struct Found;
    // With `kept`, a node this index flushed lately is taken from memory, not from the disk.
    // Where a flush of `count` nodes makes their drafts: `fresh` or `node_drafts`, emptied.
    std::vector<block::Draft>& drafts_room(std::size_t count, std::vector<block::Draft>& fresh);
    [[nodiscard]] Result<std::optional<TractDoc>> read_route(Mirror& mirror, const Tract& tract,
                                                             Sealed pointer, bool kept = false);
    [[nodiscard]] Result<std::optional<Found>> walk_to_leaf(Mirror& mirror, const Tract& tract,
                                                            const Key& key,
                                                            const char* furrow_text);
    [[nodiscard]] Result<void> put_blocks(Mirror& mirror, Tract& tract, const Liveness& live,
                                          const Key& key, std::span<const std::uint8_t> value,
                                          const SealedAhead& ahead);
    [[nodiscard]] Result<Child> insert_child(Mirror& mirror, const Tract& tract,
                                             const Liveness& live, std::optional<Child> child,
                                             std::size_t depth, const Key& key, Sealed leaf);
    [[nodiscard]] Result<Child> split(std::size_t depth, const Key& key_a, Child a,
                                      const Key& key_b, Child b);
    // Supersedes the leaf and its furrows.
    [[nodiscard]] Result<void> remove_leaf_blocks(Mirror& mirror, const Tract& tract,
                                                  const Liveness& live, Sealed leaf,
                                                  const LeafFacts& facts);
    // Keeps the facts of a leaf read from the disk (nothing of a leaf whose furrows are damaged:
    // the put that meets it reads it again and reports the damage).
    void keep_leaf(Sealed leaf, const TractDoc& doc, const Tract& tract);
    // The first `blocks` blocks of `reap_run` (at most a run's length), as bytes.
    std::span<std::uint8_t> reap_run_bytes(std::uint64_t blocks);
    // `kept`: blocks of the window as its scan read them, by position.
    [[nodiscard]] Result<void> move_furrows(Mirror& mirror, Tract& tract, const Liveness& live,
                                            const Key& owner, std::vector<WindowFurrow>& furrows,
                                            const WindowBlocks& kept);
    // Reads the `wanted` blocks (in the window's order) that `kept` lacks, in runs of neighbours,
    // and keeps those whose seals match; a block a run cannot give is left to be read alone.
    void read_again(Mirror& mirror, const Tract& tract, std::span<const Sealed> wanted,
                    WindowBlocks& kept);
    // `scanned`: the block as the window's scan read it, or null to read it again.
    [[nodiscard]] Result<void> move_block(Mirror& mirror, Tract& tract, const Liveness& live,
                                          Sealed block, const Block* scanned);
};

// The furrow positions an extent or direct leaf names (nothing for other documents). An extent
// claiming more furrows than the tract has blocks is refused before anything is listed.
[[nodiscard]] Result<std::vector<std::uint64_t>> furrow_positions(const TractDoc& doc,
                                                                  const Tract& tract);

// The live walk below one pointer: every reachable block, furrows read and included.
[[nodiscard]] Result<void> walk_child(Mirror& mirror, const Tract& tract, Sealed pointer,
                                      const Key& prefix, std::size_t depth, BlockList& live,
                                      std::vector<StalePointer>& stale);
// The same over index blocks only; furrow positions are listed without being read. With
// `nodes`, the nodes it read are handed over as they are kept.
[[nodiscard]] Result<void> walk_child_tree(Mirror& mirror, const Tract& tract, Sealed pointer,
                                           const Key& prefix, std::size_t depth, BlockList& live,
                                           std::vector<std::uint64_t>& furrows,
                                           std::vector<StalePointer>& stale,
                                           WalkedNodes* nodes = nullptr);
// The repairing walk: broken targets are recorded and the walk goes on.
[[nodiscard]] Result<void> walk_child_repair(Mirror& mirror, const Tract& tract, Sealed pointer,
                                             const Key& prefix, std::size_t depth, BlockList& live,
                                             std::vector<StalePointer>& stale,
                                             std::vector<DanglingPointer>& dangling);
[[nodiscard]] Result<void> repair_check_furrows(Mirror& mirror, const Tract& tract, Sealed leaf,
                                                const Key& prefix, const Key& key,
                                                std::span<const std::uint64_t> positions,
                                                BlockList& live,
                                                std::vector<DanglingPointer>& dangling);

}  // namespace corvanta::hamt

namespace corvanta {
using hamt::Hamt;
}  // namespace corvanta
