#pragma once
// Reading inspector inputs and showing whole wqz files.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wqz_tool {

// The bytes of a file ("-" reads standard input), with a zstd frame unpacked.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_unpacked(
    std::string_view path);

// An error text made safe for one terminal line: control characters (which hostile input can put
// into a reader's message) are shown as \u{..} escapes, like the value texts show them.
std::string printable(std::string_view text);

// The header, table of contents, sections and fields of a wqz file, as text.
[[nodiscard]] std::expected<std::string, std::string> dump_file(std::span<const std::uint8_t> data);
// Prints dump_file's text, or the error on standard error; the exit status.
int print_file(std::span<const std::uint8_t> data);

}  // namespace wqz_tool
