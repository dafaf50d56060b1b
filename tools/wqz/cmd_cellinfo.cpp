// `wqz cellinfo FILE`: what a cell file holds: its sections and their sizes, the parts that
// decode, the elevation range and holes, and the image's tone byte and bands.
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "tools/wqz/dump_values.hpp"
#include "wqz/file_format.hpp"

namespace wqz_tool::cmd_cellinfo {
namespace {

using tarnic_tiles::Cell;

// Returns an empty string when the header does not decode, and the report then simply has no
// section lines.
std::string sections_text(std::span<const std::uint8_t> plain) {
    auto header = wqz::file_format::WqzHeader::decode(plain);
    if (!header) return {};
    std::string out = platform::format("unpacked {} bytes\n", plain.size());
    // One line per header field entry, giving its name, its byte length and its field count.
    for (const auto& entry : header->header.fields) {
        out += platform::format("section {:<8} {:>9} bytes  ({} fields)\n", printable(entry.name),
                                entry.length, entry.count);
    }
    return out;
}

std::string parts_text(const Cell& c) {
    std::string parts;
    // each_part reports every part with a present flag; only present names are kept, separated by
    // spaces.
    c.each_part([&](std::string_view name, bool present) {
        if (!present) return;
        if (!parts.empty()) parts += ' ';
        parts += name;
    });
    return platform::format("parts   {}\n", parts.empty() ? "none" : parts);
}

// NaN marks a hole. lo and hi start at the infinities, so the first real sample sets both; for
// example, {NaN, 3, 7} gives "3.00 to 7.00 m, 1 holes of 3".
std::string dem_text(const tarnic_tiles::DemPlanes& dem) {
    float lo = INFINITY, hi = -INFINITY;
    std::size_t holes = 0;
    for (float v : dem.elev) {
        if (std::isnan(v)) {
            ++holes;
            continue;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // This also catches an empty elevation list (0 holes of 0), which would otherwise print the
    // infinities as a range.
    if (holes == dem.elev.size()) return "elevation none (every sample is a hole)\n";
    return platform::format("elevation {:.2f} to {:.2f} m, {} holes of {}\n", lo, hi, holes,
                            dem.elev.size());
}

// A zero byte counts as no data in each band. The tone's high nibble is the curve and its low
// nibble the gain, with 0 shown as 1: tone 0x25 gives curve 2 and gain 5, and 0x30 gives curve 3
// and gain 1.
std::string img_text(const tarnic_tiles::ImgCell& img) {
    std::string bands;
    // Pointers let the four bands be walked in one loop without copying them.
    const std::pair<const char*, const std::vector<std::uint8_t>*> all[] = {
        {"red", &img.red}, {"green", &img.green}, {"blue", &img.blue}, {"nir", &img.nir}};
    for (const auto& [name, band] : all) {
        std::size_t with_data = 0;
        for (std::uint8_t b : *band)
            with_data += b != 0;
        bands += platform::format(" {} {}", name, with_data);
    }
    return platform::format("image   tone {} (curve {}, gain {}); samples with data:{}\n", img.tone,
                            img.tone >> 4, std::max(img.tone & 15, 1), bands);
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: wqz cellinfo FILE\n", stderr);
        return 2;
    }
    auto file = read_input(std::string(args[0]));
    if (!file) {
        std::fprintf(stderr, "wqz cellinfo: %s\n", printable(file.error()).c_str());
        return 1;
    }
    // Prints the raw argument with %.*s because a string_view need not end in a null byte; it
    // returns 1 so callers can return fail(...).
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "wqz cellinfo: %.*s: %s\n", int(args[0].size()), args[0].data(),
                     printable(why).c_str());
        return 1;
    };
    // Unframed once: the frame may hold up to the cell limit, and everything below reads it.
    auto unframed = tarnic_tiles::unframe(*file);
    if (!unframed) return fail(unframed.error());
    // The cell is decoded from the unframed bytes, not from the file, and the section list reads
    // the same bytes.
    auto cell = tarnic_tiles::decode_unframed_cell(unframed->bytes);
    if (!cell) return fail(cell.error());
    std::string out = platform::format("file    {} bytes{}\n", file->size(),
                                       unframed->owned.empty() ? "" : ", zstd-framed");
    out += sections_text(unframed->bytes);
    out += parts_text(*cell);
    // Both the elevation part and the image part are optional, and each line is printed only when
    // its part is present.
    if (cell->dem) out += dem_text(*cell->dem);
    if (cell->img) out += img_text(*cell->img);
    std::fputs(out.c_str(), stdout);
    return 0;
}

const Registration reg({"cellinfo", "cellinfo FILE", run});

}  // namespace
}  // namespace wqz_tool::cmd_cellinfo
