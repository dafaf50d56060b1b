#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/wqz/command.hpp"

namespace wqz_tool {
namespace {
std::vector<Command>& registry() {
    static std::vector<Command> commands;
    return commands;
}

int usage() {
    std::fputs("usage: wqz COMMAND [ARGS]\n", stderr);
    auto commands = registry();
    std::ranges::sort(commands, {}, &Command::name);
    for (const auto& c : commands)
        std::fprintf(stderr, "  wqz %.*s\n", int(c.usage.size()), c.usage.data());
    return 2;
}
}  // namespace

Registration::Registration(Command command) {
    registry().push_back(command);
}
}  // namespace wqz_tool

int main(int argc, char** argv) {
    using namespace wqz_tool;
    if (argc < 2) return usage();
    std::string_view name = argv[1];
    std::vector<std::string_view> args(argv + 2, argv + argc);
    for (const auto& c : registry()) {
        if (c.name == name) return c.run(args);
    }
    return usage();
}
