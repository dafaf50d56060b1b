#pragma once
// A logger for tests: installed for the life of the object, it keeps every record it admits.
// Kept header-only: the component glob makes every non-test .cpp in this folder a library source.
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/log.hpp"

namespace platform::fixtures {

struct LoggedRecord {
    log::Level level = log::Level::Info;
    std::string target;
    std::string message;
};

class LogCapture final : public log::Logger {
  public:
    explicit LogCapture(log::Level max = log::Level::Debug) { log::install(this, max); }
    ~LogCapture() override { log::install(nullptr, log::Level::Off); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void log(const log::Record& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back({record.level, std::string(record.target), std::string(record.message)});
    }

    std::vector<LoggedRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // The messages that start with `prefix`.
    std::vector<std::string> messages(const std::string& prefix = "") const {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.message.starts_with(prefix)) out.push_back(r.message);
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<LoggedRecord> records_;
};

}  // namespace platform::fixtures
