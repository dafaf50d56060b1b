#pragma once
// Printing a stream of wqz values, one debug text a line; shared by the subcommands that show
// values (a whole file's sections end in such streams too).
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "wqz/decoding/traits.hpp"
#include "wqz/types/kind.hpp"

namespace wqz_tool {

// Where reading stopped and why.
struct DumpFailure {
    std::size_t pos = 0;  // the byte at which the value that failed started
    wqz::DecodeError error;
};

// Prints every value from `pos` to the end of `data`, each on its own line with `indent` in
// front; stops at the first value that cannot be read. Returns the number of values printed.
[[nodiscard]] std::expected<std::size_t, DumpFailure> dump_values(
    std::span<const std::uint8_t> data, std::size_t pos, std::FILE* out,
    std::string_view indent = {});

// The largest input the inspector reads, packed or unpacked: above the largest cell file (64 MiB)
// and area file (257 MiB), so a device or a runaway pipe cannot fill the memory.
inline constexpr std::size_t MAX_INPUT_BYTES = std::size_t{320} << 20;

// The whole content of the file at `path`, or of standard input for "-", when it holds at most
// `limit` bytes. A directory, an unreadable file or a larger one is an error naming the path.
[[nodiscard]] std::expected<wqz::Bytes, std::string> read_input(
    const std::string& path, std::size_t limit = MAX_INPUT_BYTES);

// Replaces the file at `path` with `data`; false when it cannot be written in full.
bool write_output(const std::string& path, std::span<const std::uint8_t> data);

}  // namespace wqz_tool
