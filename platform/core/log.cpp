#include "platform/core/log.hpp"

#include <atomic>
#include <mutex>

namespace platform::log {
namespace {

// The level is read on every record's way in; the logger only when a record passes it.
std::atomic<Level> g_max{Level::Off};
std::mutex g_mutex;
Logger* g_logger = nullptr;

}  // namespace

void install(Logger* logger, Level max) {
    std::lock_guard lock(g_mutex);
    g_logger = logger;
    g_max.store(logger ? max : Level::Off, std::memory_order_release);
}

bool enabled(Level level) {
    return level != Level::Off && level <= g_max.load(std::memory_order_acquire);
}

void emit(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    // Held while the logger runs, so `install` never returns while an old logger is still in use.
    std::lock_guard lock(g_mutex);
    if (g_logger) g_logger->log({level, target, message});
}

}  // namespace platform::log
