#include "corvanta/vault.hpp"

#include <algorithm>
#include <functional>
#include <ranges>
#include <tuple>
#include <vector>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/try.hpp"

namespace corvanta::vault {
namespace {

using hamt::Sealed;

// A tract far beyond any real vault; doubling stops here instead of overflowing the counters.
constexpr std::uint64_t MAX_TRACT = std::uint64_t{1} << 36;

using error::corrupt;

bool is_kind(const Error& e, Error::Kind k) {
    return e.kind == k;
}

std::optional<hamt::Child> committed_root(const SpineEntry& head) {
    if (head.hamt == block::Seal{}) return std::nullopt;
    return hamt::Child{Sealed{head.hamtat, head.hamt}};
}

std::uint64_t headroom(const Tract& t) {
    return t.fence && *t.fence > t.plow ? *t.fence - t.plow : 0;
}

// The free room, in reaper windows, below which a resting reaper runs again: enough that the
// fence, which trails the reap by a few commits, stays clear of the plow.
constexpr std::uint64_t REAP_ROOM_WINDOWS = 4;

// A reaper window: the blocks from the reap up to `end`, at most a window's cap, and no more
// than leave `reserve` of the tract's free blocks for the copies the moves make.
std::uint64_t reap_window_size(const Tract& t, std::uint64_t end, std::uint64_t reserve) {
    const std::uint64_t free = t.size + t.reap - t.plow;
    if (free <= reserve || end <= t.reap) return 0;
    return std::min({free - reserve, end - t.reap, window_cap(t.size)});
}

// Refuses root geometry that would overflow: only a damaged or forged root entry holds one.
[[nodiscard]] Result<std::uint64_t> rooted_tract_base(const RootEntry& r) {
    if (r.ring < 1 || r.ring > 32)
        return std::unexpected(
            corrupt(platform::format("root ring exponent {} out of range", r.ring)));
    if (r.band > (UINT64_MAX - 4) >> r.ring)
        return std::unexpected(corrupt("root band out of range"));
    return (r.band << r.ring) + 4;
}

// The device length a tract of `size` blocks from `base` needs; saturates for damaged entries.
std::uint64_t reach(std::uint64_t base, std::uint64_t size) {
    return size > UINT64_MAX - base ? UINT64_MAX : base + size;
}

[[nodiscard]] Result<bool> any_sealed(BlockDev& dev) {
    // Read in runs: a new device of thousands of blocks is looked over in a few requests rather
    // than one request per block.
    constexpr std::uint64_t RUN = 256;
    std::vector<std::uint8_t> run;
    for (std::uint64_t i = 0; i < dev.blocks(); i += RUN) {
        const std::uint64_t n = std::min(RUN, dev.blocks() - i);
        run.resize(n * block::BLOCK_SIZE);
        TRY(dev.read_run(i, run));
        for (std::uint64_t k = 0; k < n; ++k)
            if (block::block_is_sealed(
                    block::BlockIn(run.data() + k * block::BLOCK_SIZE, block::BLOCK_SIZE)))
                return true;
    }
    return false;
}

}  // namespace

// ---- live set ----

bool LiveSet::is_live(std::uint64_t position, const block::Seal& seal) const {
    if (position < cover_) {
        const Held held = held_[position];
        return held == Held::PINNED || (held == Held::SEALED && seal_of(position) == seal);
    }
    auto it = far_sealed_.find(position);
    return (it != far_sealed_.end() && it->second == seal) || far_pinned_.contains(position);
}

bool LiveSet::is_referenced(std::uint64_t position) const {
    if (position < cover_) return held_[position] != Held::NONE;
    return far_sealed_.contains(position) || far_pinned_.contains(position);
}

std::optional<block::Seal> LiveSet::seal_at(std::uint64_t position) const {
    if (position < cover_) {
        if (held_[position] != Held::SEALED) return std::nullopt;
        return seal_of(position);
    }
    auto it = far_sealed_.find(position);
    if (it == far_sealed_.end()) return std::nullopt;
    return it->second;
}

bool LiveSet::is_pinned(std::uint64_t position) const {
    if (position < cover_) return held_[position] == Held::PINNED;
    return far_pinned_.contains(position);
}

void LiveSet::cover(std::uint64_t size) {
    if (size <= cover_) return;
    held_.resize(static_cast<std::size_t>(size), Held::NONE);
    seals_.resize(static_cast<std::size_t>((size + CHUNK - 1) >> CHUNK_SHIFT));
    cover_ = size;
    for (auto it = far_sealed_.begin(); it != far_sealed_.end() && it->first < size;) {
        const auto [position, seal] = *it;
        it = far_sealed_.erase(it);
        --sealed_count_;
        set_seal(position, seal);
    }
    for (auto it = far_pinned_.begin(); it != far_pinned_.end() && *it < size;) {
        held_[*it] = Held::PINNED;
        it = far_pinned_.erase(it);
    }
}

void LiveSet::set_seal(std::uint64_t position, const block::Seal& seal) {
    if (unpin(position)) --pinned_count_;
    if (position < cover_) {
        if (held_[position] != Held::SEALED) ++sealed_count_;
        held_[position] = Held::SEALED;
        auto& chunk = seals_[position >> CHUNK_SHIFT];
        // Default-initialised: the seals of unheld positions are never read.
        if (!chunk) chunk = std::make_unique_for_overwrite<block::Seal[]>(CHUNK);
        chunk[position & (CHUNK - 1)] = seal;
        return;
    }
    if (far_sealed_.insert_or_assign(position, seal).second) ++sealed_count_;
}

bool LiveSet::drop_seal(std::uint64_t position, const block::Seal& seal) {
    if (position < cover_) {
        if (held_[position] != Held::SEALED || seal_of(position) != seal) return false;
        held_[position] = Held::NONE;
    } else {
        auto it = far_sealed_.find(position);
        if (it == far_sealed_.end() || it->second != seal) return false;
        far_sealed_.erase(it);
    }
    --sealed_count_;
    return true;
}

bool LiveSet::unpin(std::uint64_t position) {
    if (position >= cover_) return far_pinned_.erase(position) > 0;
    if (held_[position] != Held::PINNED) return false;
    held_[position] = Held::NONE;
    return true;
}

void LiveSet::mark_referenced(std::uint64_t position) {
    if (position < cover_) {
        if (held_[position] != Held::NONE) return;
        held_[position] = Held::PINNED;
        ++pinned_count_;
        return;
    }
    if (!far_sealed_.contains(position) && far_pinned_.insert(position).second) ++pinned_count_;
}

void LiveSet::apply(std::span<const Sealed> written, std::span<const Sealed> superseded) {
    (void)apply_noting(written, superseded);
}

std::vector<Sealed> LiveSet::apply_noting(std::span<const Sealed> written,
                                          std::span<const Sealed> superseded) {
    for (const auto& w : written)
        set_seal(w.at, w.hash);
    std::vector<Sealed> dropped;
    for (const auto& s : superseded) {
        if (drop_seal(s.at, s.hash)) dropped.push_back(s);
        if (unpin(s.at)) {
            --pinned_count_;
            dropped.push_back({s.at, block::Seal{}});
        }
    }
    return dropped;
}

void LiveSet::keep(std::span<const Sealed> dropped) {
    for (const auto& d : dropped) {
        if (d.hash == block::Seal{}) {
            mark_referenced(d.at);
        } else if (!seal_at(d.at)) {
            // Put back only where no seal is held: a later seal at the position stays.
            set_seal(d.at, d.hash);
        }
    }
}

std::uint64_t LiveSet::nearest_from(std::uint64_t c, std::uint64_t size) const {
    std::uint64_t f = size;
    auto consider = [&](std::uint64_t x) { f = std::min(f, (size + x - c) % size); };
    if (cover_ == size && c < size) {
        // The tables hold the tract's positions in order: the first held one from c on, else the
        // first before it.
        const auto held = [&](std::uint64_t p) { return held_[p] != Held::NONE; };
        for (std::uint64_t p = c; p < size && f == size; ++p)
            if (held(p)) f = p - c;
        for (std::uint64_t p = 0; p < c && f == size; ++p)
            if (held(p)) f = size + p - c;
    } else {
        for (std::uint64_t p = 0; p < cover_; ++p)
            if (held_[p] != Held::NONE) consider(p);
    }
    for (const auto& [x, seal] : far_sealed_)
        consider(x);
    for (const auto x : far_pinned_)
        consider(x);
    return f;
}

std::vector<Sealed> LiveSet::sealed_list() const {
    std::vector<Sealed> list;
    list.reserve(static_cast<std::size_t>(sealed_count_));
    for (std::uint64_t p = 0; p < cover_; ++p)
        if (held_[p] == Held::SEALED) list.push_back({p, seal_of(p)});
    for (const auto& [x, seal] : far_sealed_)
        list.push_back({x, seal});
    return list;
}

std::vector<std::uint64_t> LiveSet::pinned_list() const {
    std::vector<std::uint64_t> list;
    list.reserve(static_cast<std::size_t>(pinned_count_));
    for (std::uint64_t p = 0; p < cover_; ++p)
        if (held_[p] == Held::PINNED) list.push_back(p);
    list.insert(list.end(), far_pinned_.begin(), far_pinned_.end());
    return list;
}

// ---- helpers ----

std::optional<std::uint64_t> fence_from(std::span<const std::uint64_t> fences) {
    if (fences.size() < 4) return std::nullopt;
    return *std::ranges::min_element(fences);
}

std::uint64_t derive_reap(std::uint64_t plow, std::uint64_t size, const LiveSet& live) {
    const std::uint64_t f = live.nearest_from(plow % size, size);
    return plow + f >= size ? plow + f - size : 0;
}

std::uint64_t window_cap(std::uint64_t size) {
    return size < 1088 ? 16 : size / 64;
}

std::uint64_t rescue_window(const Tract& t, const LiveSet& live) {
    const std::uint64_t window = std::min(t.plow - t.reap, window_cap(t.size));
    if (live.sealed_count() == 0) return window;
    // Each live block of the window is appended again at the plow, so the window ends before the
    // first one the free room (less four for the nodes above the moves) cannot take. Only then
    // is the window empty when the oldest block itself cannot move, and the tract grows.
    const std::uint64_t free = t.free_space();
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < window; ++i) {
        if (live.seal_at((t.reap + i) % t.size)) ++count;
        if (count > 0 && count + 4 > free) return i;
    }
    return window;
}

