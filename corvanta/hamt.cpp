#include "corvanta/hamt.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/try.hpp"

namespace corvanta::hamt {
namespace {

using error::corrupt;

// Blocks the reaper reads in one request (1 MiB).
constexpr std::uint64_t REAP_RUN_BLOCKS = 256;
// Live blocks of a window the reaper keeps from its scan for the move (4 MiB); the rest are read
// again when they move.
constexpr std::size_t REAP_KEPT_BLOCKS = 1024;
// Dead blocks a run of blocks to move reads over between two of them, rather than making two
// requests.
constexpr std::uint64_t REAP_RUN_GAP = 16;
// Nodes of a commit the node arena has room for from the first commit; a commit of eight puts
// makes a few dozen.
constexpr std::size_t ARENA_NODES = 256;

// The slot at `depth`, or an error for a trie deeper than any key can route: only a damaged
// or forged device holds one, and it must not reach the chunk rule's precondition.
[[nodiscard]] Result<std::size_t> slot_at(const Key& key, std::size_t depth) {
    if (depth > MAX_DEPTH) return std::unexpected(corrupt("index deeper than any key routes"));
    return chunk(key, depth);
}

}  // namespace

Key with_chunk(Key prefix, std::size_t depth, std::size_t slot) {
    for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t bit = 5 * depth + k;
        if (bit >= 256) break;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((slot >> (4 - k)) & 1u) {
            prefix[bit / 8] |= mask;
        } else {
            prefix[bit / 8] = static_cast<std::uint8_t>(prefix[bit / 8] & ~mask);
        }
    }
    return prefix;
}

namespace {

const Key* leaf_key(const TractDoc& doc) {
    if (const auto* l = std::get_if<Lone>(&doc)) return &l->key;
    if (const auto* e = std::get_if<Extent>(&doc)) return &e->key;
    if (const auto* d = std::get_if<Direct>(&doc)) return &d->key;
    return nullptr;
}

[[nodiscard]] Result<Sealed> append_one(Mirror& mirror, Tract& tract, const Liveness& live,
                                        const Block& b) {
    auto at = TRY(tract.append(mirror, live, std::span(&b, 1)));
    return Sealed{at.front(), block::seal_of(b)};
}

[[nodiscard]] Result<void> read_tract_block(Mirror& mirror, const Tract& tract, std::uint64_t p,
                                            Block& out) {
    if (p >= tract.size) return std::unexpected(Error::out_of_bounds(p));
    return mirror.read(tract.base + p, out);
}

[[nodiscard]] Result<std::optional<TractDoc>> read_at(Mirror& mirror, const Tract& tract,
                                                      Sealed pointer) {
    return read_doc(mirror, tract.base, tract.size, pointer.at, pointer.hash);
}

// A strict order on (position, seal), for sorted block lists.
bool by_place(const Sealed& a, const Sealed& b) {
    return std::tie(a.at, a.hash) < std::tie(b.at, b.hash);
}

bool contains(const BlockList& list, Sealed b) {
    return std::ranges::find(list, b) != list.end();
}

// The furrow positions the facts name, in order.
std::vector<std::uint64_t> positions_of(const LeafFacts& facts) {
    std::vector<std::uint64_t> positions;
    for (const auto& run : facts.furrows)
        for (std::uint64_t k = 0; k < run.count; ++k)
            positions.push_back(run.start + k);
    return positions;
}

// The seals of the run's referenced blocks, hashed side by side (by offset in the run; nothing
// for the others): only a referenced block can be live, and one at a time the hashing cost the
// reaper more than its reads.
void seal_referenced(std::span<const std::uint8_t> run, std::uint64_t from, const Liveness& live,
                     std::vector<std::optional<Seal>>& seals) {
    const std::size_t count = run.size() / BLOCK_SIZE;
    std::vector<block::BlockIn> blocks;
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < count; ++k) {
        if (!live.is_referenced(from + k)) continue;
        blocks.emplace_back(run.data() + k * BLOCK_SIZE, BLOCK_SIZE);
        offsets.push_back(k);
    }
    std::vector<std::optional<Seal>> found(blocks.size());
    block::sealed_hp_many(blocks, found);
    seals.assign(count, std::nullopt);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        seals[offsets[i]] = found[i];
}

}  // namespace

std::uint8_t chunk(const Key& key, std::size_t depth) {
    platform::check(depth <= MAX_DEPTH, "hash trie routed below its deepest level");
    unsigned value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t bit = 5 * depth + k;
        const unsigned b = bit < 256 ? (unsigned{key[bit / 8]} >> (7 - bit % 8)) & 1u : 0u;
        value = (value << 1) | b;
    }
    return static_cast<std::uint8_t>(value);
}

Result<std::vector<std::uint64_t>> furrow_positions(const TractDoc& doc, const Tract& tract) {
    if (const auto* d = std::get_if<Direct>(&doc)) return d->positions;
    const auto* e = std::get_if<Extent>(&doc);
    if (!e) return std::vector<std::uint64_t>{};
    if (furrow_count(e->size) > tract.size)
        return std::unexpected(corrupt(platform::format(
            "extent of {} bytes needs more furrows than the tract has blocks", e->size)));
    return expand_runs(e->runs, e->size);
}

Result<LeafFacts> leaf_facts(const TractDoc& doc, const Tract& tract) {
    if (const auto* lone = std::get_if<Lone>(&doc)) return LeafFacts{lone->key, true, 0, {}};
    const auto* extent = std::get_if<Extent>(&doc);
    const auto* direct = std::get_if<Direct>(&doc);
    if (!extent && !direct) return std::unexpected(corrupt("furrow in index position"));
    const auto positions = TRY(furrow_positions(doc, tract));
    if (extent) return LeafFacts{extent->key, false, extent->size, compress_runs(positions)};
    return LeafFacts{direct->key, false, direct->size, compress_runs(positions)};
}

