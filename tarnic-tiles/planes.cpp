// Cell planes: reading stored byte planes, the elevation code and coverage planes.
#include <algorithm>
#include <cmath>

#include "platform/core/check.hpp"
#include "tarnic-tiles/planes.hpp"

namespace tarnic_tiles {

// Aborts rather than returning, so disk_to_mem and mem_to_disk never index through a plane of
// another size.
void detail::check_plane_size(std::size_t size) {
    if (size != PLANE_SAMPLES) [[unlikely]]
        platform::fatal("cell plane must have 131072 samples");
}

std::optional<std::vector<std::uint8_t>> plane_u8_mem(const wqz::WqzType& value) {
    using wqz::Kind;
    // Used only for t_u0, where bools are widened to bytes before reordering.
    std::vector<std::uint8_t> disk;
    switch (value.kind) {
        case Kind::v_u3:
            if (auto* v = value.vector_if<std::uint8_t>()) {
                // Checked first because disk_to_mem would abort on any other count; here a wrong
                // count gives nullopt instead.
                if (v->data.size() != PLANE_SAMPLES) return std::nullopt;
                return disk_to_mem(v->data);
            }
            // A kind whose payload is not the expected element type gives nullopt, not a crash.
            return std::nullopt;
        case Kind::t_u3:
            if (auto* t = value.tensor_if<std::uint8_t>()) {
                if (t->data.size() != PLANE_SAMPLES) return std::nullopt;
                return disk_to_mem(t->data);
            }
            return std::nullopt;
        case Kind::t_u0:
            // Bits come back one bool per element; the plane wants a byte 0 or 1 each.
            if (auto* t = value.tensor_if<bool>()) {
                if (t->data.size() != PLANE_SAMPLES) return std::nullopt;
                disk.assign(t->data.begin(), t->data.end());
                return disk_to_mem(disk);
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool CovCell::is_empty() const {
    // A cleared byte vector also counts as empty, since all_of holds on no elements.
    return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

}  // namespace tarnic_tiles
