#pragma once
// Test helper: runs http_fixture.py (beside this header) as a child process serving a fresh
// temporary directory on 127.0.0.1, so HTTP code is tested against a real server that never leaves
// this machine. Tests define TARNIC_SOURCE_DIR (the component test binaries do).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace platform::net::testing {

class LoopbackServer {
  public:
    enum class Tls { Off, SelfSigned };

    explicit LoopbackServer(Tls tls = Tls::Off) : tls_(tls == Tls::SelfSigned) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnic-http-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        start();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        kill();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string base_url() const {
        return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
    }
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Serves `bytes` as /name, with an entity tag when one is given.
    void put(std::string_view name, std::span<const std::uint8_t> bytes,
             std::optional<std::string_view> etag = std::nullopt) const {
        write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const std::string tag_file = std::string(name) + ".etag";
        if (etag) {
            write(tag_file, *etag);
        } else {
            std::filesystem::remove(dir_ / tag_file);
        }
    }
    // One of the fixture's modes ("short 40", "slow 5", "status 500", "big N"); "" clears it.
    void set_mode(std::string_view name, std::string_view mode) const {
        const std::string file = std::string(name) + ".mode";
        if (mode.empty()) {
            std::filesystem::remove(dir_ / file);
        } else {
            write(file, mode);
        }
    }
    void remove(std::string_view name) const { std::filesystem::remove(dir_ / name); }

    // The requests served so far, one "path?query if-none-match client-port" line each.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "requests.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void clear_requests() const { std::filesystem::remove(dir_ / "requests.log"); }

    // Ends the server at once, as a crash would.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    void write(std::string_view name, std::string_view text) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    void start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string script =
            std::string(TARNIC_SOURCE_DIR) + "/platform/net/testing/http_fixture.py";
        // Debian's own interpreter starts fastest; any python3 on the PATH does.
        std::string python =
            std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::string dir = dir_.string();
        std::string cert = (dir_ / ".cert.pem").string(), key = (dir_ / ".key.pem").string();
        if (tls_) {
            const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                                     "/CN=127.0.0.1 -keyout " + key + " -out " + cert +
                                     " >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl failed");
        }
        std::vector<char*> argv = {python.data(), script.data(), dir.data()};
        if (tls_) {
            argv.push_back(cert.data());
            argv.push_back(key.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start python3");
        }
        std::string line;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20'000) == 1 &&
               read(fds[0], &c, 1) == 1)
            line.push_back(c);
        close(fds[0]);
        if (!line.starts_with("port ")) {
            kill();
            throw std::runtime_error("the HTTP fixture did not start: " + line);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }

    bool tls_ = false;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace platform::net::testing