namespace {

// True when the leaf `leaf` (of `key`, told by `facts`) surely does not hold `value`: the value
// sealed as a lone block is not that block, or a furrowed value's size, its count of furrows or a
// furrow's seal where `live` knows it differs. False leaves only the furrows' bytes on the disk
// to compare.
[[nodiscard]] bool surely_differs(Sealed leaf, const LeafFacts& facts, const Liveness& live,
                                  const Key& key, std::span<const std::uint8_t> value,
                                  const SealedAhead& ahead) {
    if (facts.lone) {
        if (value.size() > lone_capacity()) return true;
        if (ahead.lone) return block::seal_of(*ahead.lone) != leaf.hash;
        return block::seal_of(encode_lone(key, value)) != leaf.hash;
    }
    if (facts.size != value.size()) return true;
    const auto positions = positions_of(facts);
    // A directory listing other than one furrow per piece cannot hold the value.
    if (positions.size() != furrow_count(facts.size)) return true;
    const std::size_t cap = furrow_capacity();
    // A new value mostly differs from the first piece on (an encrypted one always: a fresh
    // nonce). Where the live set knows a furrow's seal, the piece sealed as its furrow tells
    // that without a read.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto seal = live.seal_at(positions[i]);
        if (!seal) continue;
        if (!ahead.furrows.empty()) {
            if (block::seal_of(ahead.furrows[i]) != *seal) return true;
            continue;
        }
        const auto piece = value.subspan(i * cap, std::min(cap, value.size() - i * cap));
        if (block::seal_of(encode_furrow(key, i, piece)) != *seal) return true;
    }
    return false;
}

// The same for a leaf read from the disk: a lone's bytes are compared as they are.
[[nodiscard]] Result<bool> surely_differs(Sealed leaf, const TractDoc& doc, const Tract& tract,
                                          const Liveness& live, const Key& key,
                                          std::span<const std::uint8_t> value) {
    if (const auto* lone = std::get_if<Lone>(&doc)) return !std::ranges::equal(lone->value, value);
    return surely_differs(leaf, TRY(leaf_facts(doc, tract)), live, key, value, {});
}

}  // namespace

// ---- reading ----

struct Hamt::Found {
    Sealed leaf;
    TractDoc doc;
};

Result<std::optional<TractDoc>> Hamt::read_route(Mirror& mirror, const Tract& tract, Sealed pointer,
                                                 bool kept) {
    const std::pair key{pointer.at, pointer.hash};
    if (kept) {
        keep_flushed();
        if (const KeptNode* node = kept_nodes.find(pointer)) return TractDoc{node->node()};
    }
    if (remember_routes) {
        if (auto it = routes.find(key); it != routes.end()) return it->second;
    }
    auto doc = TRY(read_at(mirror, tract, pointer));
    if (!doc) return doc;
    keep_leaf(pointer, *doc, tract);
    if (remember_routes) routes.emplace(key, *doc);
    return doc;
}

const LeafFacts* Hamt::kept_leaf(Sealed leaf) const {
    if (const LeafFacts* facts = kept_leaves.find(leaf)) return facts;
    const auto it = std::ranges::lower_bound(walked_leaves, leaf, by_place,
                                             &std::pair<Sealed, LeafFacts>::first);
    return it != walked_leaves.end() && it->first == leaf ? &it->second : nullptr;
}

void Hamt::keep_leaf(Sealed leaf, const TractDoc& doc, const Tract& tract) {
    if (!leaf_key(doc)) return;
    if (auto facts = leaf_facts(doc, tract)) kept_leaves.keep(leaf, std::move(*facts));
}

Result<std::optional<Hamt::Found>> Hamt::walk_to_leaf(Mirror& mirror, const Tract& tract,
                                                      const Key& key, const char* furrow_text) {
    std::optional<Child> c = root;
    for (std::size_t depth = 0;; ++depth) {
        if (!c) return std::nullopt;
        if (const auto* u = std::get_if<Unflushed>(&*c)) {
            auto s = TRY(slot_at(key, depth));
            c = nodes[u->node].children[s];
            continue;
        }
        const Sealed sealed = std::get<Sealed>(*c);
        auto doc = TRY(read_route(mirror, tract, sealed));
        if (!doc) return std::nullopt;
        if (const auto* node = std::get_if<Node>(&*doc)) {
            auto s = TRY(slot_at(key, depth));
            c = node->children[s];
            continue;
        }
        const Key* leaf_of = leaf_key(*doc);
        if (!leaf_of) return std::unexpected(corrupt(furrow_text));
        if (*leaf_of != key) return std::nullopt;
        return Found{sealed, std::move(*doc)};
    }
}

Result<std::optional<Sealed>> Hamt::find_leaf(Mirror& mirror, const Tract& tract, const Key& key) {
    // Kept in its expected: moved out, the found document trips a false "may be used
    // uninitialized" in g++ 12 under ThreadSanitizer.
    const auto found = walk_to_leaf(mirror, tract, key, "furrow in index position");
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    return (*found)->leaf;
}

Result<bool> Hamt::may_hold(Mirror& mirror, const Tract& tract, const Liveness& live,
                            const Key& key, std::span<const std::uint8_t> value,
                            const SealedAhead& ahead) {
    // Only "not held" is taken from memory: a leaf that may hold the value is looked up again
    // from the disk, so that a write counted as held is readable there. A put that is not held
    // copies its whole route anyway, so the nodes and the leaf on it need not come from the disk
    // first.
    std::optional<Child> c = root;
    for (std::size_t depth = 0;; ++depth) {
        if (!c) return false;
        if (const auto* u = std::get_if<Unflushed>(&*c)) {
            c = nodes[u->node].children[TRY(slot_at(key, depth))];
            continue;
        }
        const Sealed sealed = std::get<Sealed>(*c);
        if (const LeafFacts* facts = kept_leaf(sealed))
            return facts->key == key && !surely_differs(sealed, *facts, live, key, value, ahead);
        auto doc = TRY(read_route(mirror, tract, sealed, true));
        if (!doc) return false;
        if (const auto* node = std::get_if<Node>(&*doc)) {
            c = node->children[TRY(slot_at(key, depth))];
            continue;
        }
        const Key* leaf_of = leaf_key(*doc);
        if (!leaf_of) return std::unexpected(corrupt("furrow in index position"));
        if (*leaf_of != key) return false;
        return !TRY(surely_differs(sealed, *doc, tract, live, key, value));
    }
}

