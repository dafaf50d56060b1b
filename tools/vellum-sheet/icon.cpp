// --icon: decodes a wqz icon file and writes its round RGBA image; --demo-icon writes the demo
// icon as such a file (the build makes one with it).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/image/png.hpp"
#include "tools/vellum-sheet/sheet.hpp"
#include "vellum/host/icon.hpp"
#include "wqz/wqz_builder.hpp"

namespace vellum_sheet::cmd_icon {
namespace {

using vellum::host::icon::Icon;
using vellum::host::icon::IconError;

// Gives the word printed after "error" on a decode failure; "unknown" covers a value outside the
// listed kinds.
const char* kind_name(IconError::Kind kind) {
    switch (kind) {
        case IconError::Kind::Message:
            return "message";
        case IconError::Kind::NoImageSection:
            return "no image section";
        case IconError::Kind::NoData:
            return "no data";
        case IconError::Kind::UnsupportedData:
            return "unsupported data";
        case IconError::Kind::BadShape:
            return "bad shape";
        case IconError::Kind::DecoderMessage:
            return "decoder message";
    }
    return "unknown";
}

int run_icon(std::span<const std::string_view> args) {
    if (args.size() != 2) {
        std::fputs("usage: vellum-sheet --icon FILE OUT.png\n", stderr);
        return 2;
    }
    // Opened in binary mode and read whole, so the decoder sees the file's exact bytes.
    std::ifstream in{std::string(args[0]), std::ios::binary};
    if (!in) {
        std::fprintf(stderr, "vellum-sheet: cannot read %.*s\n", static_cast<int>(args[0].size()),
                     args[0].data());
        return 1;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    auto icon = Icon::from_wqz_bytes(bytes);
    // A decode failure is printed to standard output, not stderr, as "error <kind>: <text>", and
    // returns 1 before any PNG is opened.
    if (!icon) {
        std::printf("error %s: %s\n", kind_name(icon.error().kind),
                    icon.error().describe().c_str());
        return 1;
    }
    // The circular RGBA image holds four bytes per pixel in R, G, B, A order.
    const auto rgba = icon->to_rgba_circular();
    // A byte count that is not a multiple of four drops the leftover bytes.
    std::vector<std::uint32_t> argb(rgba.bytes.size() / 4);
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const std::uint8_t* p = &rgba.bytes[4 * i];
        // Repacked as 0xAARRGGBB: the bytes 10 20 30 FF become 0xFF102030.
        argb[i] =
            std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
    // The Argb layout keeps alpha, so the pixels outside the circle stay transparent in the PNG.
    if (auto written = platform::image::write_png(std::string(args[1]), rgba.width, rgba.height,
                                                  argb, platform::image::Layout::Argb);
        !written) {
        std::fprintf(stderr, "vellum-sheet: %s\n", written.error().c_str());
        return 1;
    }
    // Prints the decoded size, "icon 64x64" for the demo icon.
    std::printf("icon %ux%u\n", rgba.width, rgba.height);
    return 0;
}

int run_demo_icon(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        std::fputs("usage: vellum-sheet --demo-icon OUT.wqz\n", stderr);
        return 2;
    }
    // One section named "image" whose "data" entry is the demo tensor; Icon::from_wqz_bytes reads
    // this same layout back.
    auto bytes =
        wqz::wqz_builder::WqzBuilder::create()
            .add_section("image",
                         {{"data", wqz::WqzType::tensor(vellum::host::icon::demo_icon_tensor())}})
            .build();
    if (!bytes) {
        std::fprintf(stderr, "vellum-sheet: %s\n", bytes.error().c_str());
        return 1;
    }
    const std::string path(args[0]);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
    // The stream is checked after the write, so failing to open the file and failing to write it
    // both report "cannot write" and return 1.
    if (!out) {
        std::fprintf(stderr, "vellum-sheet: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

// Two commands from this one file, each constructed during static initialisation.
const Registration icon_reg{
    {"--icon", "--icon FILE OUT.png   (a wqz icon file, made round)", run_icon}};
const Registration demo_reg{
    {"--demo-icon", "--demo-icon OUT.wqz   (the demo icon as a wqz file)", run_demo_icon}};

}  // namespace
}  // namespace vellum_sheet::cmd_icon
