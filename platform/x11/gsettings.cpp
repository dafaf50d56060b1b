// GNOME's mouse settings through the gsettings command, for desktops without an XSETTINGS
// manager.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/core/process.hpp"
#include "platform/core/unicode.hpp"
#include "platform/x11/x11.hpp"

namespace platform::x11 {
namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// An optional "+" and decimal digits only, below 2^32.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::uint32_t> gsettings_u32(std::string_view key) {
    const std::string argv[] = {"gsettings", "get", "org.gnome.desktop.peripherals.mouse",
                                std::string(key)};
    // Without a D-Bus session gsettings can wait for a bus that never answers; the caller is an
    // event loop, so the answer is given up after 2 seconds.
    const auto r = platform::process::run(
        argv, {.timeout = std::chrono::milliseconds(2000), .max_output = 4096});
    if (!r || r->exit_status != 0 || !platform::unicode::valid_utf8(r->out)) return std::nullopt;
    return parse_u32(trim(r->out));
}

}  // namespace platform::x11