// ---- open ----

Result<std::optional<Vault>> Vault::resume_existing(Mirror& mirror, RepairReport* report,
                                                    bool scrub) {
    const auto found_root = TRY(ring::read_root(mirror.primary()));
    if (const auto& r = found_root) {
        const std::uint64_t base = TRY(rooted_tract_base(*r));
        Ring ring(std::move(mirror), r->at, r->ring);
        TRY(ring.open());
        if (!ring.head() && r->was != r->at) {
            ring.set_base(r->was);
            TRY(ring.open());
        }
        return resume_common_with(std::move(ring), base, *r, report, scrub);
    }
    const auto boot = TRY(Ring::bootstrap_n(mirror));
    if (!boot) return std::optional<Vault>{};
    const std::uint8_t s = *boot;
    Ring ring(std::move(mirror), 0, s);
    TRY(ring.open());
    return resume_common_with(std::move(ring), std::uint64_t{1} << s, std::nullopt, report, scrub);
}

Result<Vault> Vault::open(Mirror mirror, std::uint8_t shift, std::uint64_t now, bool scrub) {
    auto existing = TRY(resume_existing(mirror, nullptr, scrub));
    if (existing) return std::move(*existing);
    // Nothing bootstraps: format only a pair that holds no data at all.
    for (BlockDev* dev : {&mirror.primary(), mirror.secondary()}) {
        if (!dev) continue;
        if (TRY(any_sealed(*dev)))
            return std::unexpected(
                corrupt("sealed blocks exist but no spine bootstraps: real vault needing recovery "
                        "\u2014 refusing to format"));
    }
    std::uint64_t n = mirror.primary().blocks();
    if (auto* second = mirror.secondary()) n = std::min(n, second->blocks());
    const std::uint64_t slots = std::uint64_t{1} << shift;
    if (n <= slots)
        return std::unexpected(
            corrupt(platform::format("device too small: {} blocks \u2264 ring {}", n, slots)));
    // Every ring block zeroed and verified, as one batch: each device is synced once rather than
    // once per block.
    const Block zero{};
    std::vector<mirror::BlockWrite> ring_blocks;
    ring_blocks.reserve(slots);
    for (std::uint64_t i = 0; i < slots; ++i)
        ring_blocks.push_back({i, zero});
    TRY(mirror.write_verified_batch(ring_blocks));
    Ring ring(std::move(mirror), 0, shift);
    TRY(ring.open());
    SpineEntry genesis;
    genesis.ring = shift;
    genesis.tract = n - slots;
    genesis.time = static_cast<std::int64_t>(now);
    genesis.reap = 0;
    TRY(ring.append(genesis));
    return Vault(Tract{std::nullopt, slots, n - slots, 0, 0}, std::nullopt, std::move(ring), scrub);
}

