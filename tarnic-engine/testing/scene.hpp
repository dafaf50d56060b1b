#pragma once
// Views over hand-made cells for the renderer's tests and benchmarks: the shading parameters a
// map would set for a view, the cells a view needs, and synthetic cells with relief that varies
// across every cell.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/pool.hpp"
#include "tarnic-engine/camera.hpp"
#include "tarnic-engine/raster/frame.hpp"
#include "tarnic-engine/residency/entry.hpp"
#include "tarnic-engine/theme.hpp"

namespace tarnic_engine::testing {

// A theme's colours and its own light (it must have one) with `layers` (before
// `effective_layers`) for a w x h view.
raster::ShadeParams view_shade(const Camera& cam, std::size_t w, std::size_t h,
                               const theme::Theme& t, const raster::LayerMask& layers);

// Calls add(key) for every key of levels 0..depth under a grid of screen points every `step`
// pixels that reaches the window's right and bottom edges; keys under several points come
// once. With a step of 32 these are the cells a frame of the view asks for.
void for_each_view_key(const Camera& cam, std::size_t w, std::size_t h, std::uint8_t depth,
                       std::size_t step, platform::FunctionRef<void(const raster::CellKey&)> add);

// A hilly synthetic elevation plane of PLANE_SAMPLES texels: heights and normals vary across the
// cell, the phase with the cell's id.
void hilly_texels(std::uint64_t id, std::span<std::uint64_t> plane);

// Class planes (class and coverage, with `magnitudes` also magnitude) of zero bytes, to be painted
// texel by texel.
residency::ClassCell blank_classes(bool magnitudes);

// Calls paint(i, x, y) for every plane index i of a cell with the texel's column x and row y
// (0..255 each), in index order.
void paint_texels(platform::FunctionRef<void(std::size_t, std::size_t, std::size_t)> paint);

// A cell of hilly elevation; `overlays` adds imagery, land cover, water and lines that vary across
// the cell, and `public_land` with them land ownership (tracts of owners, some of them
// wilderness, between private land) and motor vehicle use along roads and trails within it.
residency::Entry synthetic_cell(std::uint64_t id, bool overlays, bool public_land = false);

// Every cell of a view at the depth a map would choose for the zoom, made by `synthetic_cell`,
// under Trail's colours and layers (imagery on with `overlays`).
struct Scene {
    Camera camera;
    std::size_t w = 0, h = 0;
    raster::CellMap cells;
    raster::ShadeParams shade;
    std::uint8_t depth = 0;

    static Scene synthetic(double lat, double lon, double zoom, std::size_t w, std::size_t h,
                           bool overlays, bool public_land = false);
};

}  // namespace tarnic_engine::testing
