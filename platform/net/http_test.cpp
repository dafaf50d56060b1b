/*
 * Runs the client against a LoopbackServer on the local machine. It checks replies, request
 * headers, cut and oversized bodies, both time limits, streaming with an early stop, connection
 * reuse across threads, and refusal of servers outside the built-in roots.
 */
#include "platform/net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/testing/loopback_server.hpp"

namespace platform::net {
namespace {

using testing::LoopbackServer;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Returns the nth space-separated field, counting from 0. For field("a b c", 2), the loop skips
// two spaces to start at 4 and yields "c".
std::string field(const std::string& line, std::size_t n) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i)
        start = line.find(' ', start) + 1;
    return line.substr(start, line.find(' ', start) - start);
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyOfEveryReply) {
    LoopbackServer server;
    server.put("a.bin", bytes_of("hello"), "\"t1\"");
    Client client;

    auto ok = client.get(server.base_url() + "/a.bin?e=7");
    ASSERT_TRUE(ok.has_value()) << ok.error().text;
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, bytes_of("hello"));
    // Header names are looked up without regard to case.
    EXPECT_EQ(ok->header("etag"), "\"t1\"");
    EXPECT_EQ(ok->header("CONTENT-LENGTH"), "5");
    EXPECT_FALSE(ok->body_cut);

    // Statuses such as 404 and 503 come back as replies, not as HttpErrors.
    auto missing = client.get(server.base_url() + "/none.bin");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);

    server.set_mode("a.bin", "status 503");
    auto failing = client.get(server.base_url() + "/a.bin");
    ASSERT_TRUE(failing.has_value());
    EXPECT_EQ(failing->status, 503);
}

