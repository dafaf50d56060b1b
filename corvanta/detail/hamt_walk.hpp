#pragma once
// What the open's two walks over the index share: the level walk (each level's blocks read in
// runs of neighbours) and the sweep (one pass over the tract from the plow backwards).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corvanta/hamt.hpp"

namespace corvanta::hamt::detail {

// A pointer still to follow, with where it sits in the trie.
struct LevelEntry {
    Sealed pointer;
    Key prefix{};
    std::size_t depth = 0;
};

// What the walk goes on with of one index block.
struct Checked {
    bool held = false;  // the block was read sealed as its pointer names it
    bool node = false;
    Key route{};  // a node's
    std::uint8_t depth = 0;
    std::vector<std::pair<std::size_t, Sealed>> children;  // a node's sealed children by slot
    Result<std::vector<std::uint64_t>> furrows;            // a leaf's furrow positions
    std::optional<LeafFacts> leaf;                         // a sound leaf's facts
};

using block::AlignedBlock;

// The most blocks the walks read in one request (1 MiB).
inline constexpr std::uint64_t RUN_BLOCKS = 256;

struct FreeRunBuffer {
    void operator()(AlignedBlock* blocks) const noexcept;
};

// Memory for one run of RUN_BLOCKS blocks, on a huge page where the kernel grants one. A direct
// read into fresh 4 KiB pages costs a page fault per block, and on a virtual machine a fault
// costs more than reading the block: the walks' read buffers would cost an open more in faults
// than in reads.
using RunBuffer = std::unique_ptr<AlignedBlock[], FreeRunBuffer>;
RunBuffer run_buffer();

Checked checked_of(const TractDoc& doc, const Tract& tract);
// A node as checked, as the index keeps it.
KeptNode kept_of(const Checked& node);

// Bytes of block copies the sweep may keep for pointers met after their blocks.
inline constexpr std::size_t SWEEP_KEEP_BYTES = std::size_t{128} << 20;

// The sweep: every index block below `top` that lies older in the log than its pointer, read
// in one pass of large requests from the plow backwards, and those it met before their pointers
// from the copies it kept of them (up to `keep_bytes`). What it found sound goes to `live` and
// `furrows`; pointers it could not settle (to a block of which it kept no copy, or one it did not
// read sealed as named) go to `left` for the level walk. False when the
// pass cannot answer (a node failed its seal after its children were followed, a node lies too
// deep, or a leaf's furrows are damaged): then what it added to the outputs is to be dropped and
// the level walk does the tree. With `nodes`, the nodes and leaves it took go there (a leaf that
// fails its seal is taken out again, as from `live`).
[[nodiscard]] bool sweep_child_tree(BlockDev& device, const Tract& tract, const LevelEntry& top,
                                    BlockList& live, std::vector<std::uint64_t>& furrows,
                                    std::vector<LevelEntry>& left,
                                    std::size_t keep_bytes = SWEEP_KEEP_BYTES,
                                    WalkedNodes* nodes = nullptr);

}  // namespace corvanta::hamt::detail
