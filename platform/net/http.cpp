/*
 * Runs blocking GET requests through libcurl easy handles that one Client shares among threads.
 * Client::Impl keeps a mutex-guarded stack of idle handles, each configured once by fresh. perform
 * borrows a handle, points its callbacks at a per-request Transfer, runs the request and hands the
 * handle back. on_header, on_body and on_progress fill the Transfer or abort the request, and
 * perform turns their flags and libcurl's result code into a Response or an HttpError.
 */
#include "platform/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"

// These symbols bound the PEM bundle built into the program, and root_certificates uses the
// distance between them as its length.
extern "C" const char tarnic_root_certificates[];
extern "C" const char tarnic_root_certificates_end[];

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

// Idle connections beyond this many handles are closed rather than kept.
constexpr std::size_t MAX_IDLE_HANDLES = 16;
constexpr long MAX_REDIRECTS = 5;

// curl_global_init must run once before any handle exists and is not thread-safe, so call_once
// guards it when clients are built on several threads at once.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            platform::fatal("libcurl: global initialisation failed");
    });
}

// Folds case for ASCII letters only. ranges::equal also compares lengths, so "ETag" matches "etag"
// but not "etags".
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What one request collects while libcurl runs it.
struct Transfer {
    Response response;
    // Non-null only for get_streamed. Then the body goes to the sink and max_body is not checked.
    const BodySink* sink = nullptr;
    CURL* handle = nullptr;
    // This flag and the three at the end tell perform why libcurl aborted, since libcurl itself
    // reports only a generic write or callback error.
    bool stopped = false;
    std::size_t max_body = 0;
    std::chrono::milliseconds read_timeout{};
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point last_progress = Clock::now();
    // -1 never equals a real count, so the first progress call always counts as progress and
    // starts the stall clock.
    curl_off_t last_bytes = -1;
    bool too_large = false;
    bool stalled = false;
    bool overdue = false;
};

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->sink != nullptr) {
        // on_header resets status to 0 at each reply, so the status is fetched here before the
        // first piece, and the sink sees the final reply's status.
        if (t->response.status == 0)
            curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response.status);
        if ((*t->sink)(t->response, {reinterpret_cast<const std::uint8_t*>(data), n})) return n;
        t->stopped = true;
        return 0;
    }
    auto& body = t->response.body;
    // body.size() never exceeds max_body, so the subtraction cannot wrap. With a cap of 100000 and
    // 99990 bytes stored, a 16-byte piece is refused while a 10-byte piece fits exactly.
    if (n > t->max_body - body.size()) {
        t->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    body.insert(body.end(), data, data + n);
    return n;
}

std::size_t on_header(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new reply begins (after a redirect or an interim reply): only the last one counts.
        t->response.headers.clear();
        t->response.status = 0;
        return n;
    }
    const auto colon = line.find(':');
    // Lines without a colon, such as the blank line that ends the headers, are skipped.
    if (colon == std::string_view::npos) return n;
    // Names and values are trimmed and kept in arrival order. Repeated names are all kept, and
    // Response::header returns the first.
    t->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return n;
}