Result<std::optional<Bytes>> Hamt::lookup(Mirror& mirror, const Tract& tract, const Key& key) {
    auto found = TRY(walk_to_leaf(mirror, tract, key, "furrow reached via index walk"));
    if (!found) return std::nullopt;
    const TractDoc& doc = found->doc;
    if (const auto* lone = std::get_if<Lone>(&doc)) return lone->value;
    auto positions = TRY(furrow_positions(doc, tract));
    const std::uint64_t size = std::holds_alternative<Extent>(doc) ? std::get<Extent>(doc).size
                                                                   : std::get<Direct>(doc).size;
    auto value = TRY(read_furrows(mirror, tract.base, tract.size, key, size, positions));
    return value;
}

Result<bool> Hamt::holds(Mirror& mirror, const Tract& tract, const Liveness& live, const Key& key,
                         std::span<const std::uint8_t> value) {
    auto found = TRY(walk_to_leaf(mirror, tract, key, "furrow reached via index walk"));
    if (!found) return false;
    const TractDoc& doc = found->doc;
    if (TRY(surely_differs(found->leaf, doc, tract, live, key, value))) return false;
    if (std::holds_alternative<Lone>(doc)) return true;
    const auto positions = TRY(furrow_positions(doc, tract));
    const std::size_t cap = furrow_capacity();
    auto piece = [&](std::size_t i) {
        return value.subspan(i * cap, std::min(cap, value.size() - i * cap));
    };
    // Held only as the disk gives it back: the first furrow alone, then all in runs.
    bool same = true;
    auto compare = [&](std::size_t i, const Block& b) -> Result<void> {
        const auto furrow = TRY(checked_furrow(b, key, i));
        same = same && std::ranges::equal(furrow.bytes, piece(i));
        return {};
    };
    TRY(for_each_furrow(mirror, tract.base, tract.size, key, std::span(positions).first(1),
                        compare));
    if (!same || positions.size() == 1) return same;
    TRY(for_each_furrow(mirror, tract.base, tract.size, key, positions, compare));
    return same;
}

// ---- writing ----

Result<void> Hamt::put(Mirror& mirror, Tract& tract, const Liveness& live, const Key& key,
                       std::span<const std::uint8_t> value, const SealedAhead& ahead) {
    const std::size_t written_before = written.size();
    const std::size_t superseded_before = superseded.size();
    auto r = put_blocks(mirror, tract, live, key, value, ahead);
    if (!r) {
        written.resize(written_before);
        superseded.resize(superseded_before);
    }
    return r;
}

Result<void> Hamt::put_blocks(Mirror& mirror, Tract& tract, const Liveness& live, const Key& key,
                              std::span<const std::uint8_t> value, const SealedAhead& ahead) {
    Sealed leaf;
    LeafFacts facts{key, true, 0, {}};
    if (ahead.lone) {
        leaf = TRY(append_one(mirror, tract, live, *ahead.lone));
    } else if (value.size() <= lone_capacity()) {
        leaf = TRY(append_one(mirror, tract, live, encode_lone(key, value)));
    } else {
        std::vector<Block> large;  // a value beyond the kept buffer's size goes with its put
        std::span<const Block> furrows = ahead.furrows;
        if (furrows.empty()) {
            std::vector<Block>& made =
                furrow_count(value.size()) <= KEPT_FURROW_BLOCKS ? furrow_run : large;
            encode_furrows_into(key, value, made);
            furrows = made;
        } else if (furrows.size() != furrow_count(value.size())) {
            platform::fatal("furrows sealed ahead for a value of another size");
        }
        auto at = TRY(tract.append(mirror, live, furrows));
        for (std::size_t i = 0; i < furrows.size(); ++i)
            written.push_back({at[i], block::seal_of(furrows[i])});
        facts = {key, false, value.size(), compress_runs(at)};
        if (ahead.extent && std::ranges::equal(ahead.extent_runs, facts.furrows)) {
            leaf = TRY(append_one(mirror, tract, live, *ahead.extent));
        } else {
            auto extent = TRY(encode_extent(key, value.size(), facts.furrows));
            leaf = TRY(append_one(mirror, tract, live, extent));
        }
    }
    written.push_back(leaf);
    kept_leaves.keep(leaf, std::move(facts));
    root = TRY(insert_child(mirror, tract, live, root, 0, key, leaf));
    return {};
}

Result<Child> Hamt::insert_child(Mirror& mirror, const Tract& tract, const Liveness& live,
                                 std::optional<Child> child, std::size_t depth, const Key& key,
                                 Sealed leaf) {
    if (!child) return leaf;
    if (const auto* u = std::get_if<Unflushed>(&*child)) {
        const std::size_t j = u->node;
        auto s = TRY(slot_at(key, depth));
        auto below = insert_child(mirror, tract, live, nodes[j].children[s], depth + 1, key, leaf);
        if (!below) return below;
        nodes[j].children[s] = *below;
        return *child;
    }
    const Sealed old = std::get<Sealed>(*child);
    // A kept leaf is not read again: another key's stays as it is below the new node (its key is
    // all the split needs), and this key's goes with its furrows.
    if (const LeafFacts* kept = kept_leaf(old)) {
        if (kept->key != key) {
            const Key other_key = kept->key;
            return split(depth, other_key, old, key, leaf);
        }
        const LeafFacts facts = *kept;
        TRY(remove_leaf_blocks(mirror, tract, live, old, facts));
        return leaf;
    }
    // The put copies every node of its route and supersedes the block: a node lately flushed
    // serves as well as the block, and a damaged copy on the disk is dead after the commit.
    auto doc = TRY(read_route(mirror, tract, old, true));
    if (!doc) return leaf;
    if (auto* node = std::get_if<Node>(&*doc)) {
        auto s = TRY(slot_at(key, depth));
        const std::size_t j = nodes.size();
        nodes.push_back(std::move(*node));
        auto below = insert_child(mirror, tract, live, nodes[j].children[s], depth + 1, key, leaf);
        if (!below) return below;
        nodes[j].children[s] = *below;
        superseded.push_back(old);
        // Dead once committed: its kept copy would only take the place of a live node.
        keep_flushed();
        (void)kept_nodes.take(old);
        return Unflushed{j};
    }
    const Key* leaf_of = leaf_key(*doc);
    if (!leaf_of) return std::unexpected(corrupt("furrow in index position"));
    const Key other = *leaf_of;
    if (other == key) {
        TRY(remove_leaf_blocks(mirror, tract, live, old, TRY(leaf_facts(*doc, tract))));
        return leaf;
    }
    return split(depth, other, old, key, leaf);
}

