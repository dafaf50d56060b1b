// vellum-sheet: writes PNG sheets of the toolkit's painting for a person to look at.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/png.hpp"
#include "tools/vellum-sheet/sheet.hpp"
#include "vellum/pixel.hpp"

namespace vellum_sheet {
namespace {

// A function-local static is built on first use, so Registration objects in other files can add to
// it during static initialisation whatever order those files are initialised in.
std::vector<Command>& registry() {
    static std::vector<Command> commands;
    return commands;
}

// Lists the usage of each registered command in registration order and returns exit status 2.
int usage() {
    std::fputs("usage:\n", stderr);
    for (const Command& c : registry()) {
        std::fprintf(stderr, "  vellum-sheet %.*s\n", static_cast<int>(c.usage.size()),
                     c.usage.data());
    }
    return 2;
}

}  // namespace

// The command is copied into the table; the order of entries follows static initialisation order
// across files.
Registration::Registration(Command command) {
    registry().push_back(command);
}

Sheet::Sheet(std::uint32_t w, std::uint32_t h)
    : width(w), height(h), pixels(std::size_t{w} * h), canvas{pixels, w, h, damage} {}

// Writes the inverse of the working form: a stored channel is (255 − c) scaled by alpha, so c =
// 255 − stored·255/a.
int write_working_png(std::span<const std::uint32_t> pixels, std::uint32_t width,
                      std::uint32_t height, const char* path) {
    std::vector<std::uint32_t> argb(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        const std::uint32_t a = p >> 24;
        // Stored channels are (255 - c) weighted by alpha: undo both.
        std::uint32_t out = a << 24;
        for (std::uint32_t shift = 0; shift < 24; shift += 8) {
            const std::uint32_t stored = (p >> shift) & 0xFF;
            // Example: a=128, stored=64 gives 64·255/128 = 127, so c = 128; alpha 0 writes black
            // and avoids dividing by zero; min() keeps a stored value above a from going negative.
            const std::uint32_t c = a == 0 ? 0 : 255 - std::min(255u, stored * 255 / a);
            out |= c << shift;
        }
        argb[i] = out;
    }
    if (auto written =
            platform::image::write_png(path, width, height, argb, platform::image::Layout::Argb);
        !written) {
        std::fprintf(stderr, "vellum-sheet: %s\n", written.error().c_str());
        return 1;
    }
    std::printf("%s\n", path);
    return 0;
}

int write_sheet(Sheet& sheet, std::uint32_t backdrop_rgb, const char* path) {
    // The backdrop is turned into the working form of an opaque colour, as paint_colour does:
    // 0xF4F1EC becomes 0xFF0B0E13.
    const std::uint32_t back = ~backdrop_rgb | 0xFF000000u;
    for (std::uint32_t& p : sheet.pixels)
        p = vellum::pixel::premult_under(p, back);
    return write_working_png(sheet.pixels, sheet.width, sheet.height, path);
}

}  // namespace vellum_sheet

// Only a first argument starting with "--" is taken as the flag; otherwise the flag is "" (the
// default sheet) and every argument is passed on.
int main(int argc, char** argv) {
    using namespace vellum_sheet;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // "vellum-sheet out.png" runs the default sheet with {"out.png"}; "vellum-sheet --icon a b"
    // runs --icon with {"a", "b"}; with no arguments the default sheet receives none and prints
    // its own usage.
    const std::string_view flag = !args.empty() && args[0].starts_with("--") ? args[0] : "";
    const std::span<const std::string_view> rest =
        flag.empty() ? std::span<const std::string_view>(args)
                     : std::span<const std::string_view>(args).subspan(1);
    for (const Command& c : registry()) {
        if (c.flag == flag) return c.run(rest);
    }
    // A flag that no command registered prints the full usage and exits with 2.
    return usage();
}
