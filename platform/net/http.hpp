#pragma once
// A blocking HTTP(S) client over libcurl, shared by every thread of the program.
//
// One client keeps a small set of connections open and hands them to whichever thread asks next,
// so requests to one server reuse connections. Servers are authenticated against the public root
// certificates built into the program; no proxy is used.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    // Longest wait for the next byte of a reply.
    std::chrono::milliseconds read_timeout{30'000};
    // Longest time for a whole request, connection and body included: a server that sends a byte
    // now and then would otherwise hold the caller for as long as it likes.
    std::chrono::milliseconds total_timeout{120'000};
    // A reply body longer than this is refused, so a hostile server cannot fill memory.
    std::size_t max_body = 64u << 20;
};

struct Header {
    std::string name;
    std::string value;
};

// The final reply (after redirects), whatever its status.
struct Response {
    long status = 0;
    std::vector<Header> headers;
    std::vector<std::uint8_t> body;
    // The connection ended before the body was complete: `body` holds what arrived.
    bool body_cut = false;

    // The first header of that name (names compare without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
    enum class Kind {
        Transport,     // connection, TLS, time-out or protocol failure
        BodyTooLarge,  // the body passed ClientOptions::max_body
        Stopped        // a body sink asked to stop
    };
    Kind kind = Kind::Transport;
    std::string text;
};

// Takes a streamed body piece by piece, with the reply's status and headers (its body stays
// empty); returning false ends the transfer.
using BodySink = std::function<bool(const Response&, std::span<const std::uint8_t>)>;

class Client {
  public:
    explicit Client(ClientOptions options = {});
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // GET with the given request headers; safe to call from many threads at once.
    [[nodiscard]] std::expected<Response, HttpError> get(
        std::string_view url, const std::vector<Header>& headers = {}) const;

    // The same, handing the body to `sink` as it arrives instead of collecting it: max_body does
    // not apply, the sink decides. The returned reply has an empty body.
    [[nodiscard]] std::expected<Response, HttpError> get_streamed(
        std::string_view url, const std::vector<Header>& headers, const BodySink& sink) const;

    const ClientOptions& options() const;

  private:
    [[nodiscard]] std::expected<Response, HttpError> perform(std::string_view url,
                                                             const std::vector<Header>& headers,
                                                             const BodySink* sink) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The PEM bundle of root certificates compiled into the program.
std::string_view root_certificates();

}  // namespace platform::net
