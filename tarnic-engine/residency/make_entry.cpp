#include "tarnic-engine/residency/make_entry.hpp"

#include <tuple>

#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::residency {

std::expected<Entry, std::string> make_entry(const CellKey& key,
                                             std::span<const std::uint8_t> bytes, bool pack) {
    auto cell = tarnic_tiles::decode_cell(bytes);
    if (!cell) return std::unexpected(std::move(cell.error()));
    Entry e;
    if (cell->dem) {
        const auto& dem = *cell->dem;
        std::tie(e.elev_min, e.elev_max) = elevation_range(dem.elev);
        e.demq = DemQ::from_planes(dem.elev, dem.apron);
        if (pack) {
            e.packed.resize(tarnic_tiles::PLANE_SAMPLES);
            dem.pack_texels(key.id, key.level, e.packed);
        }
        e.flags |= FLAG_ELEVATION;
    }
    if (cell->line) {
        e.line_max = line_maxima(*cell->line);
        e.line = std::move(cell->line);
        e.flags |= FLAG_LINE;
    }
    if (cell->land) {
        e.land = std::move(cell->land);
        e.flags |= FLAG_LAND;
    }
    if (cell->water) {
        e.water = std::move(cell->water);
        e.flags |= FLAG_WATER;
    }
    if (cell->img) {
        cell->img->retone(IMAGE_TONE);
        e.image = std::move(cell->img);
        e.flags |= FLAG_IMAGE;
    }
    if (cell->own) {
        e.own = std::move(cell->own);
        e.flags |= FLAG_OWN;
    }
    if (cell->mvum) {
        e.mvum = std::move(cell->mvum);
        e.flags |= FLAG_MVUM;
    }
    return e;
}

}  // namespace tarnic_engine::residency
