/*
 * Tests the tiered store against a loopback HTTP server reached through HttpStore. The cache is
 * either an in-memory one or a FaultyCache that fails reads or writes on demand and logs its
 * writes. Each test seeds the cache or the server, reads through the store, and calls wait_checks
 * so that background revalidation has finished. It then checks the cached bytes, the stored tag,
 * take_changed and the If-None-Match values the server received. The server's request log shows
 * how many requests each path sends and with which tag.
 */
#include "tarnic-engine/residency/tiered_store.hpp"

#include <gtest/gtest.h>

#include "platform/net/testing/loopback_server.hpp"
#include "tarnic-engine/residency/http_store.hpp"
#include "tarnic-engine/residency/memory_cache.hpp"

namespace tarnic_engine::residency {
namespace {

using platform::net::testing::LoopbackServer;

// The one key most tests use; each test builds its own server and cache, so nothing carries over
// between tests.
const CellKey KEY{0b0111'01'10, 3};

CellBytes bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// The If-None-Match values of the requests for one cell ("-" when none was sent).
std::vector<std::string> tags_sent(const LoopbackServer& server, const CellKey& key) {
    std::vector<std::string> tags;
    // Request lines are matched on the cell path followed by the query and a space, and what lies
    // after that prefix up to the line's last space is taken as the tag.
    const std::string path = "/" + key.path() + "?e=7 ";
    for (const auto& line : server.requests()) {
        if (!line.starts_with(path)) continue;
        auto rest = line.substr(path.size());
        tags.push_back(rest.substr(0, rest.rfind(' ')));
    }
    return tags;
}

// Gives empty bytes for a miss or a read error, so a comparison fails plainly instead of
// dereferencing nothing.
CellBytes cached(MemoryCache& cache, const CellKey& key) {
    auto r = cache.get(key);
    return r && *r ? **r : CellBytes{};
}

// Members are built in declaration order: the server first, so base_url is ready for HttpStore,
// and the store last.
struct Tiered {
    LoopbackServer server;
    std::shared_ptr<MemoryCache> cache = std::make_shared<MemoryCache>();
    std::shared_ptr<HttpStore> http = std::make_shared<HttpStore>(server.base_url());
    TieredStore store{cache, http};
};

// A miss fetches once with no tag ("-"). The fetch marks the key seen, so the two later hits queue
// no revalidation and the log still holds a single request after wait_checks.
TEST(TieredStore, MissIsFetchedAndKeptWithItsTagAndNotRevalidated) {
    Tiered t;
    t.server.put(KEY.path(), bytes_of("v1"), "\"a\"");
    for (int i = 0; i < 3; ++i) {
        auto r = t.store.get(KEY);
        ASSERT_TRUE(r && *r) << (r ? "absent" : r.error());
        EXPECT_EQ(**r, bytes_of("v1"));
    }
    EXPECT_EQ(cached(*t.cache, KEY), bytes_of("v1"));
    EXPECT_EQ(t.cache->tag(KEY), "\"a\"");
    t.store.wait_checks();
    EXPECT_EQ(tags_sent(t.server, KEY), std::vector<std::string>{"-"});
}

TEST(TieredStore, FirstCacheHitIsRevalidatedOnceWithTheStoredTag) {
    struct Case {
        const char* what;
        const char* server_bytes;
        const char* server_tag;
        const char* want_bytes;
        const char* want_tag;
        bool changed;
    };
    // The same cached "old" under W/"t1" meets three answers. An unchanged tag changes nothing.
    // Equal bytes under a new tag update only the tag and report no change. New bytes replace
    // bytes and tag and report the key once.
    const Case cases[] = {
        {"not modified", "old", "W/\"t1\"", "old", "W/\"t1\"", false},
        {"same bytes, new tag", "old", "\"t2\"", "old", "\"t2\"", false},
        {"new bytes", "new", "\"t3\"", "new", "\"t3\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tiered t;
        ASSERT_TRUE(t.cache->put(KEY, bytes_of("old")));
        t.cache->set_tag(KEY, "W/\"t1\"");
        t.server.put(KEY.path(), bytes_of(c.server_bytes), c.server_tag);

        for (int i = 0; i < 3; ++i) {
            auto r = t.store.get(KEY);
            ASSERT_TRUE(r && *r);
            EXPECT_EQ(**r, bytes_of("old"));  // answered from the cache at once
        }
        t.store.wait_checks();
        // Exactly one request, carrying the stored tag, for three reads.
        EXPECT_EQ(tags_sent(t.server, KEY), std::vector<std::string>{"W/\"t1\""});
        EXPECT_EQ(t.cache->tag(KEY), c.want_tag);
        EXPECT_EQ(cached(*t.cache, KEY), bytes_of(c.want_bytes));
        EXPECT_EQ(t.store.take_changed(),
                  c.changed ? std::vector<CellKey>{KEY} : std::vector<CellKey>{});
        // take_changed hands each key out once, so a second call is empty.
        EXPECT_TRUE(t.store.take_changed().empty());
    }
}

// Three reads of a missing cell send one request; forget_absent lets the fourth ask again and find
// the cell that appeared meanwhile.
TEST(TieredStore, AbsentCellsAreNotAskedAgainUntilForgotten) {
    Tiered t;
    for (int i = 0; i < 3; ++i) {
        auto r = t.store.get(KEY);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->has_value());
    }
    EXPECT_EQ(tags_sent(t.server, KEY).size(), 1u);

    t.store.forget_absent();
    t.server.put(KEY.path(), bytes_of("now here"));
    auto r = t.store.get(KEY);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, bytes_of("now here"));
    EXPECT_EQ(tags_sent(t.server, KEY).size(), 2u);
}

TEST(TieredStore, FailuresAreErrorsAndNothingIsKept) {
    Tiered t;
    t.server.put(KEY.path(), CellBytes(60, 3));
    t.server.set_mode(KEY.path(), "short 40");
    auto r = t.store.get(KEY);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "short body: 60 of 100 bytes");
    // The failed fetch stored nothing in the cache.
    EXPECT_EQ(t.cache->size(), 0u);