Result<std::pair<Vault, RepairReport>> Vault::open_repairing(Mirror mirror, std::uint8_t,
                                                             std::uint64_t now, bool scrub) {
    RepairReport report;
    auto existing = TRY(resume_existing(mirror, &report, scrub));
    if (!existing)
        return std::unexpected(
            corrupt("nothing bootstraps: not a vault (repair needs an existing spine)"));
    TRY(existing->commit(now));
    return std::pair<Vault, RepairReport>{std::move(*existing), std::move(report)};
}

Result<Vault> Vault::resume_common_with(Ring ring, std::uint64_t tract_base,
                                        std::optional<RootEntry> root, RepairReport* report,
                                        bool scrub) {
    if (!ring.head())
        return std::unexpected(corrupt("bootstrap found entries but head search found none"));
    const SpineEntry head = *ring.head();
    if (head.tract > UINT64_MAX - tract_base)
        return std::unexpected(corrupt("committed tract size out of range"));
    const std::uint64_t need = tract_base + head.tract;
    std::uint64_t have = ring.mirror().primary().blocks();
    if (auto* second = ring.mirror().secondary()) have = std::min(have, second->blocks());
    if (have < need)
        return std::unexpected(corrupt(
            platform::format("device truncated: committed geometry needs {} blocks", need)));

    Vault v(Tract{std::nullopt, tract_base, head.tract, head.plow, 0}, std::move(root),
            std::move(ring), scrub);
    v.hamt.root = committed_root(head);
    hamt::BlockList listed;
    // The commit counted the live blocks: the list grows in place rather than by copies into
    // fresh memory. The count is only a hint, bounded by what the tract can hold.
    listed.reserve(static_cast<std::size_t>(std::min(head.live, head.tract)));
    std::vector<std::uint64_t> furrows;
    hamt::WalkedNodes nodes;
    constexpr std::size_t WALKED_LEAVES =
        hamt::KEPT_LEAF_BYTES / sizeof(decltype(nodes.leaves)::value_type);
    nodes.leaves.reserve(
        std::min(WALKED_LEAVES, static_cast<std::size_t>(std::min(head.live, head.tract))));
    RepairReport found;
    if (v.hamt.root) {
        const Sealed top = std::get<Sealed>(*v.hamt.root);
        TRY(report ? hamt::walk_child_repair(v.mirror(), v.tract, top, hamt::Key{}, 0, listed,
                                             found.stale, found.dangling)
                   : hamt::walk_child_tree(v.mirror(), v.tract, top, hamt::Key{}, 0, listed,
                                           furrows, found.stale, &nodes));
    }
    // The nodes the walk read and checked start the kept set, so the first puts after the open
    // copy their routes from memory. Met from the root down, they go in from the deepest up:
    // what the budget cannot hold is the deep nodes few routes share.
    for (auto& [at, node] : std::views::reverse(nodes.nodes))
        v.hamt.kept_nodes.keep(at, std::move(node));
    // The leaves too, so that a put of a key the open met replaces its leaf without reading it
    // (as many as the leaves' budget holds).
    auto& leaves = nodes.leaves;
    leaves.resize(std::min(leaves.size(), WALKED_LEAVES));
    std::ranges::sort(leaves, [](const auto& a, const auto& b) {
        return std::tie(a.first.at, a.first.hash) < std::tie(b.first.at, b.first.hash);
    });
    v.hamt.walked_leaves = std::move(leaves);
    nodes = {};
    bool unlinked = false;
    auto unlink = [&](const hamt::Key& prefix, Sealed pointer) -> Result<void> {
        v.hamt.root = TRY(v.hamt.prune_child(v.mirror(), v.tract, v.hamt.root, 0, prefix, pointer));
        unlinked = true;
        return {};
    };
    for (const auto& s : found.stale) {
        TRY(unlink(s.prefix, {s.at, s.hash}));
    }
    for (const auto& d : found.dangling) {
        TRY(unlink(d.prefix, {d.at, d.hash}));
    }
    for (const auto& b : listed)
        v.live.set_seal(b.at, b.hash);
    for (const auto f : furrows)
        v.live.mark_referenced(f);
    v.tract.reap = derive_reap(head.plow, head.tract, v.live);
    TRY(v.refresh_fence());
    const auto t = static_cast<std::uint64_t>(head.time) + 1;
    bool growth_failed = false;
    if (unlinked) {
        v.tract.fence.reset();
        if (!v.commit(t)) {
            growth_failed = !v.grow_preserving(2 * v.tract.size, t + 1);
        }
        TRY(v.refresh_fence());
    }
    if (report) *report = std::move(found);
    if (!v.root && !growth_failed && v.tract.fence) {
        if (headroom(v.tract) < std::max<std::uint64_t>(v.tract.size / 64, 16) + 8) {
            auto rescued = v.rescue(t);
            if (!rescued && is_kind(rescued.error(), Error::Kind::TractFull))
                (void)v.grow(2 * v.tract.size, t);
        }
    }
    return v;
}

