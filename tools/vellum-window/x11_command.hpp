#pragma once
// `vellum-window --x11 ...`: the X11 requests of the window platform, one at a time, for a person
// or a test to look at.
#include <span>
#include <string_view>

namespace vellum_window {

// Runs the subcommand in `args` (the words after --x11); the process exit status.
int x11_command(std::span<const std::string_view> args);

}  // namespace vellum_window
