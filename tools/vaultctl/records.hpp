#pragma once
// The application's records through vaultctl, on the device key the program itself finds (the
// configuration folder's "device.key"): record keys and the saved view.
#include <string_view>
#include <vector>

namespace vaultctl {

// Runs `key session|cells-index|cell ID LEVEL|tag ID LEVEL`, `session get` or `session set LAT
// LON ZOOM BEARING AZ ALT`; -1 when `args` names none of them.
int run_record_command(const std::vector<std::string_view>& args);

}  // namespace vaultctl
