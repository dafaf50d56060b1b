#pragma once
// The logging facade: records with a level and a target go to one installed logger. The program
// installs none, so nothing is printed; tests and tools install one to watch what a component
// reports. A record is only formed when the maximum level admits it (see `enabled`).
#include <cstdint>
#include <string_view>

namespace platform::log {

enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug };

struct Record {
    Level level = Level::Info;
    std::string_view target;
    std::string_view message;
};

// Called from any thread, often inside write paths: must be thread-safe and quick.
class Logger {
  public:
    virtual ~Logger() = default;
    virtual void log(const Record& record) = 0;
};

// Installs `logger` (nullptr removes it) and admits records up to `max`. The logger must outlive
// its installation.
void install(Logger* logger, Level max);

// True when a record of `level` would reach a logger: callers skip building the message otherwise.
bool enabled(Level level);

void emit(Level level, std::string_view target, std::string_view message);

}  // namespace platform::log
