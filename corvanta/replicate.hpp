#pragma once
// Reconciling the two vault files before the vault is opened: a crash, a dropped mirror or a
// copy made by hand can leave them different. The file holding the newer committed state is
// copied onto the other, block by block, where the two differ: the root slots, the whole ring and
// the live tract blocks of its newest commit.
#include <cstdint>

#include "corvanta/block.hpp"

namespace corvanta::vault {

// Blocks copied by a replication: root slots and ring blocks, then live tract blocks.
struct Replicated {
    std::uint64_t spine = 0;
    std::uint64_t tract = 0;
    bool operator==(const Replicated&) const = default;
};

// Writes one block to one device, syncs and reads it back; a mismatch is written once more
// before it counts as `VerifyFailed`.
[[nodiscard]] Result<void> write_verified_one(BlockDev& device, std::uint64_t lba,
                                              block::BlockIn data);
// Copies `source`'s committed state onto `target` (growing it to the source's length first).
[[nodiscard]] Result<Replicated> replicate_into(BlockDev& source, BlockDev& target,
                                                std::uint8_t shift);
// Finds the device with the newer committed state and copies it onto the other; devices whose
// newest commits agree are left alone.
[[nodiscard]] Result<Replicated> verified_replicate(BlockDev& a, BlockDev& b, std::uint8_t shift);

}  // namespace corvanta::vault
