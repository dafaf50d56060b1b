#pragma once
// A minimal committed index over one in-memory device, for tests of the trie and the reaper:
// a live map stands in for the vault's live set and `commit` does what the vault's commit does
// to the index (flush the root, hand over written and superseded, forget the node list).
#include <gtest/gtest.h>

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
};

struct MiniStore {
    static constexpr std::uint64_t kBase = 4;
    std::shared_ptr<FaultPlan> plan;
    Mirror mirror;
    Tract tract;
    hamt::Hamt index;
    LiveMap live;

    explicit MiniStore(std::uint64_t size) : MiniStore(FaultDev::in_memory(kBase + size), size) {}
    MiniStore(std::unique_ptr<FaultDev> dev, std::uint64_t size)
        : plan(dev->plan()), mirror(std::move(dev), nullptr), tract{std::nullopt, kBase, size, 0, 0} {}

    [[nodiscard]] Result<void> commit() {
        if (index.root) {
            if (const auto* u = std::get_if<hamt::Unflushed>(&*index.root)) {
                auto top = index.flush_node(mirror, tract, live, u->node);
                if (!top) return std::unexpected(top.error());
                index.root = *top;
            }
        }
        index.nodes.clear();
        for (const auto& w : index.written) live.blocks[w.at] = w.hash;
        for (const auto& s : index.superseded) {
            auto it = live.blocks.find(s.at);
            if (it != live.blocks.end() && it->second == s.hash) live.blocks.erase(it);
        }
        index.written.clear();
        index.superseded.clear();
        return {};
    }

    Result<void> put(const hamt::Key& key, std::span<const std::uint8_t> value) {
        return index.put(mirror, tract, live, key, value);
    }
    Result<std::optional<wqz::Bytes>> get(const hamt::Key& key) {
        return index.lookup(mirror, tract, key);
    }
    Result<bool> del(const hamt::Key& key, bool scrub = false) {
        return index.delete_key(mirror, tract, key, scrub);
    }
    Result<void> reap(std::uint64_t window) {
        return index.reap_window(mirror, tract, live, window);
    }
    // The block at a tract position, as the device holds it.
    Block at(std::uint64_t position) {
        Block b{};
        EXPECT_TRUE(mirror.primary().read(kBase + position, b));
        return b;
    }
    void put_block(std::uint64_t position, const Block& b) {
        ASSERT_TRUE(mirror.primary().write(kBase + position, b));
    }
};

}  // namespace corvanta::testing