    // A failure is not an absence: the next read asks again.
    t.server.set_mode(KEY.path(), "");
    auto again = t.store.get(KEY);
    ASSERT_TRUE(again && *again);
    // Two requests, the failed one and the retry, since a failure is not recorded as an absence.
    EXPECT_EQ(tags_sent(t.server, KEY).size(), 2u);
}

// refresh revalidates on the caller's thread, so the new bytes, the new tag and the change are
// visible without wait_checks.
TEST(TieredStore, RefreshRevalidatesNowAndReportsTheChange) {
    Tiered t;
    ASSERT_TRUE(t.cache->put(KEY, bytes_of("old")));
    t.cache->set_tag(KEY, "\"t1\"");
    t.server.put(KEY.path(), bytes_of("new"), "\"t2\"");

    auto r = t.store.refresh(KEY);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, bytes_of("new"));
    EXPECT_EQ(t.cache->tag(KEY), "\"t2\"");
    EXPECT_EQ(t.store.take_changed(), std::vector<CellKey>{KEY});
    // refresh marked it seen: a later read does not queue it again.
    ASSERT_TRUE(t.store.get(KEY).has_value());
    t.store.wait_checks();
    // Only refresh's conditional request, with the old tag t1, reached the server; the later get
    // found the key already seen.
    EXPECT_EQ(tags_sent(t.server, KEY), std::vector<std::string>{"\"t1\""});

    // A refresh of a known-absent cell asks the source again.
    const CellKey other{1, 1};
    // The get records other as absent; refresh clears that record before fetching, so the bytes
    // put on the server afterwards are found.
    EXPECT_FALSE(t.store.get(other)->has_value());
    t.server.put(other.path(), bytes_of("late"));
    auto late = t.store.refresh(other);
    ASSERT_TRUE(late && *late);
    EXPECT_EQ(**late, bytes_of("late"));
}

// A cache that fails on demand and records the order of its writes.
struct FaultyCache final : CellCache {
    MemoryCache inner;
    bool fail_get = false;
    bool fail_put = false;
    // put and set_tag append "put" or "tag" before any failure, so the log shows the order
    // check_copy wrote in, a failed put included.
    std::vector<std::string> writes;

    CellRead get(const CellKey& k) override {
        if (fail_get) return std::unexpected(std::string("disk on fire"));
        return inner.get(k);
    }
    [[nodiscard]] std::expected<void, std::string> put(const CellKey& k,
                                                       std::span<const std::uint8_t> b) override {
        writes.push_back("put");
        if (fail_put) return std::unexpected(std::string("full"));
        return inner.put(k, b);
    }
    std::optional<std::string> tag(const CellKey& k) override { return inner.tag(k); }
    void set_tag(const CellKey& k, std::string_view t) override {
        writes.push_back("tag");
        inner.set_tag(k, t);
    }
};

