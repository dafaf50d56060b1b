#pragma once
// Subcommands of the wqz inspector. Each lives in its own file and registers itself with a
// static Registration, so adding one touches no other file.
// The files of a tool are compiled together, so each subcommand's file keeps its names in a
// namespace of its own, named after the file (cmd_render for cmd_render.cpp).
#include "tools/common/subcommands.hpp"

namespace wqz_tool {

using tools_common::Command;
using tools_common::Registration;

}  // namespace wqz_tool
