#pragma once
// Subcommands of tarnic-headless, the map engine's command-line driver (the map without a
// window). Each lives in its own file and registers itself with a static Registration.
#include "tools/common/subcommands.hpp"

namespace tarnic_headless {

using tools_common::Command;
using tools_common::Registration;

}  // namespace tarnic_headless
