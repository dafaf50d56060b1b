/*
 * Reads cells over HTTP and keeps copies of the latest bodies, within a byte budget, for
 * get_local. fetch and check build the same URL and map the reply status to absent, not modified
 * or an error text. They accept a 2xx body only when whole_body finds it complete, and each
 * accepted body then goes through remember. remember, get_local and reject share the recent list,
 * its key index and the byte total under recent_mutex_, and keep them in step: each list node has
 * one index entry and its size counted in recent_held_.
 */
#include "tarnic-engine/residency/http_store.hpp"

#include <charconv>

#include "platform/core/format.hpp"

namespace tarnic_engine::residency {
namespace {

constexpr int ENDPOINT_VERSION = 7;

// "Content-Length" as an optional "+" and decimal digits; anything else is no length at all.
std::optional<std::uint64_t> declared_length(const platform::net::Response& r) {
    // A missing header gives no length, and so does any text that is not wholly digits after one
    // optional "+". "+12" is 12, while "12 ", "-3", "+" and a value past 2^64-1 all give nullopt;
    // the last fails because from_chars reports it out of range.
    auto text = r.header("Content-Length");
    if (!text) return std::nullopt;
    std::string_view s = *text;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// The body of a successful reply, or why it cannot be used.
[[nodiscard]] std::expected<CellBytes, std::string> whole_body(platform::net::Response& r) {
    // The declared length is compared first, so a reply that both stops early and states its
    // length reports the short body, not the closed connection. Without Content-Length, only
    // body_cut can reject it.
    const auto declared = declared_length(r);
    if (declared && r.body.size() != *declared)
        return std::unexpected(
            platform::format("short body: {} of {} bytes", r.body.size(), *declared));
    if (r.body_cut)
        return std::unexpected(
            platform::format("connection closed after {} body bytes", r.body.size()));
    return std::move(r.body);
}

std::string status_text(const std::string& url, long status) {
    return platform::format("{}: status code {}", url, status);
}

}  // namespace

HttpStore::HttpStore(std::string_view base, HttpStoreOptions options)
    : recent_cap_(options.recent_bytes), client_(options.client) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    base_ = std::string(base);
}

std::string HttpStore::url(const CellKey& key) const {
    return platform::format("{}/{}?e={}", base_, key.path(), ENDPOINT_VERSION);
}

CellRead HttpStore::fetch(const CellKey& key) {
    const std::string u = url(key);
    auto r = client_.get(u);
    if (!r) return std::unexpected(std::move(r.error().text));
    // 404 means the cell does not exist: a success holding an empty optional.
    if (r->status == 404) return std::nullopt;
    // Any other status outside 2xx, 3xx included, becomes an error naming the URL and the code.
    if (r->status < 200 || r->status >= 300) return std::unexpected(status_text(u, r->status));
    auto body = whole_body(*r);
    if (!body) return std::unexpected(std::move(body.error()));
    // remember stores its own copy before the bytes move to the caller.
    remember(key, *body);
    return std::move(*body);
}

Checked HttpStore::check(const CellKey& key, std::optional<std::string_view> tag) {
    const std::string u = url(key);
    std::vector<platform::net::Header> headers;
    if (tag) headers.push_back({"If-None-Match", std::string(*tag)});
    auto r = client_.get(u, headers);
    if (!r) return {.kind = Checked::Kind::Failed, .error = std::move(r.error().text)};
    if (r->status == 304) return {.kind = Checked::Kind::NotModified};
    if (r->status == 404) return {.kind = Checked::Kind::Absent};
    if (r->status < 200 || r->status >= 300)
        return {.kind = Checked::Kind::Failed, .error = status_text(u, r->status)};
    std::optional<std::string> etag;
    if (auto e = r->header("ETag")) etag = std::string(*e);
    auto body = whole_body(*r);
    if (!body) return {.kind = Checked::Kind::Failed, .error = std::move(body.error())};
    remember(key, *body);
    return {.kind = Checked::Kind::Fresh, .bytes = std::move(*body), .tag = std::move(etag)};
}

CellRead HttpStore::get_local(const CellKey& key) {
    std::lock_guard lock(recent_mutex_);
    auto it = recent_index_.find(key);
    if (it == recent_index_.end()) return std::nullopt;
    // A hit moves to the front without copying nodes, so cells read recently are evicted last; the
    // caller gets a copy of the kept bytes.
    recent_.splice(recent_.begin(), recent_, it->second);
    return it->second->second;
}

void HttpStore::reject(const CellKey& key) {
    std::lock_guard lock(recent_mutex_);
    auto it = recent_index_.find(key);
    if (it == recent_index_.end()) return;
    recent_held_ -= it->second->second.size();
    recent_.erase(it->second);
    recent_index_.erase(it);
}

void HttpStore::remember(const CellKey& key, const CellBytes& bytes) {
    // With the default 16 MiB budget, no cell over 4 MiB is kept, though fetch and check still
    // return it. With a budget of 100 the limit is 25, so 20-byte cells are kept.
    if (bytes.size() > recent_cap_ / 4) return;  // one big cell must not push out all others
    std::lock_guard lock(recent_mutex_);
    // A key fetched again replaces its old copy, so its size is never counted twice.
    if (auto it = recent_index_.find(key); it != recent_index_.end()) {
        recent_held_ -= it->second->second.size();
        recent_.erase(it->second);
        recent_index_.erase(it);
    }
    recent_.emplace_front(key, bytes);
    recent_index_[key] = recent_.begin();
    recent_held_ += bytes.size();
    // Evicts from the back until the total fits. With a budget of 100 and ten 20-byte cells, the
    // first five leave and the last five stay at exactly 100 bytes.
    while (recent_held_ > recent_cap_) {
        auto& last = recent_.back();
        recent_held_ -= last.second.size();
        recent_index_.erase(last.first);
        recent_.pop_back();
    }
}

}  // namespace tarnic_engine::residency
