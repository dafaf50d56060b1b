#pragma once
// Argument pieces shared by the subcommands: the option loop, numbers, number lists, sizes and
// the usage error.
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// "WxH" with both sides in min..max.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view text,
                                                                  std::uint32_t min,
                                                                  std::uint32_t max);

// Takes one option and its value (empty for a flag); returns an error text for an option it
// does not know or a bad value.
using OptionFn = std::function<std::optional<std::string>(std::string_view, std::string_view)>;

// Walks the arguments as "--name value" pairs, where the names in `flags` stand alone, and hands
// each to `take`. Returns the first error: a missing value, or what `take` said.
std::optional<std::string> read_options(std::span<const std::string_view> args,
                                        std::span<const std::string_view> flags,
                                        const OptionFn& take);

// The text for an option `take` does not know.
std::string unknown_option(std::string_view opt);
// The text for a value an option does not take.
std::string bad_value(std::string_view opt, std::string_view val);

// "not a folder: PATH" unless the path names a folder; a mistyped cell folder would otherwise
// give an empty map and success.
std::optional<std::string> not_a_folder(std::string_view path);

// Prints `why` and the usage line to standard error; returns the usage exit status 2.
int usage_error(std::string_view why, std::string_view usage);

}  // namespace tarnic_headless
