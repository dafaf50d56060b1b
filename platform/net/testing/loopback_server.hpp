#pragma once
// Test helper: runs http_fixture.py (beside this header) as a child process serving a fresh
// temporary directory on 127.0.0.1, so HTTP code is tested against a real server that never leaves
// this machine.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net::testing {

class LoopbackServer {
  public:
    enum class Tls { Off, SelfSigned };

    explicit LoopbackServer(Tls tls = Tls::Off);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    std::string base_url() const;
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Serves `bytes` as /name, with an entity tag when one is given.
    void put(std::string_view name, std::span<const std::uint8_t> bytes,
             std::optional<std::string_view> etag = std::nullopt) const;
    // One of the fixture's modes ("short 40", "slow 5", "status 500", "big N"); "" clears it.
    void set_mode(std::string_view name, std::string_view mode) const;
    void remove(std::string_view name) const;

    // The requests served so far, one "path?query if-none-match client-port" line each.
    std::vector<std::string> requests() const;
    void clear_requests() const;

    // Ends the server at once, as a crash would.
    void kill();

  private:
    void write(std::string_view name, std::string_view text) const;
    void start();

    bool tls_ = false;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace platform::net::testing