Result<Child> Hamt::split(std::size_t depth, const Key& key_a, Child a, const Key& key_b, Child b) {
    auto sa = TRY(slot_at(key_a, depth));
    auto sb = TRY(slot_at(key_b, depth));
    Node node;
    if (sa == sb) {
        auto below = split(depth + 1, key_a, a, key_b, b);
        if (!below) return below;
        node.children[sa] = *below;
    } else {
        node.children[sa] = a;
        node.children[sb] = b;
    }
    node.route = key_a;
    node.depth = static_cast<std::uint8_t>(depth);
    nodes.push_back(std::move(node));
    return Unflushed{nodes.size() - 1};
}

Result<void> Hamt::remove_leaf_blocks(Mirror& mirror, const Tract& tract, const Liveness& live,
                                      Sealed leaf, const LeafFacts& facts) {
    superseded.push_back(leaf);
    const auto positions = positions_of(facts);
    if (positions.empty()) return {};
    // Each furrow's seal is needed to supersede it. The live set holds those of the furrows this
    // program wrote or moved, so a value rewritten in one run is not read again for them.
    const std::size_t before = superseded.size();
    for (const auto p : positions) {
        const auto seal = live.seal_at(p);
        if (!seal) break;
        superseded.push_back({p, *seal});
    }
    if (superseded.size() - before == positions.size()) return {};
    superseded.resize(before);
    // Furrows listed at open, or written since the last commit, are read for theirs; a rewritten
    // large value's furrows mostly lie side by side, so each run of them is one request.
    return for_each_furrow(mirror, tract.base, tract.size, facts.key, positions,
                           [&](std::size_t i, const Block& b) -> Result<void> {
                               if (auto seal = block::sealed_hp(b))
                                   superseded.push_back({positions[i], *seal});
                               return {};
                           });
}

Result<bool> Hamt::delete_key(Mirror& mirror, const Tract& tract, const Liveness& live,
                              const Key& key, bool scrub) {
    auto found = TRY(walk_to_leaf(mirror, tract, key, "furrow in index position"));
    if (!found) return false;
    const Sealed leaf = found->leaf;
    TRY(remove_leaf_blocks(mirror, tract, live, leaf, TRY(leaf_facts(found->doc, tract))));
    if (scrub) {
        auto positions = TRY(furrow_positions(found->doc, tract));
        positions.push_back(leaf.at);
        const Block zero{};
        for (const auto p : positions) {
            if (p >= tract.size) return std::unexpected(Error::out_of_bounds(p));
            TRY(mirror.write_verified(tract.base + p, zero));
        }
    }
    root = TRY(prune_child(mirror, tract, root, 0, key, leaf));
    return true;
}

Result<std::optional<Child>> Hamt::prune_child(Mirror& mirror, const Tract& tract,
                                               std::optional<Child> child, std::size_t depth,
                                               const Key& key, Sealed leaf) {
    if (!child) return std::nullopt;
    if (const auto* u = std::get_if<Unflushed>(&*child)) {
        const std::size_t j = u->node;
        auto s = TRY(slot_at(key, depth));
        auto below = prune_child(mirror, tract, nodes[j].children[s], depth + 1, key, leaf);
        if (!below) return below;
        nodes[j].children[s] = *below;
        return child;
    }
    const Sealed sealed = std::get<Sealed>(*child);
    if (sealed == leaf) return std::nullopt;
    auto doc = TRY(read_at(mirror, tract, sealed));
    if (!doc) return child;
    auto* node = std::get_if<Node>(&*doc);
    if (!node) return child;
    auto s = TRY(slot_at(key, depth));
    const std::size_t j = nodes.size();
    nodes.push_back(std::move(*node));
    superseded.push_back(sealed);
    keep_flushed();
    (void)kept_nodes.take(sealed);  // dead once committed, as a put's route
    auto below = prune_child(mirror, tract, nodes[j].children[s], depth + 1, key, leaf);
    if (!below) return below;
    nodes[j].children[s] = *below;
    return Child{Unflushed{j}};
}

Result<std::optional<Child>> Hamt::repoint(Mirror& mirror, const Tract& tract,
                                           std::optional<Child> child, std::size_t depth,
                                           const Key& route, std::uint8_t target_depth, Sealed from,
                                           Sealed to) {
    if (!child) return std::nullopt;
    if (const auto* u = std::get_if<Unflushed>(&*child)) {
        const std::size_t j = u->node;
        auto s = TRY(slot_at(route, depth));
        auto below =
            repoint(mirror, tract, nodes[j].children[s], depth + 1, route, target_depth, from, to);
        if (!below) return below;
        nodes[j].children[s] = *below;
        return child;
    }
    const Sealed sealed = std::get<Sealed>(*child);
    if (sealed == from) {
        ++repointed;
        return Child{to};
    }
    if (target_depth != 255 && depth > std::size_t{target_depth} + 1) return child;
    std::optional<TractDoc> doc;
    keep_flushed();
    if (auto kept = kept_nodes.take(sealed)) {
        doc = kept->node();
    } else {
        doc = TRY(read_at(mirror, tract, sealed));
    }
    if (!doc) return child;
    auto* node = std::get_if<Node>(&*doc);
    if (!node) return child;
    auto s = TRY(slot_at(route, depth));
    const std::size_t j = nodes.size();
    nodes.push_back(std::move(*node));
    superseded.push_back(sealed);
    auto below =
        repoint(mirror, tract, nodes[j].children[s], depth + 1, route, target_depth, from, to);
    if (!below) return below;
    nodes[j].children[s] = *below;
    return Child{Unflushed{j}};
}

namespace {

// A node waiting to be flushed, listed children first as they are appended.
struct Pending {
    std::size_t node = 0;
    std::size_t level = 0;      // 0 when none of its children waits; else one above the highest
    std::size_t parent = 0;     // the parent's node, which names this one in `slot`
    std::size_t slot = FANOUT;  // FANOUT for the node the flush started from
};

std::size_t list_pending(const std::vector<Node>& nodes, std::size_t j, std::size_t parent,
                         std::size_t slot, std::vector<Pending>& order) {
    std::size_t level = 0;
    for (std::size_t s = 0; s < FANOUT; ++s) {
        const auto& c = nodes[j].children[s];
        if (!c) continue;
        if (const auto* u = std::get_if<Unflushed>(&*c))
            level = std::max(level, list_pending(nodes, u->node, j, s, order) + 1);
    }
    order.push_back({j, level, parent, slot});
    return level;
}

}  // namespace

