// `wqz cellcopy IN OUT [--tolerance M]`: decodes a cell file and writes it again (plain, not
// zstd-framed): a quick round-trip check of the cell codecs on any cell file.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "tools/wqz/dump_values.hpp"

namespace wqz_tool::cmd_cellcopy {
namespace {

// The whole text must parse as a finite float of 0 or more. "1.5m" fails the end check, "nan" and
// "inf" parse but fail isfinite, and "-1" fails the sign check.
std::optional<float> parse_metres(std::string_view text) {
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// Returns exit code 2, so each caller can end with return usage().
int usage() {
    std::fputs("usage: wqz cellcopy IN OUT [--tolerance M]\n", stderr);
    return 2;
}

int run(std::span<const std::string_view> args) {
    std::vector<std::string_view> paths;
    tarnic_tiles::EncodeOptions options;
    // --tolerance may come anywhere; every other argument counts as a path, and a repeated
    // --tolerance keeps the last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tolerance") {
            if (i + 1 == args.size()) return usage();
            // The pre-increment consumes the value, so it is not also taken as a path.
            auto metres = parse_metres(args[++i]);
            if (!metres) {
                std::fprintf(stderr, "wqz cellcopy: --tolerance needs metres, 0 or more: %s\n",
                             printable(args[i]).c_str());
                return 2;
            }
            options.tolerance = *metres;
        } else {
            paths.push_back(args[i]);
        }
    }
    // Exactly two paths, input then output, are needed after the option is removed.
    if (paths.size() != 2) return usage();
    const std::string in(paths[0]), out(paths[1]);
    auto file = read_input(in);
    if (!file) {
        std::fprintf(stderr, "wqz cellcopy: %s\n", printable(file.error()).c_str());
        return 1;
    }
    auto cell = tarnic_tiles::decode_cell(*file);
    if (!cell) {
        std::fprintf(stderr, "wqz cellcopy: %s: %s\n", printable(in).c_str(),
                     printable(cell.error()).c_str());
        return 1;
    }
    // The decoded cell is quantized and then encoded with the options, which stay at their
    // defaults unless --tolerance was given; encoding can fail on its own.
    auto bytes = cell->quantize().encode(options);
    if (!bytes) {
        std::fprintf(stderr, "wqz cellcopy: %s\n", printable(bytes.error()).c_str());
        return 1;
    }
    if (!write_output(out, *bytes)) {
        std::fprintf(stderr, "wqz cellcopy: cannot write %s\n", printable(out).c_str());
        return 1;
    }
    // The size written goes to stdout, so it can be compared with the input's size.
    std::printf("%s: %zu bytes\n", printable(out).c_str(), bytes->size());
    return 0;
}

const Registration reg({"cellcopy", "cellcopy IN OUT [--tolerance M]", run});

}  // namespace
}  // namespace wqz_tool::cmd_cellcopy