Result<Layout> resolve_layout(BlockDev& device, std::uint8_t shift) {
    const auto found_root = TRY(ring::read_root(device));
    const std::uint64_t slots = std::uint64_t{1} << shift;
    struct Best {
        std::optional<SpineEntry> entry;
        std::uint64_t slot = 0;
    };
    auto scan = [&](std::uint64_t start) -> Result<Best> {
        Best best;
        if (start >= device.blocks()) return best;
        const std::uint64_t count =
            std::max<std::uint64_t>(1, std::min(slots, device.blocks() - start));
        // The whole ring in one request: an open reads it on both files.
        std::vector<std::uint8_t> ring_blocks(static_cast<std::size_t>(count) * BLOCK_SIZE);
        TRY(device.read_run(start, ring_blocks));
        for (std::uint64_t i = 0; i < count; ++i) {
            const block::BlockIn b(ring_blocks.data() + i * BLOCK_SIZE, BLOCK_SIZE);
            const auto c = ring::classify(b, i, true, shift);
            if (const auto* e = std::get_if<SpineEntry>(&c)) {
                if (!best.entry || e->gen > best.entry->gen) best = {*e, i};
            }
        }
        return best;
    };
    Layout out;
    // Called once the tract's base is known, which the reach of the entry depends on.
    auto take = [&](const Best& best) {
        if (!best.entry) return;
        out.found = true;
        out.gen = best.entry->gen;
        out.slot = best.slot;
        out.need = reach(out.tract_base, best.entry->tract);
    };
    if (const auto& r = found_root) {
        const std::uint64_t base = TRY(rooted_tract_base(*r));
        const Best at = TRY(scan(r->at));
        const Best was = TRY(scan(r->was));
        const bool use_was = was.entry && (!at.entry || was.entry->gen > at.entry->gen);
        out.rooted = true;
        out.tract_base = base;
        out.ring_base = use_was ? r->was : r->at;
        take(use_was ? was : at);
        return out;
    }
    const Best best = TRY(scan(0));
    out.tract_base = slots;
    take(best);
    return out;
}

// ---- commit ----

void Vault::rollback_index() {
    drop_draft();
    hamt.root = ring.head() ? committed_root(*ring.head()) : std::nullopt;
    hamt.nodes.clear();
    hamt.written.clear();
    hamt.superseded.clear();
    hamt.repointed = 0;
    if (reap_undo_) tract.reap = *reap_undo_;
    reap_undo_.reset();
    ++rollbacks_;
}

Result<void> Vault::refresh_fence() {
    tract.fence = fence_from(TRY(ring.recent_fences(4)));
    return {};
}

Result<void> Vault::heartbeat(std::uint64_t now) {
    if (!ring.head()) return std::unexpected(corrupt("heartbeat on pre-genesis vault"));
    SpineEntry beat = *ring.head();
    beat.gen = ring.head()->gen + 1;
    beat.prev = ring.head_seal();
    beat.live = live.count();
    beat.ring = ring.shift();
    beat.time = static_cast<std::int64_t>(now);
    tract.fence = fence_from(TRY(ring.append_then_fences(beat, 4)));
    return {};
}

Result<void> Vault::commit(std::uint64_t now) {
    drop_draft();  // a draft goes only into its own batch's commit
    if (hamt.root) {
        if (const auto* u = std::get_if<hamt::Unflushed>(&*hamt.root)) {
            const std::size_t j = u->node;
            for (int beats = 0;; ++beats) {
                auto top = hamt.flush_node(mirror(), tract, live, j);
                if (top) {
                    hamt.root = *top;
                    hamt.nodes.clear();
                    break;
                }
                if (!is_kind(top.error(), Error::Kind::RollbackFence) || beats >= 7)
                    return std::unexpected(top.error());
                TRY(heartbeat(now));
            }
        }
    }
    if (!ring.head()) return std::unexpected(corrupt("commit on pre-genesis vault"));
    // A spine entry that cannot be appended leaves the previous head committed, and that head
    // still references what this commit superseded: those blocks must stay live, or the tract
    // would write over committed records. What it wrote stays live too, since a failed append
    // may have reached the disk all the same.
    const auto dropped = live.apply_noting(hamt.written, hamt.superseded);
    // A superseded block is never met again under its seal: a batch whose making room commits
    // pass after pass would otherwise keep every route it ever walked.
    for (const auto& gone : hamt.superseded)
        hamt.routes.erase({gone.at, gone.hash});
    const bool wrote = !hamt.written.empty();
    hamt.written.clear();
    hamt.superseded.clear();
    const SpineEntry& head = *ring.head();
    SpineEntry next;
    next.gen = head.gen + 1;
    next.prev = ring.head_seal();
    next.ring = ring.shift();
    next.tract = tract.size;
    if (hamt.root) {
        const Sealed top = std::get<Sealed>(*hamt.root);
        next.hamt = top.hash;
        next.hamtat = top.at;
    }
    next.plow = tract.plow;
    next.reap = tract.reap;
    next.live = live.count();
    next.time = static_cast<std::int64_t>(now);
    auto fences = ring.append_then_fences(next, 4);
    const bool appended = ring.head() && ring.head()->gen == next.gen;
    if (appended) {
        reap_undo_.reset();
    } else {
        live.keep(dropped);
        live_surplus_ = live_surplus_ || wrote;
    }
    if (!fences) return std::unexpected(fences.error());
    tract.fence = fence_from(*fences);
    if (root) {
        const std::uint64_t since = next.gen > root->since ? next.gen - root->since : 0;
        if (root->stay <= (UINT64_MAX >> ring.shift()) && since >= (root->stay << ring.shift()))
            return migrate_ring(now);
    }
    return {};
}

Result<void> Vault::migrate_ring(std::uint64_t now) {
    if (!root) return {};
    const RootEntry& r = *root;
    if (r.band == 0) return {};  // a ring with nowhere to go stays where it is
    const std::uint8_t s = r.ring;
    const std::uint64_t b = ring.base();
    const std::uint64_t k = (b - 4) >> s;
    const std::uint64_t next_base = (((k + 1) % r.band) << s) + 4;
    const Block zero{};
    for (std::uint64_t i = 0; i < (std::uint64_t{1} << s); ++i) {
        TRY(mirror().write_verified(next_base + i, zero));
    }
    RootEntry moved{r.gen + 1,
                    r.body_hash(),
                    s,
                    next_base,
                    b,
                    ring.head() ? ring.head()->gen + 1 : 1,
                    r.band,
                    r.stay,
                    static_cast<std::int64_t>(now)};
    TRY(mirror().write_verified((r.gen + 1) & 3, moved.encode()));
    ring.set_base(next_base);
    root = moved;
    return {};
}

// ---- batches ----

Result<std::optional<wqz::Bytes>> Vault::get(const hamt::Key& key) {
    drop_draft();  // a read sees what is committed
    return hamt.lookup(mirror(), tract, key);
}