std::vector<block::Draft>& Hamt::drafts_room(std::size_t count, std::vector<block::Draft>& fresh) {
    // A commit of a few dozen nodes makes its drafts anew: kept from commit to commit, that
    // buffer saved a few page faults of a young vault but took from the librarian's heap the room
    // that each commit's passing allocations reused, and the heap then grew a page at a time (a
    // system call each); kept again once the drafts were made in place, it saved 0.2 % of a
    // commit's instructions and cost up to 0.4 more page faults per put. A commit that carries a
    // reaper's window flushes hundreds of nodes, though: their drafts, a megabyte or more, came
    // from fresh pages every time, nearly half the page faults of large puts into a big vault.
    // Those are made in kept room, given its whole size at once so that it never moves.
    if (count < KEPT_DRAFTS_FROM || count > KEPT_DRAFTS) {
        fresh.reserve(count);
        return fresh;
    }
    if (node_drafts.capacity() < KEPT_DRAFTS) node_drafts.reserve(KEPT_DRAFTS);
    node_drafts.clear();
    return node_drafts;
}

Result<Sealed> Hamt::flush_node(Mirror& mirror, Tract& tract, const Liveness& live, std::size_t j) {
    // Appended depth first, children before their parent, each to the next position of the plow.
    // A node names its children's seals, so the blocks are made a level at a time from the lowest
    // before any is appended, and each level's blocks are sealed side by side.
    // The vault empties the node arena after each commit but keeps its room: given room for a
    // commit of many nodes once, it stops moving to fresh pages as a young vault's commits grow.
    if (nodes.capacity() < ARENA_NODES) nodes.reserve(ARENA_NODES);
    std::vector<Pending> order;
    list_pending(nodes, j, 0, FANOUT, order);
    std::vector<std::size_t> listed_at(nodes.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        listed_at[order[k].node] = k;
    std::vector<Sealed> will(order.size());
    std::vector<block::Draft> fresh;
    std::vector<block::Draft>& blocks = drafts_room(order.size(), fresh);  // made where they stay
    std::vector<std::size_t> block_of(order.size());
    const std::size_t top = order.back().level;
    for (std::size_t level = 0; level <= top; ++level) {
        const std::size_t first = blocks.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (order[k].level != level) continue;
            Node node = nodes[order[k].node];
            for (auto& c : node.children)
                if (c)
                    if (const auto* u = std::get_if<Unflushed>(&*c)) c = will[listed_at[u->node]];
            block_of[k] = blocks.size();
            node_draft(node, blocks.emplace_back());
        }
        block::seal_blocks(std::span(blocks).subspan(first));
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k].level == level)
                will[k] = {(tract.plow + k) % tract.size,
                           block::seal_of(blocks[block_of[k]].block)};
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto placed = append_one(mirror, tract, live, blocks[block_of[k]].block);
        if (!placed) return placed;
        if (*placed != will[k])
            platform::fatal("index node appended where its parent does not name it");
        written.push_back(*placed);
        if (order[k].slot < FANOUT) nodes[order[k].parent].children[order[k].slot] = *placed;
        flushed_nodes.emplace_back(*placed, KeptNode::of(nodes[order[k].node]));
    }
    return will.back();
}

void Hamt::keep_flushed() {
    for (auto& [at, node] : flushed_nodes)
        kept_nodes.keep(at, std::move(node));
    flushed_nodes.clear();
}

KeptNode KeptNode::of(const Node& node) {
    KeptNode kept{node.route, node.depth, 0, {}};
    kept.children.reserve(static_cast<std::size_t>(
        std::ranges::count_if(node.children, [](const auto& c) { return c.has_value(); })));
    for (std::size_t slot = 0; slot < FANOUT; ++slot) {
        if (!node.children[slot]) continue;
        const auto* sealed = std::get_if<Sealed>(&*node.children[slot]);
        if (!sealed) platform::fatal("index node kept before its children were flushed");
        kept.map |= std::uint32_t{1} << slot;
        kept.children.push_back(*sealed);
    }
    return kept;
}

Node KeptNode::node() const {
    Node node;
    node.route = route;
    node.depth = depth;
    std::size_t k = 0;
    for (std::size_t slot = 0; slot < FANOUT; ++slot)
        if ((map >> slot) & 1u) node.children[slot] = children[k++];
    return node;
}

namespace {
// An entry's place in both maps of a Kept, beside what it holds.
constexpr std::size_t KEPT_ENTRY_OVERHEAD = 160;
}  // namespace

std::size_t kept_cost(const LeafFacts& leaf) {
    return sizeof(LeafFacts) + leaf.furrows.capacity() * sizeof(Run) + KEPT_ENTRY_OVERHEAD;
}

std::size_t kept_cost(const KeptNode& node) {
    return sizeof(KeptNode) + node.children.capacity() * sizeof(Sealed) + KEPT_ENTRY_OVERHEAD;
}

template <class T>
void Kept<T>::keep(Sealed at, T value) {
    const Place place{at.at, at.hash};
    const std::size_t cost = kept_cost(value);
    if (!entries_.try_emplace(place, Entry{next_age_, cost, std::move(value)}).second) return;
    by_age_.emplace(next_age_++, place);
    cost_ += cost;
    while (cost_ > budget_) {
        const auto oldest = entries_.find(by_age_.begin()->second);
        cost_ -= oldest->second.cost;
        entries_.erase(oldest);
        by_age_.erase(by_age_.begin());
    }
}

template <class T>
const T* Kept<T>::find(Sealed at) const {
    const auto it = entries_.find({at.at, at.hash});
    return it == entries_.end() ? nullptr : &it->second.value;
}

template <class T>
std::optional<T> Kept<T>::take(Sealed at) {
    const auto it = entries_.find({at.at, at.hash});
    if (it == entries_.end()) return std::nullopt;
    by_age_.erase(it->second.age);
    cost_ -= it->second.cost;
    std::optional<T> value = std::move(it->second.value);
    entries_.erase(it);
    return value;
}

