#pragma once
// Subcommands of the wqz inspector. Each lives in its own file and registers itself with a
// static Registration, so adding one touches no other file.
#include <span>
#include <string_view>

namespace wqz_tool {

struct Command {
    std::string_view name;
    std::string_view usage;  // shown by `wqz help`, e.g. "dump FILE|-"
    int (*run)(std::span<const std::string_view> args);
};

struct Registration {
    explicit Registration(Command command);
};

}  // namespace wqz_tool
