// worldgen: builds a directory of sample cell files from public geodata (see the README).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/worldgen/generate.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(worldgen::USAGE, stdout);
        return 0;
    }
    auto options = worldgen::parse_args(args);
    if (!options) {
        std::fprintf(stderr, "worldgen: %s\n%s", options.error().c_str(), worldgen::USAGE);
        return 2;
    }
    if (!options->preview.empty()) {
        auto done = worldgen::write_preview(*options, stderr);
        if (!done) {
            std::fprintf(stderr, "worldgen: %s\n", done.error().c_str());
            return 1;
        }
        return 0;
    }
    auto sum = worldgen::generate(*options, stderr);
    if (!sum) {
        std::fprintf(stderr, "worldgen: %s\n", sum.error().c_str());
        return 1;
    }
    std::printf("cells written %zu, present %zu, %.1f MB in %.1f s\n", sum->written, sum->skipped,
                static_cast<double>(sum->bytes) / 1e6, sum->seconds);
    return 0;
}
