#pragma once
// Restarting into an installed build.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tarnic_update {

// Runs `program` in place of this process with `args` (the program name first). The new image
// inherits no descriptor beyond standard input, output and error, and no TARNIC_AREA (an area
// imported at start would be imported again). Returns only when the exec fails.
[[nodiscard]] std::expected<void, std::string> restart(const std::filesystem::path& program,
                                                       std::span<const std::string> args);

}  // namespace tarnic_update
