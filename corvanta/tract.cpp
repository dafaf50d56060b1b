#include "corvanta/tract.hpp"

namespace corvanta::tract {

Result<std::vector<std::uint64_t>> Tract::append(Mirror& mirror, const Liveness& liveness,
                                                 std::span<const Block> blocks) {
    const std::uint64_t n = blocks.size();
    if (n > free_space()) return std::unexpected(Error::tract_full());
    if (fence && plow + n > *fence) return std::unexpected(Error::rollback_fence(plow));
    std::vector<std::uint64_t> positions;
    positions.reserve(blocks.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t p = (plow + i) % size;
        if (liveness.is_referenced(p)) {
            // The reaper or the live set let a referenced block fall behind the reap: writing
            // here would destroy committed data.
            mirror.sink().emit(events::LiveLapAverted{p});
            return std::unexpected(Error::tract_full());
        }
        positions.push_back(p);
    }
    std::vector<mirror::BlockWrite> list;
    list.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        list.push_back({base + positions[i], blocks[i]});
    // Written, made durable and checked by the settle that every commit record waits for.
    mirror.write_unsettled(list);
    plow += n;
    return positions;
}

}  // namespace corvanta::tract
