/*
 * Reconciles two devices that hold one vault. verified_replicate picks the source from each
 * device's resolved layout. replicate_into then grows the target and copies onto it only the
 * blocks that differ. The regions travel in this order: the four root slots when the layout is
 * rooted, all 2^shift ring slots, then the live tract blocks reachable from the source's newest
 * spine entry.
 */
#include "corvanta/replicate.hpp"

#include <algorithm>

#include "corvanta/mirror.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/try.hpp"

namespace corvanta::vault {
namespace {

// Copies block `lba` from source to target when the two differ; true when it copied.
[[nodiscard]] Result<bool> copy_if_different(BlockDev& source, BlockDev& target,
                                             std::uint64_t lba) {
    Block from{};
    Block to{};
    TRY(source.read(lba, from));
    TRY(target.read(lba, to));
    // Identical blocks cost two reads and no write, which leaves a matching pair untouched.
    if (from == to) return false;
    TRY(write_verified_one(target, lba, from));
    return true;
}

[[nodiscard]] Result<void> copy_range(BlockDev& source, BlockDev& target, std::uint64_t first,
                                      std::uint64_t count, std::uint64_t& copied) {
    // `copied` accumulates across calls, so the root and ring passes share one spine count.
    for (std::uint64_t lba = first; lba < first + count; ++lba) {
        auto c = TRY(copy_if_different(source, target, lba));
        if (c) ++copied;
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
        // Growing the target first means every source LBA exists on it.
        TRY(target.grow(source.blocks()));
    }
    auto layout = TRY(resolve_layout(source, shift));
    Replicated out;
    if (layout.rooted) {
        TRY(copy_range(source, target, 0, 4, out.spine));
    }
    // Every ring slot is compared, not only the newest; for example, shift 8 means 256 blocks.
    TRY(copy_range(source, target, layout.ring_base, std::uint64_t{1} << shift, out.spine));

    // The ring is opened on the source alone, so the head found is the source's newest commit.
    auto ring = TRY(Ring::open_at(source, nullptr, shift, layout.ring_base));
    if (!ring.head()) return out;
    const SpineEntry& head = *ring.head();
    hamt::Hamt index;
    // Only a hamt seal that differs from a default Seal gives the index a root to walk from.
    if (head.hamt != block::Seal{}) index.root = hamt::Child{hamt::Sealed{head.hamtat, head.hamt}};
    // A head that records no reap passes its plow value in that place.
    const Tract tract{std::nullopt, layout.tract_base, head.tract, head.plow,
                      head.reap.value_or(head.plow)};
    hamt::BlockList live;
    TRY(index.walk_live(ring.mirror(), tract, live));
    for (const auto& b : live) {
        // Live positions are tract-relative, hence the tract.base offset.
        auto c = TRY(copy_if_different(source, target, tract.base + b.at));
        if (c) ++out.tract;
    }
    return out;
}

Result<Replicated> verified_replicate(BlockDev& a, BlockDev& b, std::uint8_t shift) {
    auto la = TRY(resolve_layout(a, shift));
    auto lb = TRY(resolve_layout(b, shift));
    bool a_is_source = true;
    if (la.found && lb.found) {
        // A device cut short of its own committed tract cannot be opened: the whole one is
        // the source whatever the generations say, so a truncated file heals from its twin.
        const bool a_whole = covers(a, la);
        const bool b_whole = covers(b, lb);
        // Coverage outranks generations: when exactly one device is whole, it is the source.
        if (a_whole != b_whole) {
            a_is_source = a_whole;
        } else if (la.ring_base == lb.ring_base && la.gen == lb.gen && la.slot == lb.slot &&
                   a.blocks() == b.blocks()) {
            const std::uint64_t lba = la.ring_base + la.slot;
            Block head_a{};
            Block head_b{};
            TRY(a.read(lba, head_a));
            TRY(b.read(lba, head_b));
            // Different head blocks at the same slot fall through with a as the source.
            if (head_a == head_b) return Replicated{};
        } else {
            // Equal generations keep a as the source.
            a_is_source = la.gen >= lb.gen;
        }
    } else if (lb.found) {
        a_is_source = false;
    }
    return a_is_source ? replicate_into(a, b, shift) : replicate_into(b, a, shift);
}

}  // namespace corvanta::vault
