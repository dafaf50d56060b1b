/*
 * Keeps the subcommands in a vector that each Registration appends to, and runs the first entry
 * whose name equals argv[1]; with no name or an unknown one it prints every usage line, sorted by
 * name, and returns 2.
 */
#include "tools/common/subcommands.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tools_common {
namespace {

std::vector<Command>& registry() {
    // A function-local static is built on first use, so Registrations made by other files' static
    // initializers never meet an unbuilt vector.
    static std::vector<Command> commands;
    return commands;
}

int usage(std::string_view program) {
    std::fprintf(stderr, "usage: %.*s COMMAND [ARGS]\n", int(program.size()), program.data());
    // Sorts a copy, so lookups keep registration order.
    auto commands = registry();
    std::ranges::sort(commands, {}, &Command::name);
    for (const auto& c : commands)
        std::fprintf(stderr, "  %.*s %.*s\n", int(program.size()), program.data(),
                     int(c.usage.size()), c.usage.data());
    return 2;
}

}  // namespace

Registration::Registration(Command command) {
    registry().push_back(command);
}

int run_subcommand(std::string_view program, int argc, char** argv) {
    if (argc < 2) return usage(program);
    const std::string_view name = argv[1];
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    for (const auto& c : registry()) {
        if (c.name == name) return c.run(args);
    }
    return usage(program);
}

}  // namespace tools_common
