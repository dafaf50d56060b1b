#pragma once
// The font files built into the program.
#include <cstdint>
#include <span>

namespace vellum::detail {

std::span<const std::uint8_t> open_sans_regular();
std::span<const std::uint8_t> open_sans_bold();
std::span<const std::uint8_t> noto_sans_symbols_2();

}  // namespace vellum::detail