Result<bool> Vault::holds_committed(const hamt::Key& key, std::span<const std::uint8_t> value,
                                    const hamt::SealedAhead& ahead) {
    // Mostly a new key, or a new value: its route ends without a leaf of its own, or at a leaf
    // that differs, seen without reading the nodes that the last commits wrote or the open read.
    if (!TRY(hamt.may_hold(mirror(), tract, live, key, value, ahead))) return false;
    const auto leaf = TRY(hamt.find_leaf(mirror(), tract, key));
    if (!leaf) return false;
    if (live.seal_at(leaf->at) != leaf->hash) return false;
    auto held = hamt.holds(mirror(), tract, live, key, value);
    if (!held) {
        if (is_kind(held.error(), Error::Kind::SealFailed) ||
            is_kind(held.error(), Error::Kind::Corrupt))
            return false;
        return std::unexpected(held.error());
    }
    return *held;
}

Result<bool> Vault::holds_change(const BatchOp& op) {
    if (op.value) return holds_committed(op.key, *op.value);
    return !TRY(hamt.find_leaf(mirror(), tract, op.key)).has_value();
}

Result<std::vector<bool>> Vault::held_changes(std::span<const BatchOp> batch) {
    drop_draft();
    // From the last change back: a change that a later one of its key replaced happened when
    // that later one did.
    std::vector<bool> held(batch.size(), false);
    for (std::size_t i = batch.size(); i-- > 0;) {
        const auto later =
            std::find_if(batch.begin() + static_cast<std::ptrdiff_t>(i) + 1, batch.end(),
                         [&](const BatchOp& op) { return op.key == batch[i].key; });
        if (later != batch.end() && held[static_cast<std::size_t>(later - batch.begin())]) {
            held[i] = true;
            continue;
        }
        held[i] = TRY(holds_change(batch[i]));
    }
    return held;
}

namespace {

// The blocks of a batch's puts that can be made before the puts, sealed side by side a group at a
// time: one by one, each seal kept most of the vector unit idle (a block's four chunks fill a
// quarter of it), and a rewrite sealed its value twice. A small value's lone block, unless its
// writer made it (as the flat store's writers do, so that the librarian's commit and the drafts
// made while it gathers seal none of them, where drafts sealed a few at a time); a large value's
// extent as it will be if the puts before it in the group append what they are expected
// to, since the tract appends in order at the plow. A put that finds the plow elsewhere (a put
// before it was held already, a commit or a growth made room) starts a new group from itself. A
// group, not the whole batch, so that a large batch holds a few blocks at a time, not a block per
// value.
class BlocksAhead {
  public:
    explicit BlocksAhead(std::span<const BatchOp> batch) : batch_(batch) {}
    // What op `i`'s put takes sealed ahead, asked in the batch's order with the tract as it stands
    // before the put.
    hamt::SealedAhead at(std::size_t i, const Tract& tract) {
        const BatchOp& op = batch_[i];
        hamt::SealedAhead ahead;
        if (!op.value) return ahead;
        if (small(op) && !op.sealed.empty()) {
            if (op.sealed.size() != 1) platform::fatal("a small value sealed ahead in many blocks");
            ahead.lone = op.sealed.data();
            return ahead;
        }
        ahead.furrows = op.sealed;
        if (i >= next_ || (!small(op) && !where_expected(i, tract))) group(i, tract);
        const Made* made = made_for(i);
        if (!made) return ahead;  // an extent no block can hold: the put reports it
        if (small(op)) {
            ahead.lone = &blocks_[made->block].block;
        } else {
            ahead.extent = &blocks_[made->block].block;
            ahead.extent_runs = made->runs;
        }
        return ahead;
    }

  private:
    static constexpr std::size_t GROUP = 16;
    struct Made {
        std::size_t op = 0;
        std::size_t block = 0;
        std::uint64_t plow = 0;       // the plow expected before the put
        std::vector<hamt::Run> runs;  // an extent's: where its furrows are expected
    };

    static bool small(const BatchOp& op) { return (*op.value).size() <= hamt::lone_capacity(); }

    const Made* made_for(std::size_t i) const {
        const auto it = std::ranges::lower_bound(made_, i, {}, &Made::op);
        return it != made_.end() && it->op == i ? &*it : nullptr;
    }

    bool where_expected(std::size_t i, const Tract& tract) const {
        const Made* made = made_for(i);
        return !made || (made->plow == tract.plow && size_ == tract.size);
    }

    void group(std::size_t from, const Tract& tract) {
        blocks_.clear();
        made_.clear();
        // Made in place: grown block by block, the buffer copied its blocks at every step.
        const std::size_t most = std::min(GROUP, batch_.size() - from);
        blocks_.reserve(most);
        made_.reserve(most);
        size_ = tract.size;
        std::uint64_t plow = tract.plow;
        for (next_ = from; next_ < batch_.size() && made_.size() < GROUP; ++next_) {
            const BatchOp& op = batch_[next_];
            if (!op.value) continue;
            if (small(op)) {
                if (op.sealed.empty()) {
                    made_.push_back({next_, blocks_.size(), plow, {}});
                    hamt::lone_draft(op.key, *op.value, blocks_.emplace_back());
                }
                ++plow;
                continue;
            }
            const std::uint64_t furrows = hamt::furrow_count((*op.value).size());
            positions_.clear();
            for (std::uint64_t k = 0; k < furrows; ++k)
                positions_.push_back((plow + k) % tract.size);
            auto runs = hamt::compress_runs(positions_);
            if (auto draft = hamt::extent_draft(op.key, (*op.value).size(), runs)) {
                made_.push_back({next_, blocks_.size(), plow, std::move(runs)});
                blocks_.emplace_back().block = *draft;
            }
            plow += furrows + 1;
        }
        if (!blocks_.empty()) block::seal_blocks(blocks_);
    }