// libcurl has a connect time-out and an overall one; the time-out between two received bytes and
// the request's deadline are kept here, from the progress calls it makes at least once a second.
int on_progress(void* user, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (now > t->deadline) {
        t->overdue = true;
        return 1;
    }
    // The header count is added so that headers arriving before any body byte still count as
    // progress.
    const curl_off_t bytes = dl_now + ul_now + static_cast<curl_off_t>(t->response.headers.size());
    if (bytes != t->last_bytes) {
        t->last_bytes = bytes;
        t->last_progress = now;
        return 0;
    }
    // Returning nonzero makes libcurl abort the transfer, and the stalled flag lets perform report
    // it as a read time-out rather than a generic abort.
    if (now - t->last_progress > t->read_timeout) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (same_name(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::string_view root_certificates() {
    return {tarnic_root_certificates,
            static_cast<std::size_t>(tarnic_root_certificates_end - tarnic_root_certificates)};
}

struct Client::Impl {
    ClientOptions options;
    std::mutex mutex;
    std::vector<CURL*> idle;  // each handle keeps its own open connections

    explicit Impl(ClientOptions o) : options(o) {}
    ~Impl() {
        for (CURL* h : idle)
            curl_easy_cleanup(h);
    }

    // Handles are reused last in, first out. The lock covers only the vector, so creating a new
    // handle in fresh does not block other threads.
    CURL* take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        return fresh();
    }

    // At most MAX_IDLE_HANDLES handles stay idle. A surplus handle is cleaned up outside the lock,
    // which closes its connections.
    void give_back(CURL* h) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < MAX_IDLE_HANDLES) {
                idle.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    // Options set here stay on the handle for every request it serves; perform sets only the
    // per-request ones.
    CURL* fresh() const {
        CURL* h = curl_easy_init();
        if (h == nullptr) platform::fatal("libcurl: cannot create a transfer handle");
        const auto roots = root_certificates();
        curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
        // NOSIGNAL keeps libcurl from using signals for time-outs, which use from many threads
        // requires.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
        // Clearing the file and directory paths leaves the built-in bundle as the only source of
        // root certificates.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        // Progress calls, and with them the time limits in on_progress, happen only when
        // NOPROGRESS is off.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        return h;
    }
};

Client::Client(ClientOptions options) {
    init_once();
    impl_ = std::make_unique<Impl>(options);
}

Client::~Client() = default;

const ClientOptions& Client::options() const {
    return impl_->options;
}

std::expected<Response, HttpError> Client::get(std::string_view url,
                                               const std::vector<Header>& headers) const {
    return perform(url, headers, nullptr);
}

std::expected<Response, HttpError> Client::get_streamed(std::string_view url,
                                                        const std::vector<Header>& headers,
                                                        const BodySink& sink) const {
    return perform(url, headers, &sink);
}

std::expected<Response, HttpError> Client::perform(std::string_view url,
                                                   const std::vector<Header>& headers,
                                                   const BodySink* sink) const {
    std::unique_ptr<curl_slist, SlistFree> list;
    for (const auto& h : headers) {
        const std::string line = platform::format("{}: {}", h.name, h.value);
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return std::unexpected(HttpError{{}, "out of memory"});
        (void)list.release();
        list.reset(grown);
    }

    Transfer t;
    t.max_body = impl_->options.max_body;
    t.read_timeout = impl_->options.read_timeout;
    t.deadline = Clock::now() + impl_->options.total_timeout;
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* h = impl_->take();
    t.sink = sink;
    t.handle = h;
    const std::string url_text(url);
    curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
    // The method is set back to GET on each use, because the handle may come from an earlier
    // request.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode rc = curl_easy_perform(h);
    // This is the final reply's status after redirects, and it replaces whatever on_body fetched
    // earlier.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    impl_->give_back(h);

    t.response.status = status;
    // Any HTTP status, 404 and 503 included, counts as a reply and not as an error.
    if (rc == CURLE_OK) return std::move(t.response);
    // CURLE_PARTIAL_FILE means fewer body bytes arrived than the reply announced. The reply is
    // still returned with what arrived.
    if (rc == CURLE_PARTIAL_FILE) {
        t.response.body_cut = true;
        return std::move(t.response);
    }
    // These flags are checked before the libcurl text, because each one explains the generic write
    // or abort code that libcurl returns.
    if (t.stopped) {
        return std::unexpected(
            HttpError{HttpError::Kind::Stopped, platform::format("{}: transfer stopped", url)});
    }
    if (t.too_large) {
        return std::unexpected(HttpError{
            HttpError::Kind::BodyTooLarge,
            platform::format("{}: body larger than {} bytes", url, impl_->options.max_body)});
    }
    if (t.overdue) {
        return std::unexpected(HttpError{HttpError::Kind::Transport,
                                         platform::format("{}: no complete reply within {} ms", url,
                                                          impl_->options.total_timeout.count())});
    }
    if (t.stalled) {
        return std::unexpected(HttpError{
            HttpError::Kind::Transport,
            platform::format("{}: no data for {} ms", url, impl_->options.read_timeout.count())});
    }
    const std::string_view why = error_text[0] != '\0' ? std::string_view(error_text)
                                                       : std::string_view(curl_easy_strerror(rc));
    return std::unexpected(
        HttpError{HttpError::Kind::Transport, platform::format("{}: {}", url, why)});
}

}  // namespace platform::net
