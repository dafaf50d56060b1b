#pragma once
// The whole run: load the sources, list the cells of the wanted levels (all of the globe, or those
// that meet a box), build and write them in parallel, and say what was done.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tools/worldgen/cell_build.hpp"
#include "tools/worldgen/water_raster.hpp"

namespace worldgen {

struct Options {
    std::string sources;
    std::string out;
    std::uint8_t level_min = 0;
    std::uint8_t level_max = 3;
    std::optional<Box> box;
    std::size_t threads = 0;  // 0: one per hardware thread
    BuildOptions build;
    // The relief source is good to some metres and the imagery is upsampled: spending that much
    // error halves the files.
    float tolerance = 8.0f;        // metres of elevation error the writer may spend
    std::uint32_t image_step = 4;  // coarsest quantiser step of the image bands
    bool force = false;            // rewrite cells that exist already
    // Instead of writing cells: a picture of the cell of level level_max at this point.
    std::string preview;
    tarnic_coord::LatLon preview_at{};
};

// Command-line arguments (without the program name) to options; the error text says what is wrong.
[[nodiscard]] std::expected<Options, std::string> parse_args(const std::vector<std::string>& args);
extern const char* const USAGE;

struct Summary {
    std::size_t written = 0;
    std::size_t skipped = 0;  // present already
    std::uint64_t bytes = 0;  // of the cells written
    double seconds = 0;
};

[[nodiscard]] std::expected<Summary, std::string> generate(const Options& options, std::FILE* log);

// Builds the one cell that options.preview asks for and writes its picture.
[[nodiscard]] std::expected<void, std::string> write_preview(const Options& options,
                                                             std::FILE* log);

// The cells of a level that meet a box (every cell of the level for the whole globe), sorted.
std::vector<tarnic_tiles::CellKey> cells_in(const Box& box, std::uint8_t level);

}  // namespace worldgen
