#include "corvanta/replicate.hpp"

#include <algorithm>

#include "corvanta/mirror.hpp"
#include "corvanta/vault.hpp"

namespace corvanta::vault {
namespace {

// Copies block `lba` from source to target when the two differ; true when it copied.
[[nodiscard]] Result<bool> copy_if_different(BlockDev& source, BlockDev& target,
                                             std::uint64_t lba) {
    Block from{};
    Block to{};
    if (auto r = source.read(lba, from); !r) return std::unexpected(r.error());
    if (auto r = target.read(lba, to); !r) return std::unexpected(r.error());
    if (from == to) return false;
    if (auto r = write_verified_one(target, lba, from); !r) return std::unexpected(r.error());
    return true;
}

[[nodiscard]] Result<void> copy_range(BlockDev& source, BlockDev& target, std::uint64_t first,
                                      std::uint64_t count, std::uint64_t& copied) {
    for (std::uint64_t lba = first; lba < first + count; ++lba) {
        auto c = copy_if_different(source, target, lba);
        if (!c) return std::unexpected(c.error());
        if (*c) ++copied;
    }
    return {};
}

// Whether the device holds every block that its newest commit's tract needs.
bool covers(const BlockDev& device, const Layout& layout) {
    return layout.found && device.blocks() >= layout.need;
}

}  // namespace

Result<void> write_verified_one(BlockDev& device, std::uint64_t lba, block::BlockIn data) {
    Block scratch{};
    return mirror::write_one(device, lba, data, scratch);
}

Result<Replicated> replicate_into(BlockDev& source, BlockDev& target, std::uint8_t shift) {
    if (target.blocks() < source.blocks()) {
        if (auto g = target.grow(source.blocks()); !g) return std::unexpected(g.error());
    }
    auto layout = resolve_layout(source, shift);
    if (!layout) return std::unexpected(layout.error());
    Replicated out;
    if (layout->rooted) {
        if (auto r = copy_range(source, target, 0, 4, out.spine); !r)
            return std::unexpected(r.error());
    }
    if (auto r =
            copy_range(source, target, layout->ring_base, std::uint64_t{1} << shift, out.spine);
        !r)
        return std::unexpected(r.error());

    auto ring = Ring::open_at(source, nullptr, shift, layout->ring_base);
    if (!ring) return std::unexpected(ring.error());
    if (!ring->head()) return out;
    const SpineEntry& head = *ring->head();
    hamt::Hamt index;
    if (head.hamt != block::Seal{}) index.root = hamt::Child{hamt::Sealed{head.hamtat, head.hamt}};
    const Tract tract{std::nullopt, layout->tract_base, head.tract, head.plow,
                      head.reap.value_or(head.plow)};
    hamt::BlockList live;
    if (auto w = index.walk_live(ring->mirror(), tract, live); !w)
        return std::unexpected(w.error());
    for (const auto& b : live) {
        auto c = copy_if_different(source, target, tract.base + b.at);
        if (!c) return std::unexpected(c.error());
        if (*c) ++out.tract;
    }
    return out;
}

Result<Replicated> verified_replicate(BlockDev& a, BlockDev& b, std::uint8_t shift) {
    auto la = resolve_layout(a, shift);
    if (!la) return std::unexpected(la.error());
    auto lb = resolve_layout(b, shift);
    if (!lb) return std::unexpected(lb.error());
    bool a_is_source = true;
    if (la->found && lb->found) {
        // A device cut short of its own committed tract cannot be opened: the whole one is
        // the source whatever the generations say, so a truncated file heals from its twin.
        const bool a_whole = covers(a, *la);
        const bool b_whole = covers(b, *lb);
        if (a_whole != b_whole) {
            a_is_source = a_whole;
        } else if (la->ring_base == lb->ring_base && la->gen == lb->gen && la->slot == lb->slot &&
                   a.blocks() == b.blocks()) {
            const std::uint64_t lba = la->ring_base + la->slot;
            Block head_a{};
            Block head_b{};
            if (auto r = a.read(lba, head_a); !r) return std::unexpected(r.error());
            if (auto r = b.read(lba, head_b); !r) return std::unexpected(r.error());
            if (head_a == head_b) return Replicated{};
        } else {
            a_is_source = la->gen >= lb->gen;
        }
    } else if (lb->found) {
        a_is_source = false;
    }
    return a_is_source ? replicate_into(a, b, shift) : replicate_into(b, a, shift);
}

}  // namespace corvanta::vault