template class Kept<KeptNode>;
template class Kept<LeafFacts>;

// ---- the reaper ----

Block& WindowBlocks::place(std::uint64_t at) {
    if (const auto it = slots_.find(at); it != slots_.end()) return slot(it->second);
    if (free_.empty()) {
        const std::size_t first = chunks_.size() * CHUNK;
        chunks_.emplace_back(CHUNK);
        for (std::size_t i = CHUNK; i-- > 0;)
            free_.push_back(first + i);
    }
    const std::size_t i = free_.back();
    free_.pop_back();
    slots_.emplace(at, i);
    return slot(i);
}

const Block* WindowBlocks::find(std::uint64_t at) const {
    const auto it = slots_.find(at);
    return it == slots_.end() ? nullptr : &slot(it->second);
}

void WindowBlocks::erase(std::uint64_t at) {
    const auto it = slots_.find(at);
    if (it == slots_.end()) return;
    free_.push_back(it->second);
    slots_.erase(it);
}

void WindowBlocks::clear(std::size_t keep) {
    slots_.clear();
    // A window that read many blocks again at once left more room than later windows need.
    chunks_.resize(std::min(chunks_.size(), (keep + CHUNK - 1) / CHUNK));
    free_.clear();
    for (std::size_t i = chunks_.size() * CHUNK; i-- > 0;)
        free_.push_back(i);
}

std::span<std::uint8_t> Hamt::reap_run_bytes(std::uint64_t blocks) {
    platform::check(blocks <= REAP_RUN_BLOCKS, "reaper run longer than its buffer");
    // Room for the longest run from the first window on: grown a window at a time, as a young
    // vault's windows grow, the buffer moved to fresh pages each time.
    if (reap_run.size() < REAP_RUN_BLOCKS) reap_run.resize(REAP_RUN_BLOCKS);
    return {reap_run.front().bytes.data(), static_cast<std::size_t>(blocks) * BLOCK_SIZE};
}

Result<void> Hamt::reap_window(Mirror& mirror, Tract& tract, const Liveness& live,
                               std::uint64_t window) {
    const std::uint64_t n = std::min(tract.plow - tract.reap, window);
    if (n == 0) return {};
    BlockList node_blocks, lone_blocks, leaf_blocks;
    std::map<Key, std::vector<WindowFurrow>> furrows;
    // A live block cannot change before it moves: the tract never writes over a referenced
    // position. So the move takes the scan's copy instead of a second read of the disk.
    WindowBlocks& kept = reap_kept;
    kept.clear(REAP_KEPT_BLOCKS);
    Block alone{};                // a block the run could not give
    std::uint64_t run_from = 0;   // tract position of the run's first block
    std::uint64_t run_count = 0;  // positions the run was asked for
    bool run_read = false;        // false after a failed read
    std::vector<std::optional<Seal>> run_seals;
    // Looked up once per live block of the window, and the list can hold a whole batch's
    // changes: searched sorted. The scan itself supersedes nothing.
    BlockList dead_after_commit = superseded;
    std::ranges::sort(dead_after_commit, by_place);
    for (std::uint64_t c = tract.reap; c < tract.reap + n; ++c) {
        const std::uint64_t p = c % tract.size;
        // A block nothing references is dead whatever it holds: the reap passes it unread.
        if (!live.is_referenced(p)) continue;
        // The window is read in runs of neighbours; a block the run cannot give as live (and
        // every block of a run that failed) is read alone, a damaged one from the secondary.
        if (p < run_from || p >= run_from + run_count) {
            run_from = p;
            run_count = std::min({tract.reap + n - c, tract.size - p, REAP_RUN_BLOCKS});
            const std::span<std::uint8_t> run = reap_run_bytes(run_count);
            run_read = mirror.read_run(tract.base + p, run).has_value();
            if (run_read) seal_referenced(run, run_from, live, run_seals);
        }
        std::optional<Seal> seal;
        const Block* b = nullptr;
        if (run_read) {
            seal = run_seals[p - run_from];
            if (seal && live.is_live(p, *seal)) {
                b = &reap_run[static_cast<std::size_t>(p - run_from)].bytes;
            } else {
                seal.reset();
            }
        }
        if (!seal) {
            auto sound = [&](block::BlockIn got) {
                const auto s = block::sealed_hp(got);
                return s && live.is_live(p, *s);
            };
            TRY(mirror.read_sound(tract.base + p, alone, sound));
            seal = block::sealed_hp(alone);
            b = &alone;
        }
        if (!seal || !live.is_live(p, *seal)) continue;
        // Changes waiting for the commit may have replaced it: it is dead once they are committed,
        // and its owner's leaf may already name other blocks.
        if (std::ranges::binary_search(dead_after_commit, Sealed{p, *seal}, by_place)) continue;
        auto doc = TRY(decode_doc(*b));
        if (std::holds_alternative<Node>(doc)) {
            node_blocks.push_back({p, *seal});
        } else if (std::holds_alternative<Lone>(doc)) {
            lone_blocks.push_back({p, *seal});
        } else if (const auto* f = std::get_if<Furrow>(&doc)) {
            furrows[f->key].push_back({p, f->index, *seal});
        } else {
            leaf_blocks.push_back({p, *seal});
        }
        if (kept.size() < REAP_KEPT_BLOCKS) kept.place(p) = *b;
    }
    // The moves go by kind, each in the scan's order. What the scan could not keep is read
    // again a part of a kind at a time, in runs of neighbours: one request per block took a
    // window of a large vault (thousands of live blocks) seconds of single reads.
    std::vector<Sealed> wanted;
    for (auto& [owner, pieces] : furrows) {
        wanted.clear();
        for (const auto& piece : pieces)
            wanted.push_back({piece.at, piece.seal});
        read_again(mirror, tract, wanted, kept);
        TRY(move_furrows(mirror, tract, live, owner, pieces, kept));
        for (const auto& piece : pieces)
            kept.erase(piece.at);
    }
    for (const BlockList* group : {&lone_blocks, &leaf_blocks, &node_blocks}) {
        for (std::size_t from = 0; from < group->size(); from += REAP_KEPT_BLOCKS) {
            const auto part =
                std::span(*group).subspan(from, std::min(REAP_KEPT_BLOCKS, group->size() - from));
            read_again(mirror, tract, part, kept);
            for (const Sealed blk : part)
                TRY(move_block(mirror, tract, live, blk, kept.find(blk.at)));
            for (const Sealed blk : part)
                kept.erase(blk.at);
        }
    }
    tract.reap += n;
    return {};
}