// The cache read error reaches stderr in the exact form get prints, and the read is still answered
// from the source.
TEST(TieredStore, CacheReadErrorIsPrintedAndFallsBackToTheSource) {
    LoopbackServer server;
    server.put(KEY.path(), bytes_of("remote"));
    auto cache = std::make_shared<FaultyCache>();
    cache->fail_get = true;
    TieredStore store(cache, std::make_shared<HttpStore>(server.base_url()));
    ::testing::internal::CaptureStderr();
    auto r = store.get(KEY);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, bytes_of("remote"));
    EXPECT_EQ(err, "vault read " + KEY.path() + " failed: disk on fire\n");
}

// With put failing, check_copy stops after the bytes: the log holds only "put" and the old tag
// stays. Once put works, bytes and then tag are written and the new bytes returned.
TEST(CheckCopy, StoresBytesBeforeTagAndNoTagWhenTheBytesWereLost) {
    LoopbackServer server;
    server.put(KEY.path(), bytes_of("new"), "\"t2\"");
    HttpStore remote(server.base_url());
    FaultyCache cache;
    ASSERT_TRUE(cache.inner.put(KEY, bytes_of("old")));
    cache.inner.set_tag(KEY, "\"t1\"");

    cache.fail_put = true;
    EXPECT_FALSE(check_copy(cache, remote, KEY).has_value());
    EXPECT_EQ(cache.writes, std::vector<std::string>{"put"});
    EXPECT_EQ(cache.inner.tag(KEY), "\"t1\"");  // the old tag still names the old bytes

    cache.fail_put = false;
    cache.writes.clear();
    auto fresh = check_copy(cache, remote, KEY);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(*fresh, bytes_of("new"));
    EXPECT_EQ(cache.writes, (std::vector<std::string>{"put", "tag"}));
    EXPECT_EQ(cache.inner.tag(KEY), "\"t2\"");
}

// The source reports the same tag t1, so revalidation leaves the bad copy in place; only reject
// makes the store fetch a good one.
TEST(TieredStore, RejectedCopyIsFetchedAfreshNotServedAgain) {
    Tiered t;
    ASSERT_TRUE(t.cache->put(KEY, bytes_of("garbage")));
    t.cache->set_tag(KEY, "\"t1\"");
    t.server.put(KEY.path(), bytes_of("good"), "\"t1\"");  // the source still has tag t1

    auto first = t.store.get(KEY);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, bytes_of("garbage"));
    // The revalidation says "not modified", so the bad copy would stay for good.
    t.store.wait_checks();
    ASSERT_EQ(tags_sent(t.server, KEY).size(), 1u);

    t.store.reject(KEY);
    // get_local answers empty rather than giving back the rejected bytes.
    EXPECT_FALSE(t.store.get_local(KEY)->has_value());
    auto second = t.store.get(KEY);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, bytes_of("good"));
    EXPECT_EQ(cached(*t.cache, KEY), bytes_of("good"));
    // The second request carries no tag ("-"), since fetch_and_keep asks unconditionally.
    EXPECT_EQ(tags_sent(t.server, KEY), (std::vector<std::string>{"\"t1\"", "-"}));

    // Stored afresh, the copy is trusted again and read from the cache.
    auto third = t.store.get(KEY);
    ASSERT_TRUE(third && *third);
    // Still two requests: the fetch marked the key seen, so this hit is not revalidated.
    EXPECT_EQ(tags_sent(t.server, KEY).size(), 2u);
    EXPECT_EQ(t.store.get_local(KEY)->value(), bytes_of("good"));
}

// With the server gone, a cache hit is still served, a miss is an error, refresh falls back to the
// cached copy and nothing is reported as changed.
TEST(TieredStore, DeadSourceGivesErrorsButServesTheCache) {
    Tiered t;
    ASSERT_TRUE(t.cache->put(KEY, bytes_of("kept")));
    t.cache->set_tag(KEY, "\"t1\"");
    t.server.kill();
    auto hit = t.store.get(KEY);
    ASSERT_TRUE(hit && *hit);
    EXPECT_EQ(**hit, bytes_of("kept"));
    EXPECT_FALSE(t.store.get({1, 1}).has_value());
    EXPECT_EQ(t.store.refresh(KEY)->value(), bytes_of("kept"));
    EXPECT_TRUE(t.store.take_changed().empty());
}

}  // namespace
}  // namespace tarnic_engine::residency
