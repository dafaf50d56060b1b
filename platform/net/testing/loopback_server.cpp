/*
 * Starts a helper HTTP server as a child process over a fresh temporary directory, and lets tests
 * steer it only through files in that directory. The constructor makes the directory and then
 * calls start(). start() can first create a self-signed key and certificate with openssl, then
 * spawns the interpreter on the fixture script and reads the port the child reports on a pipe.
 * put, set_mode and remove write or delete per-name files, and requests() reads the log found
 * there. The destructor kills and reaps the child before deleting the directory.
 */
#include "platform/net/testing/loopback_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace platform::net::testing {

LoopbackServer::LoopbackServer(Tls tls) : tls_(tls == Tls::SelfSigned) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer
    // ending in exactly those six characters.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnic-http-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // dir_ must be set before start(), which passes it to the child and puts the key and
    // certificate inside it.
    dir_ = pattern;
    start();
}

LoopbackServer::~LoopbackServer() {
    kill();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string LoopbackServer::base_url() const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
}

void LoopbackServer::put(std::string_view name, std::span<const std::uint8_t> bytes,
                         std::optional<std::string_view> etag) const {
    write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A put without an etag deletes any tag file left by an earlier put, so an old tag does not
    // outlive the new bytes; filesystem::remove returns false rather than throwing when the file
    // is absent.
    const std::string tag_file = std::string(name) + ".etag";
    if (etag) {
        write(tag_file, *etag);
    } else {
        std::filesystem::remove(dir_ / tag_file);
    }
}

void LoopbackServer::set_mode(std::string_view name, std::string_view mode) const {
    const std::string file = std::string(name) + ".mode";
    // An empty mode deletes the mode file instead of writing an empty one.
    if (mode.empty()) {
        std::filesystem::remove(dir_ / file);
    } else {
        write(file, mode);
    }
}

void LoopbackServer::remove(std::string_view name) const {
    std::filesystem::remove(dir_ / name);
}

std::vector<std::string> LoopbackServer::requests() const {
    std::vector<std::string> lines;
    // A missing log, as after clear_requests(), leaves the stream failed and the result empty.
    std::ifstream in(dir_ / "requests.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void LoopbackServer::clear_requests() const {
    std::filesystem::remove(dir_ / "requests.log");
}

void LoopbackServer::kill() {
    // A pid_ at or below zero means no child is running, so repeated calls and the later
    // destructor call do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaping the killed child leaves no zombie behind.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void LoopbackServer::write(std::string_view name, std::string_view text) const {
    // trunc makes a rewrite replace the old contents; binary keeps the bytes unchanged.
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void LoopbackServer::start() {
    int fds[2];
    // O_CLOEXEC closes the original pipe ends in the child, while the dup2 copy on stdout stays
    // open, so the read end sees end-of-file once the child's stdout closes.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string script = std::string(TARNIC_SOURCE_DIR) + "/platform/net/testing/http_fixture.py";
    // Debian's own interpreter starts fastest; any python3 on the PATH does.
    std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string dir = dir_.string();
    std::string cert = (dir_ / ".cert.pem").string(), key = (dir_ / ".key.pem").string();
    if (tls_) {
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
            "/CN=127.0.0.1 -keyout " +
            key + " -out " + cert + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl failed");
    }
    // argv points into these local strings, which live until posix_spawnp returns; the list must
    // end with nullptr.
    std::vector<char*> argv = {python.data(), script.data(), dir.data()};
    if (tls_) {
        argv.push_back(cert.data());
        argv.push_back(key.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that only the child holds it and a read can report
    // end-of-file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start python3");
    }
    std::string line;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    // Reads one byte at a time until a newline arrives, waiting at most 20 s for each byte; a
    // timeout, end-of-file or error stops it with whatever partial line it has.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20'000) == 1 &&
           read(fds[0], &c, 1) == 1)
        line.push_back(c);
    close(fds[0]);
    // The child must announce "port N" first; otherwise it is killed and its text goes into the
    // exception.
    if (!line.starts_with("port ")) {
        kill();
        throw std::runtime_error("the HTTP fixture did not start: " + line);
    }
    // For "port 43817\n", substr(5) is "43817\n" and stoi stops at the newline, giving 43817.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

}  // namespace platform::net::testing
