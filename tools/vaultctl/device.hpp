#pragma once
// The device vault commands of vaultctl: records through the encrypted flat store, in the XDG
// directories of the environment, with the device key read from a file.
#include <string_view>
#include <vector>

namespace vaultctl {

// Runs `put`, `get`, `delete`, `fill`, `verify` or `stat`; nullopt-like -1 when `args` names
// none of them (the caller prints the usage).
int run_device_command(const std::vector<std::string_view>& args);

// Shows the newest commit of one device file without writing anything (also `vaultctl ring`).
int show_ring(std::string_view path);

}  // namespace vaultctl