void Hamt::read_again(Mirror& mirror, const Tract& tract, std::span<const Sealed> wanted,
                      WindowBlocks& kept) {
    std::size_t i = 0;
    while (i < wanted.size()) {
        if (kept.contains(wanted[i].at)) {
            ++i;
            continue;
        }
        // A run from this block over the next wanted ones that lie close after it, within the
        // tract's end: a few dead blocks between them cost less than a request each.
        const std::uint64_t first = wanted[i].at;
        std::size_t last = i;
        for (std::size_t k = i + 1; k < wanted.size(); ++k) {
            const std::uint64_t p = wanted[k].at;
            if (p <= wanted[k - 1].at || p - wanted[k - 1].at > REAP_RUN_GAP ||
                p - first >= REAP_RUN_BLOCKS)
                break;
            last = k;
        }
        const std::uint64_t count = wanted[last].at - first + 1;
        const std::span<std::uint8_t> run = reap_run_bytes(count);
        // A run that fails leaves its blocks to be read alone, as the move does, a damaged one
        // skipped there.
        if (first < tract.size && count <= tract.size - first &&
            mirror.read_run(tract.base + first, run)) {
            std::vector<block::BlockIn> blocks;
            for (std::size_t k = i; k <= last; ++k)
                blocks.emplace_back(run.data() + (wanted[k].at - first) * BLOCK_SIZE, BLOCK_SIZE);
            std::vector<std::optional<Seal>> seals(blocks.size());
            block::sealed_hp_many(blocks, seals);
            for (std::size_t k = i; k <= last; ++k) {
                if (seals[k - i] != wanted[k].hash) continue;
                std::ranges::copy(blocks[k - i], kept.place(wanted[k].at).begin());
            }
        }
        i = last + 1;
    }
}

Result<void> Hamt::move_furrows(Mirror& mirror, Tract& tract, const Liveness& live,
                                const Key& owner, std::vector<WindowFurrow>& pieces,
                                const WindowBlocks& kept) {
    auto found = TRY(walk_to_leaf(mirror, tract, owner, "furrow in index position"));
    if (!found) return {};
    const Sealed old_leaf = found->leaf;
    const TractDoc& doc = found->doc;
    if (const auto* direct = std::get_if<Direct>(&doc)) {
        auto value = TRY(
            read_furrows(mirror, tract.base, tract.size, owner, direct->size, direct->positions));
        return put(mirror, tract, live, owner, value);
    }
    const auto* extent = std::get_if<Extent>(&doc);
    if (!extent) return {};

    auto positions = TRY(furrow_positions(doc, tract));
    // The furrows of an older value that the waiting changes replaced are superseded, and the
    // window passes them by: a live furrow numbered past the extent of its key's value is damage.
    for (const auto& piece : pieces)
        if (piece.index >= positions.size())
            return std::unexpected(corrupt("furrow index beyond its extent"));
    // Only the furrows the leaf names at their positions are its own: a piece of an older value of
    // the key must not be written into this one.
    std::erase_if(pieces, [&](const WindowFurrow& piece) {
        return positions[static_cast<std::size_t>(piece.index)] != piece.at;
    });
    if (pieces.empty()) return {};
    std::ranges::stable_sort(pieces, {}, &WindowFurrow::index);
    std::vector<Block> copies(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (const Block* copy = kept.find(pieces[i].at)) {
            copies[i] = *copy;
        } else {
            TRY(read_tract_block(mirror, tract, pieces[i].at, copies[i]));
        }
    }
    auto moved = TRY(tract.append(mirror, live, copies));
    for (std::size_t i = 0; i < pieces.size(); ++i)
        positions[static_cast<std::size_t>(pieces[i].index)] = moved[i];
    LeafFacts facts{owner, false, extent->size, compress_runs(positions)};
    auto rebuilt = TRY(encode_extent(owner, extent->size, facts.furrows));
    auto new_leaf = TRY(append_one(mirror, tract, live, rebuilt));
    kept_leaves.keep(new_leaf, std::move(facts));
    const std::uint64_t before = repointed;
    root = TRY(repoint(mirror, tract, root, 0, owner, 255, old_leaf, new_leaf));
    if (repointed == before)
        return std::unexpected(corrupt(
            "leaf replacement repointed nothing \u2014 refusing to orphan the rebuilt extent"));
    for (std::size_t i = 0; i < pieces.size(); ++i)
        written.push_back({moved[i], pieces[i].seal});
    for (const auto& piece : pieces)
        superseded.push_back({piece.at, piece.seal});
    written.push_back(new_leaf);
    superseded.push_back(old_leaf);
    return {};
}

Result<void> Hamt::move_block(Mirror& mirror, Tract& tract, const Liveness& live, Sealed blk,
                              const Block* scanned) {
    if (contains(superseded, blk)) return {};
    // The scan's copy had its seal checked as it was read; a block read again is checked here.
    Block reread{};
    const Block* b = scanned;
    if (!b) {
        TRY(read_tract_block(mirror, tract, blk.at, reread));
        if (block::sealed_hp(reread) != blk.hash) return {};
        b = &reread;
    }
    auto doc = TRY(decode_doc(*b));
    Key route{};
    std::uint8_t target = 255;
    const Key* leaf_of = leaf_key(doc);
    if (const auto* node = std::get_if<Node>(&doc)) {
        route = node->route;
        target = node->depth;
    } else if (leaf_of) {
        route = *leaf_of;
    } else {
        return std::unexpected(corrupt("furrow move must be handled by the reap"));
    }
    // The copy is the same bytes under the same seal; the commit's settle reads it back from
    // both devices before anything names it.
    auto placed = TRY(append_one(mirror, tract, live, *b));
    const Sealed to{placed.at, blk.hash};
    keep_leaf(to, doc, tract);
    const std::uint64_t before = repointed;
    root = TRY(repoint(mirror, tract, root, 0, route, target, blk, to));
    if (repointed == before)
        return std::unexpected(corrupt(platform::format(
            "relocation repointed nothing for block at {} \u2014 refusing to orphan a live block",
            blk.at)));
    written.push_back(to);
    superseded.push_back(blk);
    return {};
}

