#pragma once
// Shared parts of vellum-sheet: a canvas of working pixels written out as a PNG.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vellum/paint/canvas.hpp"

namespace vellum_sheet {

struct Sheet {
    std::uint32_t width, height;
    std::vector<std::uint32_t> pixels;
    vellum::paint::Rect damage{};
    vellum::paint::Canvas canvas;

    Sheet(std::uint32_t w, std::uint32_t h);
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
};

// Puts an opaque backdrop (plain colour 0xRRGGBB) under everything painted so far and writes the
// sheet as an RGBA PNG; prints the path. Returns the process exit status.
int write_sheet(Sheet& sheet, std::uint32_t backdrop_rgb, const char* path);

// Writes working pixels (any alpha) as straight RGBA; returns the process exit status.
int write_working_png(std::span<const std::uint32_t> pixels, std::uint32_t width,
                      std::uint32_t height, const char* path);

// Converts a plain colour 0xRRGGBB with an alpha byte into a paint colour.
constexpr std::uint32_t paint_colour(std::uint32_t rgb, std::uint32_t alpha = 255) {
    return (alpha << 24) | (~rgb & 0x00FFFFFFu);
}

// The files of the tool are compiled together, so each sheet's file keeps its names in a namespace
// of its own, named after the file (cmd_text for text.cpp).
struct Command {
    std::string_view flag;  // "" for the default sheet
    std::string_view usage;
    int (*run)(std::span<const std::string_view> args);
};

struct Registration {
    explicit Registration(Command command);
};

}  // namespace vellum_sheet
