#include "platform/codecs/zstd.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/try.hpp"

namespace platform::zstd {
namespace {

struct DctxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

constexpr std::size_t FIRST_CHUNK = 64 * 1024;
// A context that grew past this (a frame with a large window) is released after its call instead
// of being kept for the thread's next file: a cell needs about its own size, which stays well
// below this.
constexpr std::size_t KEEP_CONTEXT_BYTES = std::size_t{3} << 20;

using Dctx = std::unique_ptr<ZSTD_DCtx, DctxFree>;

// One context per thread, reused: the cell loader decompresses many files in a row.
Dctx& thread_context() {
    thread_local Dctx dctx;
    return dctx;
}

ZSTD_DCtx* acquire_context() {
    Dctx& d = thread_context();
    if (!d) {
        d.reset(ZSTD_createDCtx());
        if (d && ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, MAX_WINDOW_LOG)))
            d.reset();
    }
    if (d) ZSTD_DCtx_reset(d.get(), ZSTD_reset_session_only);
    return d.get();
}

// Ends every call, whatever its outcome: a context that a large window made grow is not kept.
struct ContextTrim {
    ~ContextTrim() {
        Dctx& d = thread_context();
        if (d && ZSTD_sizeof_DCtx(d.get()) > KEEP_CONTEXT_BYTES) d.reset();
    }
};

std::string zstd_error(std::size_t code) {
    if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge) {
        return platform::format("zstd: a frame asks for a window larger than {} MiB",
                                (std::size_t{1} << MAX_WINDOW_LOG) >> 20);
    }
    return platform::format("zstd: {}", ZSTD_getErrorName(code));
}

// Skippable frames carry 0x184D2A50 to 0x184D2A5F, little-endian.
bool has_skippable_magic(std::span<const std::uint8_t> data) {
    return data.size() >= 4 && (data[0] & 0xF0) == 0x50 && data[1] == 0x2A && data[2] == 0x4D &&
           data[3] == 0x18;
}

// The library still reads the frame formats of its early versions, whose headers may reserve a
// large window before any limit applies: only current and skippable frames pass.
[[nodiscard]] std::expected<void, std::string> check_frame_start(
    std::span<const std::uint8_t> rest) {
    if (has_frame_magic(rest) || has_skippable_magic(rest)) return {};
    return std::unexpected(rest.size() < 4 ? "zstd: truncated frame" : "zstd: not a zstd frame");
}

}  // namespace

bool has_frame_magic(std::span<const std::uint8_t> data) {
    return data.size() >= 4 && data[0] == 0x28 && data[1] == 0xB5 && data[2] == 0x2F &&
           data[3] == 0xFD;
}

// The output grows by doubling with the bytes actually produced, and never past the cap. Once the
// cap is reached, one more step into a small scratch buffer tells whether the data wants more.
std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> data,
                                                                 std::size_t max_output) {
    if (data.empty()) return std::unexpected("zstd: empty input");
    ZSTD_DCtx* dctx = acquire_context();
    if (dctx == nullptr) return std::unexpected("zstd: out of memory");
    const ContextTrim trim;

    std::vector<std::uint8_t> out;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::size_t produced = 0;
    std::size_t last = 1;  // non-zero while a frame is unfinished
    bool frame_start = true;
    while (in.pos < in.size || last != 0) {
        if (frame_start) TRY(check_frame_start(data.subspan(in.pos)));
        if (produced == out.size() && out.size() < max_output)
            out.resize(std::min(max_output, std::max(FIRST_CHUNK, out.size() * 2)));
        std::array<std::uint8_t, 64> scratch;
        const bool full = produced == out.size();
        ZSTD_outBuffer ob = full ? ZSTD_outBuffer{scratch.data(), scratch.size(), 0}
                                 : ZSTD_outBuffer{out.data() + produced, out.size() - produced, 0};
        const std::size_t before_in = in.pos;
        last = ZSTD_decompressStream(dctx, &ob, &in);
        if (ZSTD_isError(last)) return std::unexpected(zstd_error(last));
        // The stream stops at the end of each frame, so the next call starts the next one.
        frame_start = last == 0;
        if (full && ob.pos > 0)
            return std::unexpected(platform::format(
                "zstd: decompressed size exceeds the limit of {} bytes", max_output));
        if (!full) produced += ob.pos;
        // No progress with room to write and no input left means the data ends inside a frame.
        if (ob.pos == 0 && in.pos == before_in && in.pos == in.size && last != 0)
            return std::unexpected("zstd: truncated frame");
    }
    out.resize(produced);
    return out;
}

struct Decompressor::State {
    Dctx dctx;
    std::span<const std::uint8_t> data;
    ZSTD_inBuffer in{};
    std::size_t last = 1;  // non-zero while a frame is unfinished
    bool frame_start = true;
    std::optional<std::string> failed;
};

Decompressor::Decompressor(std::span<const std::uint8_t> data, std::size_t max_output)
    : state_(std::make_unique<State>()), max_output_(max_output) {
    State& s = *state_;
    s.data = data;
    s.in = {data.data(), data.size(), 0};
    s.dctx.reset(ZSTD_createDCtx());
    if (!s.dctx) {
        s.failed = "zstd: out of memory";
    } else if (ZSTD_isError(
                   ZSTD_DCtx_setParameter(s.dctx.get(), ZSTD_d_windowLogMax, MAX_WINDOW_LOG))) {
        s.failed = "zstd: cannot limit the window";
    } else if (data.empty()) {
        s.failed = "zstd: empty input";
    }
}

Decompressor::~Decompressor() = default;

std::expected<std::size_t, std::string> Decompressor::read(std::span<std::uint8_t> out) {
    State& s = *state_;
    std::size_t got = 0;
    auto fail = [&](std::string why) {
        s.failed = why;
        return std::unexpected(std::move(why));
    };
    while (!s.failed && got < out.size() && (s.in.pos < s.in.size || s.last != 0)) {
        if (s.frame_start) {
            if (auto ok = check_frame_start(s.data.subspan(s.in.pos)); !ok) return fail(ok.error());
        }
        // Past the cap, a small scratch buffer tells whether the data wants more.
        std::array<std::uint8_t, 64> scratch;
        const std::size_t room = std::min(out.size() - got, max_output_ - produced_);
        const bool full = room == 0;
        ZSTD_outBuffer ob = full ? ZSTD_outBuffer{scratch.data(), scratch.size(), 0}
                                 : ZSTD_outBuffer{out.data() + got, room, 0};
        const std::size_t before_in = s.in.pos;
        s.last = ZSTD_decompressStream(s.dctx.get(), &ob, &s.in);
        if (ZSTD_isError(s.last)) return fail(zstd_error(s.last));
        s.frame_start = s.last == 0;
        if (full && ob.pos > 0)
            return fail(platform::format("zstd: decompressed size exceeds the limit of {} bytes",
                                         max_output_));
        if (!full) {
            got += ob.pos;
            produced_ += ob.pos;
        }
        if (ob.pos == 0 && s.in.pos == before_in && s.in.pos == s.in.size && s.last != 0)
            return fail("zstd: truncated frame");
    }
    if (s.failed) return std::unexpected(*s.failed);
    return got;
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, int level) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(n)) {
        // Only an allocation failure inside zstd gets here; there is nothing sensible to return.
        platform::fatal(platform::format("zstd: compression failed: {}", ZSTD_getErrorName(n)));
    }
    out.resize(n);
    return out;
}

}  // namespace platform::zstd
