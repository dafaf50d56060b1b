/*
 * Turns a built WorldCell into the tile library's CellPlanes, encodes them, compresses the bytes
 * with zstd and writes the result to disk. to_cell_planes copies the planes and leaves the
 * optional line, name and route parts unset when the cell has none of them. encode_cell runs that
 * conversion and the encoder, then returns either the compressed bytes or the encoder's error.
 * write_atomically puts bytes under the target path by way of a temporary file and a rename.
 */
#include "tools/worldgen/cell_write.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/codecs/zstd.hpp"
#include "platform/core/format.hpp"

namespace worldgen {

namespace {

tarnic_tiles::ClassCell class_cell(const ClassPlanes& p) {
    // Fills the ClassCell's members in declaration order from cls, cov, mag and use.
    return {p.cls, p.cov, p.mag, p.use};
}

}  // namespace

tarnic_tiles::CellPlanes to_cell_planes(const WorldCell& cell) {
    tarnic_tiles::CellPlanes planes;
    planes.dem = tarnic_tiles::DemCell{cell.elev, cell.apron};
    // An empty line plane leaves the line part unset. Elevation, land, water, imagery and geoid
    // are always filled.
    if (!cell.line.empty()) planes.line = class_cell(cell.line);
    planes.land = class_cell(cell.land);
    planes.water = tarnic_tiles::CovCell{cell.water};
    tarnic_tiles::ImgCell img;
    img.red = cell.rgb[0];
    img.green = cell.rgb[1];
    img.blue = cell.rgb[2];
    // The imagery's bytes are gamma-coded like sRGB; tone 0 reads them as the square of the
    // byte, the nearest of the tone curves.
    img.tone = 0;
    planes.img = std::move(img);
    planes.geoid = cell.geoid_cm;
    if (!cell.names.empty()) {
        tarnic_tiles::names::NameCell names;
        names.names.reserve(cell.names.size());
        for (const auto& n : cell.names)
            names.names.push_back({n.text, n.ref, n.rank, n.kind});
        // The line and area planes hold 1-based indices into names, so the copy keeps cell.names
        // in its order.
        names.line = cell.name_line;
        names.area = cell.name_area;
        planes.names = std::move(names);
    }
    if (!cell.ways.empty()) {
        tarnic_tiles::route::RouteCell route;
        route.ways.reserve(cell.ways.size());
        for (const auto& w : cell.ways)
            route.ways.push_back({w.osm, w.cls, w.uses, w.speed, 0, 0, w.name});
        route.way_plane = cell.way_plane;
        for (auto [tri, way] : cell.stack)
            route.stack.push_back({tri, way});
        route.joins = cell.joins;
        planes.route = std::move(route);
    }
    return planes;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_cell(const WorldCell& cell,
                                                                  const EncodeSettings& settings) {
    auto bytes = to_cell_planes(cell).encode({settings.tolerance, settings.image_step});
    // An encoder error is passed up unchanged and nothing is compressed.
    if (!bytes) return std::unexpected(bytes.error());
    // The pyramid streams are dense already; the byte planes (classes, water, names) shrink a lot.
    return platform::zstd::compress(*bytes, 6);
}

std::expected<void, std::string> write_atomically(const std::string& path,
                                                  std::span<const std::uint8_t> bytes) {
    // The process id in the temporary name keeps two processes writing the same target from
    // sharing one temporary file. Because the name only adds a suffix, the temporary lies in the
    // target's own directory.
    std::string tmp = platform::format("{}.tmp{}", path, static_cast<long>(getpid()));
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(platform::format("cannot create {}", tmp));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Flushing first makes a failed buffered write show up in the stream's state before the
        // check.
        out.flush();
        if (!out) {
            std::error_code ignored;
            // Cleanup errors are ignored, so the reported error stays the write failure.
            std::filesystem::remove(tmp, ignored);
            return std::unexpected(platform::format("cannot write {}", tmp));
        }
    }
    std::error_code ec;
    // On POSIX, rename replaces an existing target in one step, so readers see either the old file
    // or the new one.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return std::unexpected(
            platform::format("cannot rename {} to {}: {}", tmp, path, ec.message()));
    }
    return {};
}

}  // namespace worldgen
