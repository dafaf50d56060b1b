#pragma once
// The flat store's log records: target "sabo", formed only when the facade admits the level.
#include <utility>

#include "platform/core/format.hpp"
#include "platform/core/log.hpp"

namespace sabo::detail {

inline constexpr std::string_view LOG_TARGET = "sabo";

template <class... Args>
void log(platform::log::Level level, platform::format_string<Args...> text, Args&&... args) {
    if (!platform::log::enabled(level)) return;
    platform::log::emit(level, LOG_TARGET, platform::format(text, std::forward<Args>(args)...));
}

}  // namespace sabo::detail
