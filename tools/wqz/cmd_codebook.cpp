// `wqz codebook FILE` writes the built-in text codebook in its file layout;
// `wqz codebook --check FILE` checks a codebook file and prints its code lengths.
#include <cstdio>
#include <string>

#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "tools/wqz/dump_values.hpp"
#include "wqz/text_encoding.hpp"

namespace wqz_tool::cmd_codebook {
namespace {

namespace te = wqz::text_encoding;

// Encodes the built-in encode table in the codebook file layout. The summary reports SCALAR_COUNT
// as the number of codes.
int write(const std::string& path) {
    const wqz::Bytes file = te::codebook_file(te::get_encode_table());
    if (!write_output(path, file)) {
        std::fprintf(stderr, "wqz codebook: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %zu codes\n", path.c_str(), file.size(), te::SCALAR_COUNT);
    return 0;
}

int check(const std::string& path) {
    const auto read = read_input(path);
    if (!read) {
        std::fprintf(stderr, "wqz codebook: %s\n", printable(read.error()).c_str());
        return 1;
    }
    const wqz::Bytes& file = *read;
    // check_codebook validates the file and returns a histogram indexed by code length in bits. If
    // it fails, nothing more is printed and the status is 1.
    const auto stats = te::check_codebook(file);
    if (!stats) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), stats.error().c_str());
        return 1;
    }
    std::printf("%s: complete prefix code over all %zu scalar values\nbits  characters\n",
                path.c_str(), te::SCALAR_COUNT);
    // Only lengths that have codes get a row; for example, histogram[4] == 12 prints "   4  12".
    for (std::size_t len = 0; len < stats->histogram.size(); ++len) {
        if (stats->histogram[len] != 0) std::printf("%4zu  %zu\n", len, stats->histogram[len]);
    }
    const auto codes = te::codes_from_file(file);
    // A file that passed the check but whose codes cannot be read back counts as different from
    // the built-in table. A difference still gives status 0.
    const bool builtin = codes && codes->patterns == te::get_encode_table().patterns;
    std::printf("%s the built-in codebook\n", builtin ? "same as" : "differs from");
    return 0;
}

int run(std::span<const std::string_view> args) {
    // One argument not starting with "-" writes a file, and exactly "--check FILE" checks one.
    // Anything else, including a lone "--check", gets the usage text and status 2.
    if (args.size() == 1 && !args[0].starts_with("-")) return write(std::string(args[0]));
    if (args.size() == 2 && args[0] == "--check") return check(std::string(args[1]));
    std::fputs("usage: wqz codebook FILE | wqz codebook --check FILE\n", stderr);
    return 2;
}

Registration reg({"codebook", "codebook [--check] FILE", run});

}  // namespace
}  // namespace wqz_tool::cmd_codebook
