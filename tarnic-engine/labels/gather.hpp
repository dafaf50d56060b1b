#pragma once
// The place names in view, for the label worker: which named lines, areas and points the view's
// cells carry and where their triangles lie on the screen. Runs on the label worker's thread and
// reads cells only from the store's local copies.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tarnic-engine/labels/name_job.hpp"
#include "tarnic-tiles/names.hpp"

namespace tarnic_engine::labels {

using tarnic_tiles::names::NameCell;
using tarnic_tiles::names::Named;

// A screen position in pixels, x to the right and y downwards.
struct ScreenPoint {
    float x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// One named line or area with the screen points of the triangles that carry it.
struct NamedSamples {
    Named named;
    std::vector<ScreenPoint> points;
};

struct NamedPoint {
    Named named;
    ScreenPoint at;
};

struct NamedTexels {
    // One entry per distinct (kind, text, ref); the order carries no meaning.
    std::vector<NamedSamples> lines;
    std::vector<NamedSamples> areas;
    // One entry per distinct (kind, text, ref) of a point feature, in the order first found, at
    // its triangle in the finest cell that carries it.
    std::vector<NamedPoint> points;
    // Mean screen size in pixels of one texel of the gathered cells at the job's depth.
    float texel = 1;
    // Largest screen distance between neighbouring area samples, at least 1.
    float spacing = 1;
};

// Decoded name cells by key; a null cell records a cell without usable names. Owned by the
// thread that gathers and kept from job to job.
using NameCache = std::unordered_map<tarnic_tiles::CellKey, std::shared_ptr<const NameCell>>;

// The cache is emptied on a miss once it holds more entries than this.
inline constexpr std::size_t NAME_CACHE_LIMIT = 4095;

NamedTexels gather(const NameJob& job, NameCache& cache);

// The screen position of a cell corner. A corner on the far side of the globe is pushed out to
// four radii from the centre in its direction, so the triangles between it and the near corners
// still stretch away from the disc.
std::array<double, 2> corner_on_screen(const Camera& camera, std::uint64_t w, std::uint64_t h,
                                       const tarnic_coord::LatLon& corner);

// Step in texels between the area samples of a cell whose texels are `t` pixels wide: about
// every 4 pixels, never finer than a texel, at most a whole cell side.
std::uint32_t area_step(float t);

}  // namespace tarnic_engine::labels