// ---- walks ----

Result<void> Hamt::walk_live(Mirror& mirror, const Tract& tract, BlockList& live) const {
    if (!root) return {};
    const auto* sealed = std::get_if<Sealed>(&*root);
    if (!sealed) return {};
    std::vector<StalePointer> stale;
    return walk_child(mirror, tract, *sealed, Key{}, 0, live, stale);
}

namespace {

// Steps 1 to 4 shared by the live walks; `leaf` handles extents and directs.
template <class OnLeaf>
[[nodiscard]] Result<void> walk_index(Mirror& mirror, const Tract& tract, Sealed pointer,
                                      const Key& prefix, std::size_t depth, BlockList& live,
                                      std::vector<StalePointer>& stale, OnLeaf&& on_leaf) {
    auto doc = TRY(read_at(mirror, tract, pointer));
    if (!doc) {
        stale.push_back({prefix, pointer.hash, pointer.at});
        return {};
    }
    live.push_back(pointer);
    if (const auto* node = std::get_if<Node>(&*doc)) {
        if (depth > MAX_DEPTH) return std::unexpected(corrupt("index deeper than any key routes"));
        for (std::size_t slot = 0; slot < FANOUT; ++slot) {
            const auto& c = node->children[slot];
            if (!c) continue;
            const auto* child = std::get_if<Sealed>(&*c);
            if (!child) continue;
            auto r = walk_index(mirror, tract, *child, with_chunk(prefix, depth, slot), depth + 1,
                                live, stale, on_leaf);
            if (!r) return r;
        }
        return {};
    }
    return on_leaf(*doc);
}

}  // namespace

Result<void> walk_child(Mirror& mirror, const Tract& tract, Sealed pointer, const Key& prefix,
                        std::size_t depth, BlockList& live, std::vector<StalePointer>& stale) {
    return walk_index(mirror, tract, pointer, prefix, depth, live, stale,
                      [&](const TractDoc& doc) -> Result<void> {
                          auto positions = TRY(furrow_positions(doc, tract));
                          const Key* owner = leaf_key(doc);
                          if (positions.empty()) return {};
                          return for_each_furrow(
                              mirror, tract.base, tract.size, *owner, positions,
                              [&](std::size_t i, const Block& b) -> Result<void> {
                                  if (auto seal = block::sealed_hp(b))
                                      live.push_back({positions[i], *seal});
                                  return {};
                              });
                      });
}

Result<void> walk_child_repair(Mirror& mirror, const Tract& tract, Sealed pointer,
                               const Key& prefix, std::size_t depth, BlockList& live,
                               std::vector<StalePointer>& stale,
                               std::vector<DanglingPointer>& dangling) {
    auto doc = read_at(mirror, tract, pointer);
    if (!doc) {
        const Error& e = doc.error();
        if (e.kind == Error::Kind::SealFailed) {
            dangling.push_back(
                {corrupt("target reused: sealed block does not match the pointer hash"), prefix,
                 pointer.hash, pointer.at, std::nullopt});
            return {};
        }
        if (e.kind == Error::Kind::Corrupt) {
            dangling.push_back({e, prefix, pointer.hash, pointer.at, std::nullopt});
            return {};
        }
        return std::unexpected(e);
    }
    if (!*doc) {
        stale.push_back({prefix, pointer.hash, pointer.at});
        return {};
    }
    const TractDoc& d = **doc;
    if (std::holds_alternative<Lone>(d)) {
        live.push_back(pointer);
        return {};
    }
    if (const auto* e = std::get_if<Extent>(&d)) {
        auto positions = furrow_positions(d, tract);
        if (!positions) {
            if (positions.error().kind != Error::Kind::Corrupt)
                return std::unexpected(positions.error());
            dangling.push_back({positions.error(), prefix, pointer.hash, pointer.at, e->key});
            return {};
        }
        return repair_check_furrows(mirror, tract, pointer, prefix, e->key, *positions, live,
                                    dangling);
    }
    if (const auto* direct = std::get_if<Direct>(&d))
        return repair_check_furrows(mirror, tract, pointer, prefix, direct->key, direct->positions,
                                    live, dangling);
    if (std::holds_alternative<Furrow>(d)) {
        dangling.push_back({corrupt("furrow block in index position"), prefix, pointer.hash,
                            pointer.at, std::nullopt});
        return {};
    }
    const auto& node = std::get<Node>(d);
    live.push_back(pointer);
    if (depth > MAX_DEPTH) return std::unexpected(corrupt("index deeper than any key routes"));
    for (std::size_t slot = 0; slot < FANOUT; ++slot) {
        const auto& c = node.children[slot];
        if (!c) continue;
        const auto* child = std::get_if<Sealed>(&*c);
        if (!child) continue;
        auto r = walk_child_repair(mirror, tract, *child, with_chunk(prefix, depth, slot),
                                   depth + 1, live, stale, dangling);
        if (!r) return r;
    }
    return {};
}

Result<void> repair_check_furrows(Mirror& mirror, const Tract& tract, Sealed leaf,
                                  const Key& prefix, const Key& key,
                                  std::span<const std::uint64_t> positions, BlockList& live,
                                  std::vector<DanglingPointer>& dangling) {
    BlockList sound;
    Block b{};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::uint64_t f = positions[i];
        TRY(read_furrow(mirror, tract.base, tract.size, f, key, i, b));
        const auto seal = block::sealed_hp(b);
        bool ok = false;
        if (seal) {
            auto doc = decode_doc(b);
            const auto* furrow = doc ? std::get_if<Furrow>(&*doc) : nullptr;
            ok = furrow && furrow->key == key && furrow->index == i;
        }
        if (!ok) {
            dangling.push_back(
                {corrupt(platform::format("furrow {} @{} lost (unsealed/foreign/mismatched owner)",
                                          i, f)),
                 prefix, leaf.hash, leaf.at, key});
            return {};
        }
        sound.push_back({f, *seal});
    }
    live.push_back(leaf);
    live.insert(live.end(), sound.begin(), sound.end());
    return {};
}

}  // namespace corvanta::hamt
