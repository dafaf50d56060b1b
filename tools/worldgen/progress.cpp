/*
 * Counts finished pieces of work in an atomic counter and redraws a status line from whichever
 * thread calls step. Only one thread draws at a time, and the others skip their draw rather than
 * wait. On a terminal the line is rewritten in place at most every 100 ms. On any other output a
 * new line is written each time progress crosses a tenth. finish draws the final state and ends
 * the line.
 */
#include "tools/worldgen/progress.hpp"

#include <unistd.h>

#include <cmath>

#include "platform/core/format.hpp"

namespace worldgen {

Progress::Progress(std::string label, std::size_t total, std::FILE* out)
    : label_(std::move(label)),
      total_(total),
      out_(out),
      start_(std::chrono::steady_clock::now()),
      interactive_(isatty(fileno(out)) == 1) {}

std::string Progress::line(const std::string& label, std::size_t done, std::size_t total,
                           double seconds) {
    constexpr std::size_t width = 30;
    // A total of 0 fills the whole bar. For 5 of 10, 5 * 30 / 10 = 15 cells are filled.
    std::size_t filled = total == 0 ? width : done * width / total;
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    std::string eta = "--:--";
    if (done > 0 && done < total) {
        // The estimate assumes the rate so far holds: 30 s for 5 pieces leaves 5 more at 6 s each,
        // which is 30 s, shown as 0:30.
        double left = seconds / static_cast<double>(done) * static_cast<double>(total - done);
        auto s = static_cast<long>(std::lround(left));
        eta = platform::format("{}:{:02}", s / 60, s % 60);
    } else if (done >= total) {
        eta = "0:00";
    }
    return platform::format("{} [{}] {}/{}  {:.0f} s, about {} left", label, bar, done, total,
                            seconds, eta);
}

void Progress::step() {
    done_.fetch_add(1, std::memory_order_relaxed);
    draw(false);
}

void Progress::finish() {
    draw(true);
    if (interactive_) std::fputc('\n', out_);
    std::fflush(out_);
}

void Progress::draw(bool force) {
    // A forced draw waits for the lock so the final state is always drawn. An ordinary step gives
    // up when another thread holds the lock, so workers never queue behind output.
    std::unique_lock lock(draw_mutex_, std::defer_lock);
    if (force) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // The 100 ms limit applies only on a terminal. Logs are filtered by tenths below.
    if (!force && interactive_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::size_t done = done_.load(std::memory_order_relaxed);
    auto text = line(label_, done, total_, seconds);
    if (interactive_) {
        // The carriage return goes back to the start of the line, and ESC[K clears what is left of
        // a longer earlier line.
        std::fprintf(out_, "\r%s\x1b[K", text.c_str());
    } else {
        // A log file gets one line per tenth of the work instead of a redrawn line.
        std::size_t tenth = total_ == 0 ? 10 : done * 10 / total_;
        if (!force && tenth == last_tenth_) return;
        // Keeps finish from repeating the completed line when the last logged line already showed
        // the tenth 10.
        if (force && tenth == last_tenth_ && done != 0 && last_tenth_ == 10) return;
        last_tenth_ = tenth;
        std::fprintf(out_, "%s\n", text.c_str());
    }
    std::fflush(out_);
}

}  // namespace worldgen