    std::span<const BatchOp> batch_;
    // Drafts, so that a lone value's block is made where it stays rather than copied there.
    std::vector<block::Draft> blocks_;
    std::vector<Made> made_;  // by op, ascending
    std::vector<std::uint64_t> positions_;
    std::uint64_t size_ = 0;  // the tract's size the group expected
    std::size_t next_ = 0;    // the first op no group has looked at
};

// What `apply_ops` does for op `i`, where it takes no more than the index's own steps: false,
// with the index to be put back, where the op would need room made or fails. `changed` as there.
bool draft_op(Vault& v, std::span<const BatchOp> head, std::size_t i, BlocksAhead& ahead,
              bool& changed) {
    const BatchOp& op = head[i];
    if (!op.value) {
        // A scrub writes over the old blocks at once, not at the commit.
        if (v.scrub) return false;
        auto removed = v.hamt.delete_key(v.mirror(), v.tract, v.live, op.key, false);
        if (!removed) return false;
        changed = changed || *removed;
        return true;
    }
    const hamt::SealedAhead sealed = ahead.at(i, v.tract);
    auto held = v.holds_committed(op.key, *op.value, sealed);
    if (!held) return false;
    if (*held) return true;
    if (!v.hamt.put(v.mirror(), v.tract, v.live, op.key, *op.value, sealed)) return false;
    changed = true;
    return true;
}

}  // namespace

bool Vault::draftable() {
    // Whatever the reaper has moved (`repointed` only counts its moves): the moves are committed
    // once `reap_undo_` is gone. Drafts cost little more than the batch's own puts where writers
    // made the small values' lone blocks; sealed by the draft, a few at a time, they cost 10-15 %
    // more instructions a commit.
    const bool committed_root = !hamt.root || std::holds_alternative<Sealed>(*hamt.root);
    return ring.head() && committed_root && hamt.nodes.empty() && hamt.written.empty() &&
           hamt.superseded.empty() && !reap_undo_ && !mirror().unsettled();
}

void Vault::draft(std::span<const BatchOp> head) {
    // While the batch gathers, rather than between its last change and its first write.
    hamt.keep_flushed();
    if (draft_ && (draft_->ended || !continues_draft(head))) return;
    if (!draft_) {
        if (!draftable()) return;
        draft_.emplace();
        draft_->root = hamt.root;
        draft_->plow = tract.plow;
    }
    // As the batch keeps them (see `apply_batch`), and for it.
    hamt.remember_routes = true;
    BlocksAhead ahead(head);
    for (std::size_t i = draft_->ops.size(); i < head.size(); ++i) {
        if (!draft_op(*this, head, i, ahead, draft_->changed)) {
            hamt.remember_routes = false;
            drop_draft();
            // Dropped rather than left short: the op that stopped it may have left pieces behind
            // (the plow moved, blocks taken) that its batch must not find.
            draft_.emplace().ended = true;
            return;
        }
        draft_->ops.push_back(head[i]);
    }
    hamt.remember_routes = false;
}

bool Vault::continues_draft(std::span<const BatchOp> batch) const {
    const auto& ops = draft_->ops;
    if (batch.size() < ops.size()) return false;
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (batch[i].key != ops[i].key || !(batch[i].value == ops[i].value)) return false;
    return true;
}

void Vault::drop_draft() {
    if (!draft_) return;
    if (!draft_->ended) {  // an ended draft was put back when it ended
        hamt.root = draft_->root;
        hamt.nodes.clear();
        hamt.written.clear();
        hamt.superseded.clear();
        hamt.routes.clear();
        tract.plow = draft_->plow;
        mirror().drop_unsettled();
    }
    draft_.reset();
}

Result<bool> Vault::apply_ops(std::span<const BatchOp> batch, std::uint64_t now, std::size_t from) {
    bool changed = false;
    BlocksAhead ahead(batch);
    for (std::size_t i = from; i < batch.size(); ++i) {
        const BatchOp& op = batch[i];
        if (!op.value) {
            for (;;) {
                auto removed = hamt.delete_key(mirror(), tract, live, op.key, scrub);
                if (removed) {
                    changed = changed || *removed;
                    break;
                }
                if (!is_kind(removed.error(), Error::Kind::RollbackFence))
                    return std::unexpected(removed.error());
                TRY(commit(now));
            }
            continue;
        }
        const hamt::SealedAhead sealed = ahead.at(i, tract);
        if (TRY(holds_committed(op.key, *op.value, sealed))) continue;
        TRY(put_no_commit(op.key, *op.value, now, sealed));
        changed = true;
    }
    return changed;
}

Result<void> Vault::apply_batch(std::span<const BatchOp> batch, std::uint64_t now) {
    if (batch.empty()) return {};
    struct RoutesKept {
        hamt::Hamt& h;
        explicit RoutesKept(hamt::Hamt& hamt) : h(hamt) { h.remember_routes = true; }
        ~RoutesKept() {
            h.remember_routes = false;
            h.routes.clear();
        }
        RoutesKept(const RoutesKept&) = delete;
        RoutesKept& operator=(const RoutesKept&) = delete;
    } kept(hamt);
    // A failed batch leaves nothing uncommitted behind: the caller was told it failed, so no
    // later commit may make any of it durable.
    // Making room commits what the index holds (the reaper's and the rescue's commits), so a
    // batch that fails afterwards may be durable already: then it is reported as committed.
    auto fail = [&](Error e) -> Result<void> {
        rollback_index();
        if (auto held = held_changes(batch); held && std::ranges::all_of(*held, std::identity{}))
            return {};
        return std::unexpected(std::move(e));
    };
    // The changes drafted while the batch gathered are applied as its first pass would have
    // applied them.
    std::size_t drafted = 0;
    bool drafted_changed = false;
    if (draft_ && !draft_->ended && continues_draft(batch)) {
        drafted = draft_->ops.size();
        drafted_changed = draft_->changed;
        draft_.reset();
    }
    drop_draft();
    // Making room may roll the index back, which drops the batch's earlier operations; the
    // batch then starts over so that every acknowledged write is in the commit.
    std::optional<bool> changed;
    for (int pass = 0; pass < 4 && !changed; ++pass) {
        const std::uint64_t rollbacks = rollbacks_;
        auto r = apply_ops(batch, now, pass == 0 ? drafted : 0);
        if (!r) return fail(r.error());
        if (rollbacks_ == rollbacks) changed = *r || (pass == 0 && drafted_changed);
    }
    if (!changed) return fail(Error::tract_full());
    if (!*changed) return {};
    bool shared = reap_due() && reap_into_commit();
    auto committed = commit(now);
    if (!committed) {
        shared = false;  // the retry starts from the committed state
        const Error& e = committed.error();
        if (is_kind(e, Error::Kind::RollbackFence)) {
            if (!ring.head()) return fail(corrupt("rescue on pre-genesis vault"));
            rollback_index();
            bool grown = false;
            if (auto r = rescue_or_grow(now, grown); !r) return fail(r.error());
        } else if (is_kind(e, Error::Kind::TractFull)) {
            if (auto g = grow(2 * tract.size, now); !g) return fail(g.error());
        } else {
            return fail(e);
        }
        const std::uint64_t rollbacks = rollbacks_;
        auto again = apply_ops(batch, now);
        if (!again) return fail(again.error());
        if (rollbacks_ != rollbacks) return fail(Error::tract_full());
        if (auto c = commit(now); !c) return fail(c.error());
    }
    if (!shared && reap_due()) {
        // The batch is durable now, and its writers must hear so. A reaper that cannot go on (the
        // fence, a failing device) says so through the sink; what it moved stays in the index
        // for the next commit, and it runs again after a later batch.
        if (auto reaped = reap_one_window(now); !reaped)
            mirror().sink().emit(events::ReapDeferred{tract.plow});
    }
    grow_if_crowded(now);
    return {};
}

