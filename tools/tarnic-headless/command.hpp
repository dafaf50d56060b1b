#pragma once
// Subcommands of tarnic-headless, the map engine's command-line driver (the map without a
// window). Each lives in its own file and registers itself with a static Registration.
// The files of a tool are compiled together, so each subcommand's file keeps its names in a
// namespace of its own, named after the file (cmd_render for cmd_render.cpp).
#include "tools/common/subcommands.hpp"

namespace tarnic_headless {

using tools_common::Command;
using tools_common::Registration;

}  // namespace tarnic_headless
