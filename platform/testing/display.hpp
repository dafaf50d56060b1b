#pragma once
// Displays of their own for tests: an Xvfb server on a free display number (never the display
// the test was started from), optionally a weston compositor inside it, child processes with a
// chosen environment, and a reader of xwd window dumps. Header-only for tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::fixtures {

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with its standard output (and error, when asked) read through a pipe.
class Child {
  public:
    // `env` replaces the listed variables; an empty value removes the variable.
    static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& env = {},
                                      bool capture_stderr = false) {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty())
                vars.erase(k);
            else
                vars[k] = v;
        }
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : vars)
            env_strings.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& s : argv_copy)
            args.push_back(s.data());
        args.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (capture_stderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return std::nullopt;
        }
        Child child;
        child.pid_ = pid;
        child.out_fd_ = fds[0];
        return child;
    }

    Child() = default;
    Child(Child&& o) noexcept { *this = std::move(o); }
    Child& operator=(Child&& o) noexcept {
        std::swap(pid_, o.pid_);
        std::swap(out_fd_, o.out_fd_);
        std::swap(output_, o.output_);
        return *this;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
    }

    // Reads what is there within `timeout`; returns the whole output so far.
    const std::string& read_for(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out_fd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n <= 0) {
                close(out_fd_);
                out_fd_ = -1;
                break;
            }
            output_.append(buf, static_cast<std::size_t>(n));
        }
        return output_;
    }
    // Reads until `text` appears or `timeout` passes.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || out_fd_ < 0) return false;
            read_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // The exit status, or -1 after killing a child that did not end within `timeout`.
    int wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                read_for(std::chrono::milliseconds(100));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end) break;
            read_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void terminate() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
};

// An Xvfb server on a display number it picks itself; ended with the object.
class Xvfb {
  public:
    static std::optional<Xvfb> start(const std::string& screen = "1280x800x24") {
        if (!have_program("Xvfb")) return std::nullopt;
        auto child = Child::spawn(
            {"sh", "-c",
             "exec Xvfb -displayfd 1 -screen 0 " + screen + " -noreset -nolisten tcp 2>/dev/null"});
        if (!child) return std::nullopt;
        if (!child->wait_for_output("\n", std::chrono::seconds(60))) return std::nullopt;
        Xvfb x;
        x.display_ = ":" + child->output().substr(0, child->output().find('\n'));
        x.child_ = std::move(*child);
        return x;
    }
    const std::string& display() const { return display_; }
    // Runs an X client (xdotool, xwininfo, ...) on this display to its end: its standard output,
    // nothing when it could not start, failed or took longer than 60 s (a bound for a loaded
    // machine; it takes moments).
    std::optional<std::string> run(const std::vector<std::string>& argv) const {
        auto c = Child::spawn(argv, {{"DISPLAY", display_}});
        if (!c || c->wait(std::chrono::seconds(60)) != 0) return std::nullopt;
        return c->output();
    }

  private:
    Child child_;
    std::string display_;
};

