#pragma once
// Test and benchmark helper: an X server of the caller's own (Xvfb), on a display number the
// server picks itself, so tests never touch a display they inherited and can run side by side.
// Kept header-only: every non-test .cpp of the component would become a library source.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform::x11::testing {

class Xvfb {
  public:
    // Starts `Xvfb -displayfd ... -noreset` with one screen of the given size. -noreset keeps the
    // root window's properties when the last client disconnects, as a real desktop does.
    explicit Xvfb(const char* screen = "1280x800x24") {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server goes when the test process goes, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (ends[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(ends[1], 3);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen",
                     "0", screen, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        if (pid_ > 0) read_display(ends[0]);
        ::close(ends[0]);
        if (display_.empty()) stop();
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() { stop(); }

    bool ok() const { return !display_.empty(); }
    // ":N", empty when the server did not start (Xvfb missing, say).
    const std::string& display() const { return display_; }

  private:
    void read_display(int fd) {
        std::string text;
        char c = 0;
        while (text.find('\n') == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20'000) <= 0 || ::read(fd, &c, 1) != 1) return;
            text += c;
        }
        text.pop_back();
        if (!text.empty()) display_ = ":" + text;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        display_.clear();
    }

    pid_t pid_ = -1;
    std::string display_;
};

// A program running beside a test on a given display (a settings manager, say), killed with its
// owner.
class Background {
  public:
    Background(std::vector<std::string> argv, const std::string& display) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setenv("DISPLAY", display.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace platform::x11::testing
