#pragma once
// Subcommands of the wqz inspector. Each lives in its own file and registers itself with a
// static Registration, so adding one touches no other file.
#include "tools/common/subcommands.hpp"

namespace wqz_tool {

using tools_common::Command;
using tools_common::Registration;

}  // namespace wqz_tool
