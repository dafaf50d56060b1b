/*
 * Exposes font files embedded by an assembly file as read-only byte spans. Each span is built from
 * a pair of labels marking where the font's bytes start and end.
 */
#include "vellum/detail/fonts.hpp"

// Start and end labels of the font files, placed by the generated assembly file.
extern "C" {
extern const std::uint8_t vellum_font_open_sans_regular[];
extern const std::uint8_t vellum_font_open_sans_regular_end[];
extern const std::uint8_t vellum_font_open_sans_bold[];
extern const std::uint8_t vellum_font_open_sans_bold_end[];
extern const std::uint8_t vellum_font_noto_sans_symbols_2[];
extern const std::uint8_t vellum_font_noto_sans_symbols_2_end[];
}

namespace vellum::detail {

// The span runs from the start label up to but not including the end label, so its size is the
// font file's byte count.
std::span<const std::uint8_t> open_sans_regular() {
    return {vellum_font_open_sans_regular, vellum_font_open_sans_regular_end};
}
std::span<const std::uint8_t> open_sans_bold() {
    return {vellum_font_open_sans_bold, vellum_font_open_sans_bold_end};
}
std::span<const std::uint8_t> noto_sans_symbols_2() {
    return {vellum_font_noto_sans_symbols_2, vellum_font_noto_sans_symbols_2_end};
}

}  // namespace vellum::detail
