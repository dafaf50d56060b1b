#pragma once
// What the shader reads of the user's own layer (ink strokes and the selection): the ink of a
// texel and the selection's coverage with its outline. The layer that holds them implements this;
// until a map has one, frames are shaded through `no_user()`, which holds nothing.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnic_engine::raster {

struct SelEdge {
    std::uint8_t coverage = 0;  // 0..255
    bool edge = false;          // the triangle lies on the selection's boundary
    bool operator==(const SelEdge&) const = default;
};

// The pixels of a run as the shader holds them: pixel i at grid position (u[i], v[i]) (a
// diamond's indices with 16 fraction bits, which a Coord drops), every pixel in `diamond` unless
// `coord` holds each pixel's Coord (a run along a diamond's edge may cross into the next).
struct UserRun {
    const std::uint64_t* u = nullptr;
    const std::uint64_t* v = nullptr;
    const std::uint64_t* coord = nullptr;
    std::uint8_t diamond = 0;
    std::size_t n = 0;
};

class UserView {
  public:
    virtual ~UserView() = default;
    // True when the layer holds no cells: the shader then skips both queries for the whole frame.
    virtual bool empty() const = 0;
    // The ink of the finest user cell at or above `level` over `coord`: bytes R, G, B (stored in
    // square-root form, premultiplied by opacity) and opacity A, as one little-endian word.
    virtual std::optional<std::uint32_t> ink_at(std::uint64_t coord, std::uint8_t level) const = 0;
    virtual SelEdge sel_edge_at(std::uint64_t coord, std::uint8_t level) const = 0;
    // Both answers for the pixels of a run: ink[i] as `ink_at` gives it for pixel i's Coord (0
    // where it gives none) and sel[i]; whether any pixel has ink or selection. The shader asks a
    // run of pixels at once and shades a run without either as if there were no user layer.
    // Neighbouring pixels mostly lie in one cell, which a layer may use to answer faster than
    // pixel by pixel.
    virtual bool run_at(const UserRun& run, std::uint8_t level, std::uint32_t* ink,
                        SelEdge* sel) const;
};

// The layer of a map without ink or selection.
const UserView& no_user();

}  // namespace tarnic_engine::raster