bool Vault::reap_due() const {
    // The commit flushes every node of the arena and takes the superseded blocks out of the live
    // set: counted now, the rule sees what it would see once the changes are committed.
    const std::uint64_t pending = hamt.nodes.size();
    const std::uint64_t used = used_after_commit();
    const std::uint64_t gained = live.count() + hamt.written.size() + pending;
    const std::uint64_t live_after =
        gained > hamt.superseded.size() ? gained - hamt.superseded.size() : 0;
    const std::uint64_t dead = used > live_after ? used - live_after : 0;
    if (4 * dead <= tract.size) return false;
    return !reap_resting_ || room_short();
}

std::uint64_t Vault::used_after_commit() const {
    return std::min(tract.size, tract.plow + hamt.nodes.size() - tract.reap);
}

bool Vault::room_short() const {
    return tract.size - used_after_commit() < REAP_ROOM_WINDOWS * window_cap(tract.size);
}

void Vault::grow_if_crowded(std::uint64_t now) {
    // Where the live blocks fill between a quarter and a half of the tract, the oldest window
    // still holds so many of them that its moves and the nodes they copy take back nearly all it
    // frees: on 24,000 records of 1 KB (30,779 live of 65,536) windows won ~67 of 1,024
    // positions, one put in seven reaped one, and a put appended ~108 blocks instead of ~5. The
    // making-room paths grow the tract only when a put finds no room at all, which windows that
    // win a little put off for good. It grows now, in the rescue's steps of four windows, until the
    // live blocks fill at most a quarter of it: one step per crowded window left the next window
    // as crowded (after a growth the reaper starts over at the old area's first position), and
    // the tract grew again after nearly every batch (54 growths while 20,000 records were
    // written, each one walking the whole index). The tract thus stays within about four times
    // its live blocks.
    if (!crowded_) return;
    // A window the batch's commit left half moved is committed first, by a later batch: a growth
    // would discard it.
    if (!hamt.nodes.empty() || !hamt.written.empty() || !hamt.superseded.empty()) return;
    crowded_ = false;
    // Over half live, puts soon find no room, and the making-room paths double the tract as they
    // always did.
    const std::uint64_t live_blocks = live.count();
    if (2 * live_blocks > tract.size) return;
    std::uint64_t target = tract.size;
    while (4 * live_blocks > target && target < MAX_TRACT)
        target += 4 * window_cap(target);
    if (target == tract.size) return;
    // The batch is durable already; a tract that cannot grow keeps reaping as before.
    if (auto grown = grow(std::min(target, MAX_TRACT), now); !grown)
        mirror().sink().emit(events::ReapDeferred{tract.plow});
}

void Vault::note_window(std::uint64_t freed, std::uint64_t appended, bool short_room) {
    // Each move repoints its block's parent, so a window's moves also copy the nodes above them.
    // Where the live blocks are spread over the index, those copies take back about as much room
    // as the window freed: a reaper that ran after every batch then moved a thousand blocks per
    // put for nothing (on 20,000 records of 1 KB, 60-70 ms per put instead of 3), and never
    // brought the dead share under its mark. It rests after such a window and waits until the
    // free room runs short: by then older blocks have died, and a window wins more.
    const std::uint64_t won = freed > appended ? freed - appended : 0;
    reap_resting_ = 2 * won < freed;
    // Such a window where the room was short already: resting would not last, the tract is too
    // crowded for the reaper.
    if (reap_resting_ && short_room) crowded_ = true;
}

bool Vault::reap_into_commit() {
    // Only blocks of committed state are reaped: the window stops at the committed plow, short of
    // the blocks the pending changes appended. And only where the fence clearly leaves room for the
    // moves, the nodes they copy and the pending nodes: a commit that met the fence would have to
    // roll the changes back.
    if (!ring.head() || !tract.fence || ring.head()->plow <= tract.reap) return false;
    const std::uint64_t pending = hamt.nodes.size() + 4;
    const std::uint64_t room = headroom(tract);
    if (room <= pending) return false;
    const std::uint64_t window =
        std::min(reap_window_size(tract, ring.head()->plow, pending), (room - pending) / 3);
    if (window == 0) return false;
    if (!reap_undo_) reap_undo_ = tract.reap;
    const std::uint64_t reap = tract.reap;
    const std::uint64_t appended = hamt.written.size() + hamt.nodes.size();
    const bool short_room = room_short();
    // A window that fails part way leaves whole moves in the index, which the commit carries;
    // the reap itself stays where it was and the reaper tries again after a later batch.
    if (!hamt.reap_window(mirror(), tract, live, window))
        mirror().sink().emit(events::ReapDeferred{tract.plow});
    note_window(tract.reap - reap, hamt.written.size() + hamt.nodes.size() - appended, short_room);
    return true;
}

Result<void> Vault::rescue_or_grow(std::uint64_t now, bool& grown) {
    auto rescued = rescue(now);
    if (rescued) return {};
    if (!is_kind(rescued.error(), Error::Kind::TractFull) || grown)
        return std::unexpected(rescued.error());
    TRY(grow(2 * tract.size, now));
    grown = true;
    return {};
}

