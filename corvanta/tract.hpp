#pragma once
// The circular block log: sealed blocks are only ever appended at the plow; the reaper wins back
// space behind the live part by moving live blocks forward and advancing the reap. The tract
// holds only geometry and counters and never looks inside its blocks.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvanta/block.hpp"
#include "corvanta/mirror.hpp"
#include "corvanta/sealed.hpp"

namespace corvanta::tract {

// Answers whether a tract position still holds a block that the committed index references.
class Liveness {
  public:
    virtual ~Liveness() = default;
    // Live at this position with exactly this seal.
    virtual bool is_live(std::uint64_t position, const block::Seal& seal) const = 0;
    // Any live block at this position, whatever its seal.
    virtual bool is_referenced(std::uint64_t position) const = 0;
    // The seal of the live block at this position where it is known: nothing for a position
    // referenced without a known seal, or not referenced.
    virtual std::optional<block::Seal> seal_at(std::uint64_t position) const = 0;
};

struct Tract {
    std::optional<std::uint64_t> fence;  // no append may carry the plow past it
    std::uint64_t base = 0;              // device block of tract position 0
    std::uint64_t size = 0;              // positions 0 .. size - 1
    std::uint64_t plow = 0;              // blocks appended since the origin (never reduced)
    std::uint64_t reap = 0;              // blocks reclaimed since the origin (never reduced)

    std::uint64_t free_space() const { return size - (plow - reap); }
    // The device block where counter value c lands.
    std::uint64_t device_block(std::uint64_t counter) const { return base + counter % size; }

    // Lays the sealed blocks down at the plow, in order, and returns their tract positions.
    // Refuses to overwrite any position that still holds a referenced block.
    [[nodiscard]] Result<std::vector<std::uint64_t>> append(Mirror& mirror,
                                                            const Liveness& liveness,
                                                            std::span<const Block> blocks);
};

}  // namespace corvanta::tract

namespace corvanta {
using tract::Liveness;
using tract::Tract;
}  // namespace corvanta
