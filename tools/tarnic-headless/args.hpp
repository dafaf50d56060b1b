#pragma once
// Argument pieces shared by the subcommands: numbers, number lists and the map loaded around a
// view.
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>

#include "tarnic-engine/map_core.hpp"

namespace tarnic_headless {

// The whole text as one number.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// N finite numbers separated by commas ("45.42,-75.69").
template <std::size_t N>
std::optional<std::array<double, N>> parse_numbers(std::string_view text) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto comma = i + 1 < N ? text.find(',') : std::string_view::npos;
        if (i + 1 < N && comma == std::string_view::npos) return std::nullopt;
        const auto v = parse_number<double>(text.substr(0, comma));
        if (!v || !std::isfinite(*v)) return std::nullopt;
        out[i] = *v;
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    return out;
}

// Renders until no cell load is in flight (at most `rounds` rounds of 10 ms), then once more.
void settle(tarnic_engine::MapCore& map, std::uint64_t w, std::uint64_t h, int rounds);

}  // namespace tarnic_headless
