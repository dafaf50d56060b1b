#pragma once
// Text formatting with {} placeholders (libfmt); the program's texts are written as they stand.
#include <fmt/format.h>

namespace platform {
using fmt::format;
using fmt::format_string;
}  // namespace platform
