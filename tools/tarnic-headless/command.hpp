#pragma once
// Subcommands of tarnic-headless, the map engine's command-line driver (the map without a
// window). Each lives in its own file and registers itself with a static Registration.
#include <span>
#include <string_view>

namespace tarnic_headless {

struct Command {
    std::string_view name;
    std::string_view usage;  // shown when no or an unknown subcommand is given
    int (*run)(std::span<const std::string_view> args);
};

struct Registration {
    explicit Registration(Command command);
};

}  // namespace tarnic_headless
