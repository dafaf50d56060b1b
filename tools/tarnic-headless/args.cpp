/*
 * Implements the shared argument helpers: splitting "WxH" sizes, walking option/value pairs into a
 * caller's handler, and building the error texts that subcommands report through usage_error.
 */
#include "tools/tarnic-headless/args.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/core/format.hpp"

namespace tarnic_headless {

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view text,
                                                                  std::uint32_t min,
                                                                  std::uint32_t max) {
    // Splits at the first 'x', so "800x600" gives 800 and 600, while "1x2x3" leaves "2x3" as the
    // height, which parse_number refuses.
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = parse_number<std::uint32_t>(text.substr(0, x));
    const auto h = parse_number<std::uint32_t>(text.substr(x + 1));
    if (!w || !h || *w < min || *h < min || *w > max || *h > max) return std::nullopt;
    return std::pair{*w, *h};
}

std::optional<std::string> read_options(std::span<const std::string_view> args,
                                        std::span<const std::string_view> flags,
                                        const OptionFn& take) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view opt = args[i];
        std::string_view val;
        // Any name not listed in `flags` takes the next argument as its value, even one starting
        // with "--"; flags get an empty value.
        if (std::ranges::find(flags, opt) == flags.end()) {
            // An option that is the last argument has no value to take, so the walk stops with
            // this error.
            if (i + 1 >= args.size()) return platform::format("{} needs a value", opt);
            val = args[++i];
        }
        if (auto why = take(opt, val)) return why;
    }
    return std::nullopt;
}

std::string unknown_option(std::string_view opt) {
    return platform::format("unknown option {}", opt);
}

std::string bad_value(std::string_view opt, std::string_view val) {
    return platform::format("bad value for {}: {}", opt, val);
}

std::optional<std::string> not_a_folder(std::string_view path) {
    // The error_code overload keeps a missing or unreadable path from throwing; either counts as
    // not a folder.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    return platform::format("not a folder: {}", path);
}

int usage_error(std::string_view why, std::string_view usage) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, usage).c_str(), stderr);
    return 2;
}

}  // namespace tarnic_headless
