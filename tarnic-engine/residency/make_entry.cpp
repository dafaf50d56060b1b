#include "tarnic-engine/residency/make_entry.hpp"

#include <array>
#include <string_view>
#include <tuple>

#include "tarnic-tiles/cell.hpp"

namespace tarnic_engine::residency {
namespace {

// The sections whose parts an entry keeps. Routes, names and the geoid are read from the file by
// those who ask for them, so the loader does not decode them only to drop them.
constexpr auto& CLASSES = tarnic_tiles::CLASS_SECTIONS<tarnic_tiles::DemPlanes>;
static_assert(CLASSES.size() == ENTRY_CLASS_PARTS.size() + 1,
              "an entry keeps every class section (motor vehicle use as texels)");
constexpr auto KEPT_SECTIONS = [] {
    std::array<std::string_view, CLASSES.size() + 3> names{"dem", "water", "img"};
    for (std::size_t i = 0; i < CLASSES.size(); ++i)
        names[3 + i] = CLASSES[i].name;
    return names;
}();

}  // namespace

std::expected<Entry, std::string> make_entry(const CellKey& key,
                                             std::span<const std::uint8_t> bytes, bool pack) {
    auto cell = tarnic_tiles::decode_cell_sections(bytes, KEPT_SECTIONS);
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
    if (cell->line) e.line_max = line_maxima(*cell->line);
    for (const auto& part : ENTRY_CLASS_PARTS) {
        auto& kept = (*cell).*part.cell;
        if (!kept) continue;
        e.*part.entry = std::move(kept);
        e.flags |= part.flag;
    }
    if (cell->mvum) {
        e.mvum.emplace(*cell->mvum);
        cell->mvum.reset();  // its planes are not held beside the words while the rest is built
        e.flags |= FLAG_MVUM;
    }
    if (cell->water) {
        e.water = std::move(cell->water);
        e.flags |= FLAG_WATER;
    }
    pair_texels(e);
    if (!e.paired()) e.vectors = vector_records(e);
    if (cell->img) {
        cell->img->retone(IMAGE_TONE);
        e.image.emplace(*cell->img);
        e.flags |= FLAG_IMAGE;
    }
    return e;
}

}  // namespace tarnic_engine::residency
