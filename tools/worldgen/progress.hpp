#pragma once
// A progress line on standard error: a bar, the count done of the total and an estimate of the
// time left, redrawn at most ten times a second from whichever thread finishes a piece of work.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace worldgen {

class Progress {
  public:
    Progress(std::string label, std::size_t total, std::FILE* out);
    // Counts one piece as done; may redraw.
    void step();
    // Draws the final state and ends the line.
    void finish();

    // The line as drawn for a count after some seconds (exposed for tests).
    static std::string line(const std::string& label, std::size_t done, std::size_t total,
                            double seconds);

  private:
    void draw(bool force);

    std::string label_;
    std::size_t total_;
    std::FILE* out_;
    std::atomic<std::size_t> done_{0};
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
    std::mutex draw_mutex_;
    bool interactive_ = false;
    std::size_t last_tenth_ = 0;
};

}  // namespace worldgen