// weston with its X11 backend inside an X server, on a socket in a runtime folder of its own;
// its background is BACKGROUND and it has no panel.
class Weston {
  public:
    static constexpr std::uint32_t BACKGROUND = 0x336699;
    static std::optional<Weston> start(const Xvfb& x, int scale, int width, int height) {
        if (!have_program("weston")) return std::nullopt;
        Weston w;
        char dir[] = "/tmp/tarnic-weston-XXXXXX";
        if (!mkdtemp(dir)) return std::nullopt;
        chmod(dir, 0700);
        w.runtime_dir_ = dir;
        w.socket_ = "tarnic-test-0";
        // A known background colour, so tests can tell it from what a client drew; no fades, or
        // a picture taken on a busy machine catches the screen part way to black or to a window.
        const std::string config = w.runtime_dir_ + "/weston.ini";
        if (FILE* f = std::fopen(config.c_str(), "w")) {
            std::fputs(
                "[shell]\nbackground-color=0xff336699\npanel-position=none\n"
                "startup-animation=none\nclose-animation=none\nanimation=none\n",
                f);
            std::fclose(f);
        }
        auto child =
            Child::spawn({"weston", "--backend=x11-backend.so", "--use-pixman", "--idle-time=0",
                          "--config=" + config, "--scale=" + std::to_string(scale),
                          "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                          "--socket=" + w.socket_},
                         {{"DISPLAY", x.display()},
                          {"XDG_RUNTIME_DIR", w.runtime_dir_},
                          {"WAYLAND_DISPLAY", ""}},
                         true);
        if (!child) return std::nullopt;
        w.child_ = std::move(*child);
        const std::string socket_path = w.runtime_dir_ + "/" + w.socket_;
        // A loaded machine can take many seconds to start it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            struct stat st;
            if (stat(socket_path.c_str(), &st) == 0) {
                // The shell client draws the background a moment after the socket appears.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    ~Weston() {
        child_ = Child();
        if (!runtime_dir_.empty()) std::system(("rm -rf '" + runtime_dir_ + "'").c_str());
    }
    Weston() = default;
    Weston(Weston&& o) noexcept
        : child_(std::move(o.child_)),
          runtime_dir_(std::exchange(o.runtime_dir_, {})),
          socket_(std::move(o.socket_)) {}
    const std::string& runtime_dir() const { return runtime_dir_; }
    const std::string& socket() const { return socket_; }

  private:
    Child child_;
    std::string runtime_dir_;
    std::string socket_;
};

// An xwd dump of a window or the root: 32 bits per pixel ZPixmap as xwd writes it.
struct XwdImage {
    std::uint32_t width = 0, height = 0, depth = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

inline std::optional<XwdImage> read_xwd(const std::string& bytes) {
    auto u32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    };
    if (bytes.size() < 100) return std::nullopt;
    const std::uint32_t header = u32(0), depth = u32(12), w = u32(16), h = u32(20), order = u32(28),
                        bpp = u32(44), line = u32(48), ncolors = u32(76);
    if (bpp != 32 || w == 0 || h == 0 || w > 16384 || h > 16384) return std::nullopt;
    const std::size_t data = header + std::size_t{ncolors} * 12;
    if (bytes.size() < data + std::size_t{line} * h) return std::nullopt;
    XwdImage image{w, h, depth, {}};
    image.pixels.resize(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + data +
                            std::size_t{y} * line + std::size_t{x} * 4;
            image.pixels[std::size_t{y} * w + x] =
                order == 0 ? (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                              std::uint32_t{p[1]} << 8 | p[0])
                           : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                              std::uint32_t{p[2]} << 8 | p[3]);
        }
    return image;
}

// Dumps a window of `display` with xwd: "root", a window id in decimal, or else a window name.
inline std::optional<XwdImage> xwd(const std::string& display, const std::string& window) {
    std::vector<std::string> argv = {"xwd", "-silent", "-display", display};
    const bool id = !window.empty() && window.find_first_not_of("0123456789") == std::string::npos;
    if (window == "root")
        argv.push_back("-root");
    else
        argv.insert(argv.end(), {id ? "-id" : "-name", window});
    auto child = Child::spawn(argv);
    if (!child) return std::nullopt;
    child->wait(std::chrono::seconds(60));
    return read_xwd(child->output());
}

// The first dump of `window` (as for xwd) for which `shows` holds, dumped again every 200 ms
// until `timeout` has passed; else the last dump, for the test to say what it shows. A frame
// reaches the screen a while after the event or log line that asked for it, and a test that
// looks once after a fixed wait fails whenever the machine is busy.
inline std::optional<XwdImage> xwd_when(
    const std::string& display, const std::string& window,
    const std::function<bool(const XwdImage&)>& shows,
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::optional<XwdImage> image;
    for (;;) {
        image = xwd(display, window);
        if ((image && shows(*image)) || std::chrono::steady_clock::now() >= end) return image;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace platform::fixtures