Result<void> Vault::put_no_commit(const hamt::Key& key, std::span<const std::uint8_t> value,
                                  std::uint64_t now, const hamt::SealedAhead& ahead) {
    bool grown = false;
    for (;;) {
        const std::uint64_t d = tract.size < 1088 ? 16 : tract.size / 64;
        const std::uint64_t attempts = tract.size / d + 15;
        for (std::uint64_t a = 0; a < attempts; ++a) {
            auto put = hamt.put(mirror(), tract, live, key, value, ahead);
            if (put) return {};
            const Error e = put.error();
            bool need_rescue = false;
            if (is_kind(e, Error::Kind::RollbackFence)) {
                auto c = commit(now);
                need_rescue = !c && is_kind(c.error(), Error::Kind::RollbackFence);
            } else if (is_kind(e, Error::Kind::TractFull)) {
                // The reaper's own commit can meet the fence when the committed tract is full
                // to the last block; the rescue makes room then, as it does for a put that meets
                // it.
                auto reaped = reap_one_window(now);
                if (!reaped && !is_kind(reaped.error(), Error::Kind::RollbackFence))
                    return std::unexpected(reaped.error());
                need_rescue = !reaped || !*reaped;
            } else {
                return std::unexpected(e);
            }
            if (need_rescue) {
                if (!ring.head()) return std::unexpected(corrupt("rescue on pre-genesis vault"));
                rollback_index();
                TRY(rescue_or_grow(now, grown));
            }
        }
        if (grown) return std::unexpected(Error::tract_full());
        TRY(grow(2 * tract.size, now));
        grown = true;
    }
}

// ---- space ----

Result<void> Vault::remap(std::uint64_t new_size, std::uint64_t now) {
    const std::uint64_t old_size = tract.size;
    tract.plow += (new_size + old_size - tract.plow % new_size) % new_size;
    tract.reap = tract.plow - old_size;
    tract.size = new_size;
    live.cover(new_size);
    return commit(now);
}

Result<void> Vault::grow(std::uint64_t new_size, std::uint64_t now) {
    if (new_size <= tract.size) return {};
    if (new_size > MAX_TRACT) return std::unexpected(Error::tract_full());
    TRY(mirror().grow(tract.base + new_size));
    if (!ring.head()) return std::unexpected(corrupt("grow on pre-genesis vault"));
    rollback_index();
    tract.plow = ring.head()->plow;
    // The live set must list every block of the committed index, nothing more. Every commit
    // applied what it wrote and what it superseded, and uncommitted changes never reach the set,
    // so it lists exactly those blocks already: a walk of the index read the whole tract at every
    // growth (8-9 % of the librarian's time in a young store of small records) to find the same
    // ones. Only a failed commit point leaves more. The furrows an open listed stay pinned, as
    // the open left them: learning their seals would read every large value once more.
    if (live_surplus_) TRY(relist_live());
    return remap(new_size, now);
}

Result<void> Vault::relist_live() {
    // Walked as the open walks it: in runs of neighbours rather than one request per block.
    hamt::BlockList listed;
    std::vector<std::uint64_t> furrows;
    if (hamt.root) {
        std::vector<hamt::StalePointer> stale;
        TRY(hamt::walk_child_tree(mirror(), tract, std::get<Sealed>(*hamt.root), hamt::Key{}, 0,
                                  listed, furrows, stale));
    }
    LiveSet found;
    found.cover(tract.size);
    for (const auto& b : listed)
        found.set_seal(b.at, b.hash);
    // A furrow's seal, where the set knows it, is the block's: a referenced position is never
    // written over.
    for (const auto f : furrows) {
        if (const auto seal = live.seal_at(f)) {
            if (!found.seal_at(f)) found.set_seal(f, *seal);
        } else {
            found.mark_referenced(f);
        }
    }
    live = std::move(found);
    live_surplus_ = false;
    return {};
}

Result<void> Vault::grow_preserving(std::uint64_t new_size, std::uint64_t now) {
    if (new_size <= tract.size) return {};
    if (new_size > MAX_TRACT) return std::unexpected(Error::tract_full());
    TRY(mirror().grow(tract.base + new_size));
    return remap(new_size, now);
}

Result<bool> Vault::reap_one_window(std::uint64_t now) {
    std::uint64_t window = reap_window_size(tract, tract.plow, 4);
    if (window == 0) return false;
    if (tract.fence) {
        std::uint64_t room = headroom(tract);
        bool limit = true;
        if (room < window + 4) {
            TRY(commit(now));
            if (!tract.fence) {
                limit = false;
            } else {
                room = headroom(tract);
            }
        }
        if (limit) window = std::min(window, room > 4 ? room - 4 : 0);
        if (window == 0) return false;
    }
    const std::uint64_t reap = tract.reap;
    const std::uint64_t plow = tract.plow + hamt.nodes.size();
    const bool short_room = room_short();
    TRY(hamt.reap_window(mirror(), tract, live, window));
    TRY(commit(now));
    note_window(tract.reap - reap, tract.plow > plow ? tract.plow - plow : 0, short_room);
    return true;
}

Result<std::uint64_t> Vault::rescue(std::uint64_t now) {
    std::uint64_t max_passes = tract.size / 16 >= 9 ? tract.size / 16 : 8;
    std::uint64_t passes = 0;
    bool grown = false;
    for (;;) {
        if (tract.plow == tract.reap) break;
        // Each pass commits, and the commit sets the fence from the four newest spine entries: the
        // fence trails the reap by three windows here. Judged by it, a rescue whose windows win
        // little net (a tract ~89 % live) needed four windows of free room to stop and ran all
        // its passes, thousands of commits for one put. The room it has won is what the put
        // needs; the next commit's heartbeats lift the fence over it.
        const bool enough = !tract.fence || tract.free_space() >= window_cap(tract.size) + 8;
        if (enough && passes > 0) break;
        const std::uint64_t window = rescue_window(tract, live);
        if (window == 0) {
            if (grown) return std::unexpected(Error::tract_full());
            const std::uint64_t target = 2 * live.count() > tract.size
                                             ? 2 * tract.size
                                             : tract.size + 4 * window_cap(tract.size);
            TRY(grow(target, now));
            grown = true;
            if (passes + 1 >= max_passes) break;
            --max_passes;
            continue;
        }
        tract.fence.reset();
        TRY(hamt.reap_window(mirror(), tract, live, window));
        TRY(commit(now));
        if (++passes == max_passes) break;
    }
    TRY(refresh_fence());
    return passes;
}

}  // namespace corvanta::vault
