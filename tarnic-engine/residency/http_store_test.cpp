/*
 * Runs HttpStore against a local loopback server that records the path and If-None-Match value of
 * each request. The tests check the URLs built, how each reply maps to a result, the get_local
 * copies and their byte budget, and the time limits on silent or dead servers.
 */
#include "tarnic-engine/residency/http_store.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/net/testing/loopback_server.hpp"

namespace tarnic_engine::residency {
namespace {

using platform::net::testing::LoopbackServer;
using namespace std::chrono_literals;

const CellKey KEY{0b1001'10, 2};

CellBytes bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// "path if-none-match" of each request the server saw.
std::vector<std::string> requests(const LoopbackServer& server) {
    auto lines = server.requests();
    for (auto& l : lines)
        l = l.substr(0, l.rfind(' '));
    return lines;
}

TEST(HttpStore, RequestsTheCellFileUnderTheBase) {
    LoopbackServer server;
    server.put(KEY.path(), bytes_of("abc"));
    // Zero, one and two trailing slashes must all give the same base() and the same request path.
    for (const std::string suffix : {"", "/", "//"}) {
        HttpStore store(server.base_url() + suffix);
        EXPECT_EQ(store.base(), server.base_url());
        auto r = store.get(KEY);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->value(), bytes_of("abc"));
    }
    const std::string want = "/" + KEY.path() + "?e=7 -";
    // Three identical requests arrive: get always goes to the server, even when a recent copy is
    // held.
    EXPECT_EQ(requests(server), std::vector<std::string>(3, want));
}

TEST(HttpStore, FetchAndCheckMapReplies) {
    LoopbackServer server;
    HttpStore store(server.base_url(),
                    {.client = {.connect_timeout = 2s, .read_timeout = 2s, .max_body = 1000}});
    const CellKey absent{1, 1}, failing{2, 1}, short_body{3, 1}, huge{4, 1};
    server.put(KEY.path(), bytes_of("v1"), "\"tag 1\"");
    server.put(failing.path(), bytes_of("x"));
    server.set_mode(failing.path(), "status 500");
    server.put(short_body.path(), CellBytes(60, 1));
    server.set_mode(short_body.path(), "short 40");
    server.put(huge.path(), {});
    server.set_mode(huge.path(), "big 5000");

    // fetch: bytes, absent, error texts.
    auto ok = store.fetch(KEY);
    // The outer result must be a success and the inner optional must hold bytes; absent below is a
    // success holding nothing.
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ(**ok, bytes_of("v1"));
    auto none = store.fetch(absent);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto err = store.fetch(failing);
    ASSERT_FALSE(err.has_value());
    EXPECT_NE(err.error().find("500"), std::string::npos) << err.error();
    auto cut = store.fetch(short_body);
    ASSERT_FALSE(cut.has_value());
    // The server sends 60 of the 100 bytes it declares, so whole_body reports the length mismatch.
    EXPECT_EQ(cut.error(), "short body: 60 of 100 bytes");
    auto big = store.fetch(huge);
    ASSERT_FALSE(big.has_value());
    EXPECT_NE(big.error().find("body larger than 1000 bytes"), std::string::npos) << big.error();

    // check: the same replies as results, the tag sent unchanged.
    using K = Checked::Kind;
    auto fresh = store.check(KEY, std::nullopt);
    EXPECT_EQ(fresh.kind, K::Fresh);
    EXPECT_EQ(fresh.bytes, bytes_of("v1"));
    EXPECT_EQ(fresh.tag, "\"tag 1\"");
    // Sending back the tag the server gave yields NotModified; a different tag yields the full
    // reply again.
    EXPECT_EQ(store.check(KEY, "\"tag 1\"").kind, K::NotModified);
    EXPECT_EQ(store.check(KEY, "\"other\"").kind, K::Fresh);
    EXPECT_EQ(store.check(absent, "\"x\"").kind, K::Absent);
    EXPECT_EQ(store.check(failing, std::nullopt).kind, K::Failed);
    auto cut_check = store.check(short_body, std::nullopt);
    EXPECT_EQ(cut_check.kind, K::Failed);
    EXPECT_EQ(cut_check.error, "short body: 60 of 100 bytes");
    // A failed check carries an error text but no bytes.
    auto untagged = store.check(failing, std::nullopt);
    EXPECT_TRUE(untagged.bytes.empty());

    auto log = requests(server);
    const std::string path = "/" + KEY.path() + "?e=7";
    // Tags must reach the server exactly as given, quotes and space included.
    EXPECT_NE(std::ranges::find(log, path + " \"tag 1\""), log.end());
    EXPECT_NE(std::ranges::find(log, path + " \"other\""), log.end());
}

TEST(HttpStore, GetLocalNeverAsksTheServer) {
    LoopbackServer server;
    server.put(KEY.path(), bytes_of("abc"));
    // With a budget of 100 bytes, 25 is the largest cell kept, and five 20-byte cells fill it.
    HttpStore store(server.base_url(), {.recent_bytes = 100});

    auto before = store.get_local(KEY);
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->has_value());
    // A miss must not fall back to the network.
    EXPECT_TRUE(server.requests().empty());

    ASSERT_TRUE(store.get(KEY).has_value());
    auto after = store.get_local(KEY);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(**after, bytes_of("abc"));
    EXPECT_EQ(server.requests().size(), 1u);

    // A copy that did not decode is not served again.
    store.reject(KEY);
    // The copy is gone outright, so get_local finds nothing instead of the old bytes.
    EXPECT_FALSE(store.get_local(KEY)->has_value());

    // Recent copies stay within their byte budget, the oldest leaving first.
    for (std::uint64_t i = 0; i < 10; ++i) {
        const CellKey k{i, 1};
        server.put(k.path(), CellBytes(20, 1));
        ASSERT_TRUE(store.get(k).has_value());
    }
    // Ten 20-byte cells in a 100-byte budget leave only keys 5 to 9; keys 0 and 4 went in fetch
    // order.
    EXPECT_FALSE(store.get_local({0, 1})->has_value());
    EXPECT_TRUE(store.get_local({9, 1})->has_value());
    EXPECT_TRUE(store.get_local({5, 1})->has_value());
    EXPECT_FALSE(store.get_local({4, 1})->has_value());
}

TEST(HttpStore, DeadOrSilentServerGivesErrorsWithinTheTimeOuts) {
    LoopbackServer server;
    server.put(KEY.path(), bytes_of("abc"));
    // The slow mode must not answer within the one-second read timeout, so both calls fail, and
    // well before 15 s.
    server.set_mode(KEY.path(), "slow 30");
    HttpStore store(server.base_url(), {.client = {.connect_timeout = 1s, .read_timeout = 1s}});

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.get(KEY).has_value());
    EXPECT_EQ(store.check(KEY, "\"t\"").kind, Checked::Kind::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);

    // After kill nothing listens, so the connection itself fails and the error text must name the
    // host address.
    server.kill();
    start = std::chrono::steady_clock::now();
    auto r = store.get(KEY);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
    EXPECT_EQ(store.check(KEY, std::nullopt).kind, Checked::Kind::Failed);
    // A refused connection must fail fast: both calls together take under 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace tarnic_engine::residency
