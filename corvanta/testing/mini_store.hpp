#pragma once
// A minimal committed index over one in-memory device, for tests of the trie and the reaper:
// a live map stands in for the vault's live set and `commit` does what the vault's commit does
// to the index (flush the root, hand over written and superseded, forget the node list).
#include <map>
#include <memory>

#include "corvanta/hamt.hpp"
#include "corvanta/testing/devices.hpp"

namespace corvanta::testing {

struct LiveMap final : tract::Liveness {
    std::map<std::uint64_t, block::Seal> blocks;
    bool is_live(std::uint64_t p, const block::Seal& seal) const override {
        auto it = blocks.find(p);
        return it != blocks.end() && it->second == seal;
    }
    bool is_referenced(std::uint64_t p) const override { return blocks.contains(p); }
    std::optional<block::Seal> seal_at(std::uint64_t p) const override {
        auto it = blocks.find(p);
        if (it == blocks.end()) return std::nullopt;
        return it->second;
    }
};

struct MiniStore {
    static constexpr std::uint64_t BASE = 4;
    std::shared_ptr<FaultPlan> plan;
    Mirror mirror;
    Tract tract;
    hamt::Hamt index;
    LiveMap live;

    explicit MiniStore(std::uint64_t size) : MiniStore(FaultDev::in_memory(BASE + size), size) {}
    MiniStore(std::unique_ptr<FaultDev> dev, std::uint64_t size)
        : plan(dev->plan()),
          mirror(std::move(dev), nullptr),
          tract{std::nullopt, BASE, size, 0, 0} {}

    // Does to the index what the vault's commit does, the settle of its blocks included.
    [[nodiscard]] Result<void> commit();

    [[nodiscard]] Result<void> put(const hamt::Key& key, std::span<const std::uint8_t> value) {
        return index.put(mirror, tract, live, key, value);
    }
    [[nodiscard]] Result<std::optional<wqz::Bytes>> get(const hamt::Key& key) {
        return index.lookup(mirror, tract, key);
    }
    [[nodiscard]] Result<bool> del(const hamt::Key& key, bool scrub = false) {
        return index.delete_key(mirror, tract, live, key, scrub);
    }
    [[nodiscard]] Result<void> reap(std::uint64_t window) {
        return index.reap_window(mirror, tract, live, window);
    }
    // The block at a tract position, as the device holds it.
    Block at(std::uint64_t position);
    void put_block(std::uint64_t position, const Block& b);
};

}  // namespace corvanta::testing