TEST(HttpClient, SendsRequestHeadersAsGiven) {
    LoopbackServer server;
    server.put("a.bin", bytes_of("x"), "W/\"weak tag\"");
    Client client;
    auto r = client.get(server.base_url() + "/a.bin", {{"If-None-Match", "W/\"weak tag\""}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 304);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    // The expected text shows that the header value, with its space and quotes, reached the server
    // exactly as given.
    EXPECT_EQ(log[0].substr(0, log[0].rfind(' ')), "/a.bin W/\"weak tag\"");
}

TEST(HttpClient, BodyEndingEarlyIsMarkedCut) {
    LoopbackServer server;
    // The reply announces 100 bytes but only the 60 stored bytes arrive, so the body comes back
    // with body_cut set.
    server.put("a.bin", std::vector<std::uint8_t>(60, 7));
    server.set_mode("a.bin", "short 40");
    Client client;
    auto r = client.get(server.base_url() + "/a.bin");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_TRUE(r->body_cut);
    EXPECT_EQ(r->body.size(), 60u);
    EXPECT_EQ(r->header("Content-Length"), "100");
}

TEST(HttpClient, RefusesBodiesAboveTheCap) {
    LoopbackServer server;
    server.put("big.bin", {});
    // 300000 bytes against a cap of 100000 are refused during the transfer, not after it.
    server.set_mode("big.bin", "big 300000");
    Client client({.max_body = 100'000});
    auto r = client.get(server.base_url() + "/big.bin");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::BodyTooLarge);
    EXPECT_NE(r.error().text.find("body larger than 100000 bytes"), std::string::npos);

    // A body exactly at the cap passes.
    server.set_mode("big.bin", "big 100000");
    auto at_cap = client.get(server.base_url() + "/big.bin");
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error().text;
    // The cap check refuses only a piece that would pass the cap, so exactly 100000 bytes fit.
    EXPECT_EQ(at_cap->body.size(), 100'000u);
}

TEST(HttpClient, SilentServerTimesOutAndDeadServerFailsAtOnce) {
    LoopbackServer server;
    server.put("a.bin", bytes_of("x"));
    server.set_mode("a.bin", "slow 30");
    // After 1500 ms without a byte, on_progress aborts the request. The 10 s bound leaves room for
    // the spacing between progress calls.
    Client client({.connect_timeout = 1000ms, .read_timeout = 1500ms});

    auto start = std::chrono::steady_clock::now();
    auto slow = client.get(server.base_url() + "/a.bin");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind, HttpError::Kind::Transport);
    EXPECT_NE(slow.error().text.find("no data for 1500 ms"), std::string::npos)
        << slow.error().text;
    EXPECT_LT(took, 10s);

    const std::string url = server.base_url() + "/a.bin";
    // After kill, the request must fail as a transport error rather than hang.
    server.kill();
    start = std::chrono::steady_clock::now();
    auto dead = client.get(url);
    ASSERT_FALSE(dead.has_value());
    EXPECT_EQ(dead.error().kind, HttpError::Kind::Transport);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A byte a second never stalls the reply, yet the request ends at its deadline.
TEST(HttpClient, DrippingServerEndsAtTheDeadline) {
    LoopbackServer server;
    server.put("a.bin", {});
    server.set_mode("a.bin", "drip 100000");
    // Each dripped byte restarts the 1500 ms stall clock, so only the 3000 ms total limit can end
    // the request.
    Client client({.read_timeout = 1500ms, .total_timeout = 3000ms});
    const auto start = std::chrono::steady_clock::now();
    auto r = client.get(server.base_url() + "/a.bin");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport);
    EXPECT_NE(r.error().text.find("no complete reply within 3000 ms"), std::string::npos)
        << r.error().text;
    EXPECT_LT(took, 8s);
}

// A streamed body arrives in pieces with the reply's status; the sink may stop it.
TEST(HttpClient, StreamedBodyGoesToTheSink) {
    LoopbackServer server;
    server.put("big.bin", {});
    server.set_mode("big.bin", "big 300000");
    // With get, max_body 1000 would refuse the 300000 bytes; streaming skips that check.
    Client client({.max_body = 1000});
    std::size_t got = 0;
    long status = 0;
    auto r = client.get_streamed(server.base_url() + "/big.bin", {},
                                 [&](const Response& head, std::span<const std::uint8_t> piece) {
                                     status = head.status;
                                     got += piece.size();
                                     return true;
                                 });
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(got, 300'000u);
    // The sink sees the final status even though on_header reset it, because on_body fetches the
    // status before the first piece.
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(r->body.empty());

    got = 0;
    auto stopped = client.get_streamed(server.base_url() + "/big.bin", {},
                                       [&](const Response&, std::span<const std::uint8_t> piece) {
                                           got += piece.size();
                                           // Returning false once 100000 bytes have been counted
                                           // aborts the transfer, which is reported as
                                           // Kind::Stopped.
                                           return got < 100'000;
                                       });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, HttpError::Kind::Stopped);
    EXPECT_LT(got, 300'000u);
}

TEST(HttpClient, ReusesConnectionsAcrossRequestsAndThreads) {
    LoopbackServer server;
    server.put("a.bin", bytes_of("abc"));
    Client client;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.get(server.base_url() + "/a.bin").has_value());
    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    // The test treats the third log field as identifying the connection, so equal fields mean the
    // three sequential requests shared one connection.
    EXPECT_EQ(field(log[0], 2), field(log[1], 2));
    EXPECT_EQ(field(log[1], 2), field(log[2], 2));

    std::vector<std::thread> threads;
    std::atomic<int> good = 0;
    // Six threads of five requests each share the client's idle handles, and all 30 requests must
    // get the full body.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto r = client.get(server.base_url() + "/a.bin");
                if (r && r->body == bytes_of("abc")) ++good;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 30);
}

TEST(HttpClient, RefusesServersOutsideTheBuiltInRoots) {
    // A self-signed certificate chains to none of the built-in roots, so the TLS handshake fails
    // and the message names the certificate problem.
    LoopbackServer server(LoopbackServer::Tls::SelfSigned);
    server.put("a.bin", bytes_of("secret"));
    Client client;
    auto r = client.get(server.base_url() + "/a.bin");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport);
    EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
}

TEST(HttpClient, BuiltInRootCertificatesArePem) {
    const auto roots = root_certificates();
    // A bundle of public roots runs well above 100000 bytes. This check and the PEM markers catch
    // an empty or wrongly embedded bundle.
    EXPECT_GT(roots.size(), 100'000u);
    EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_NE(roots.rfind("-----END CERTIFICATE-----"), std::string_view::npos);
}

}  // namespace
}  // namespace platform::net
