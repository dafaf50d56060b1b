#pragma once
// The documents of the index that live in tract blocks: trie nodes, small values in one block
// (lone), large values as a directory (extent) over pieces (furrows), and the read-only direct
// directory. Encoders build sealed blocks; the readers check seals and owners.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "corvanta/block.hpp"
#include "corvanta/mirror.hpp"
#include "corvanta/sealed.hpp"
#include "platform/core/pool.hpp"
#include "wqz/types/kind.hpp"

namespace corvanta::hamt {

using Key = std::array<std::uint8_t, 32>;
using block::Seal;
using wqz::Bytes;

// A pointer to a block in the tract.
struct Sealed {
    std::uint64_t at = 0;  // tract position
    Seal hash{};
    bool operator==(const Sealed&) const = default;
};
// A child node still in memory, by its index in the trie's node list; never stored.
struct Unflushed {
    std::size_t node = 0;
    bool operator==(const Unflushed&) const = default;
};
using Child = std::variant<Sealed, Unflushed>;

inline constexpr std::size_t FANOUT = 32;

struct Node {
    std::array<std::optional<Child>, FANOUT> children;
    Key route{};
    std::uint8_t depth = 0;
    bool operator==(const Node&) const = default;
};

struct Run {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    bool operator==(const Run&) const = default;
};

struct Lone {
    Key key{};
    Bytes value;
    bool operator==(const Lone&) const = default;
};
struct Extent {
    Key key{};
    std::uint64_t size = 0;
    std::vector<Run> runs;
    bool operator==(const Extent&) const = default;
};
struct Direct {
    Key key{};
    std::uint64_t size = 0;
    std::vector<std::uint64_t> positions;
    bool operator==(const Direct&) const = default;
};
struct Furrow {
    Key key{};
    std::uint64_t index = 0;
    Bytes bytes;
    bool operator==(const Furrow&) const = default;
};

using TractDoc = std::variant<Node, Lone, Extent, Direct, Furrow>;

// A value of up to this many bytes is one lone block; a larger one is cut into furrows of it.
std::size_t lone_capacity();
std::size_t furrow_capacity();
// The most runs one extent holds.
std::size_t max_runs();
// The number of furrows of a value of `length` bytes.
std::uint64_t furrow_count(std::uint64_t length);

// Every child must be Sealed: children are flushed before their parent.
Block encode_node(const Node& node);
// encode_node's block before its seal, for `block::seal_blocks` to seal with others.
Block node_draft(const Node& node);
// node_draft made in `draft`, which must be fresh (a value-initialised Draft).
void node_draft(const Node& node, block::Draft& draft);
Block encode_lone(const Key& key, std::span<const std::uint8_t> value);
// encode_lone's block before its seal: a batch seals its small values side by side.
Block lone_draft(const Key& key, std::span<const std::uint8_t> value);
// lone_draft made in `draft`, which must be fresh (a value-initialised Draft).
void lone_draft(const Key& key, std::span<const std::uint8_t> value, block::Draft& draft);
[[nodiscard]] Result<Block> encode_extent(const Key& key, std::uint64_t size,
                                          std::span<const Run> runs);
// encode_extent's block before its seal: a batch seals its extents side by side.
[[nodiscard]] Result<Block> extent_draft(const Key& key, std::uint64_t size,
                                         std::span<const Run> runs);
Block encode_furrow(const Key& key, std::uint64_t index, std::span<const std::uint8_t> bytes);
// Every furrow of `value` in order, as encode_furrow gives each, sealed side by side.
std::vector<Block> encode_furrows(const Key& key, std::span<const std::uint8_t> value);
// As `encode_furrows`, into `out` (emptied first): a buffer kept from put to put holds the
// furrows of the next large value without new memory.
void encode_furrows_into(const Key& key, std::span<const std::uint8_t> value,
                         std::vector<Block>& out);

// Consecutive positions as runs, in the given order; never joined across the tract's end.
std::vector<Run> compress_runs(std::span<const std::uint64_t> positions);
// The positions of the runs, which must number exactly the furrows of `length` bytes.
[[nodiscard]] Result<std::vector<std::uint64_t>> expand_runs(std::span<const Run> runs,
                                                             std::uint64_t length);

[[nodiscard]] Result<TractDoc> decode_doc(block::BlockIn block);
// The same answer as decode_doc for every block, from the generic value parser alone: the
// reference that decode_doc's fast path for this program's own encodings is held to.
[[nodiscard]] Result<TractDoc> decode_doc_generic(block::BlockIn block);
// The document at a tract position, checked against the seal that led to it; nothing for a
// blank block.
[[nodiscard]] Result<std::optional<TractDoc>> read_doc(Mirror& mirror, std::uint64_t base,
                                                       std::uint64_t size, std::uint64_t position,
                                                       const Seal& expected);
// Furrow `index` of `key`'s value, as the primary holds it or, when the primary's copy is not
// that furrow, as the secondary does (then written back). Checking is left to the caller.
[[nodiscard]] Result<void> read_furrow(Mirror& mirror, std::uint64_t base, std::uint64_t size,
                                       std::uint64_t position, const Key& key, std::uint64_t index,
                                       Block& out);
// Furrows of `key`'s value at `positions` (in index order), handed to `each(index, block)` in
// order. Neighbours are read in one request; a furrow the primary does not give as that furrow
// (and every one of a failed request) is read alone by `read_furrow`. Checking is left to `each`.
[[nodiscard]] Result<void> for_each_furrow(
    Mirror& mirror, std::uint64_t base, std::uint64_t size, const Key& key,
    std::span<const std::uint64_t> positions,
    platform::FunctionRef<Result<void>(std::size_t, const Block&)> each);
// Furrow `index` of `key`'s value as read: refused unless sealed and named so.
[[nodiscard]] Result<Furrow> checked_furrow(block::BlockIn block, const Key& key,
                                            std::uint64_t index);
// A large value put together from its furrows, each checked for its owner and index.
[[nodiscard]] Result<Bytes> read_furrows(Mirror& mirror, std::uint64_t base, std::uint64_t size,
                                         const Key& key, std::uint64_t length,
                                         std::span<const std::uint64_t> positions);

}  // namespace corvanta::hamt
