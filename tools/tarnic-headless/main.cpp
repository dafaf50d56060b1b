#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tarnic-headless/command.hpp"

namespace tarnic_headless {
namespace {
std::vector<Command>& registry() {
    static std::vector<Command> commands;
    return commands;
}

int usage() {
    std::fputs("usage: tarnic-headless COMMAND [ARGS]\n", stderr);
    auto commands = registry();
    std::ranges::sort(commands, {}, &Command::name);
    for (const auto& c : commands)
        std::fprintf(stderr, "  tarnic-headless %.*s\n", int(c.usage.size()), c.usage.data());
    return 2;
}
}  // namespace

Registration::Registration(Command command) {
    registry().push_back(command);
}
}  // namespace tarnic_headless

int main(int argc, char** argv) {
    using namespace tarnic_headless;
    if (argc < 2) return usage();
    std::string_view name = argv[1];
    std::vector<std::string_view> args(argv + 2, argv + argc);
    for (const auto& c : registry()) {
        if (c.name == name) return c.run(args);
    }
    return usage();
}
