#include "platform/av1/av1.hpp"

#include <dav1d/dav1d.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/core/format.hpp"

namespace platform::av1 {
namespace {

std::string failed(const char* step, int code) {
    return std::string(step) + ": " + std::to_string(code);
}

// The decoder, the packet and the picture are released on every path out.
struct Decoder {
    Dav1dContext* ctx = nullptr;
    Dav1dData data{};
    Dav1dPicture pic{};
    bool have_pic = false;

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (have_pic) dav1d_picture_unref(&pic);
        if (data.ref != nullptr) dav1d_data_unref(&data);
        if (ctx != nullptr) dav1d_close(&ctx);
    }
};

const char* layout_name(Dav1dPixelLayout layout) {
    switch (layout) {
        case DAV1D_PIXEL_LAYOUT_I400:
            return "4:0:0";
        case DAV1D_PIXEL_LAYOUT_I420:
            return "4:2:0";
        case DAV1D_PIXEL_LAYOUT_I422:
            return "4:2:2";
        case DAV1D_PIXEL_LAYOUT_I444:
            return "4:4:4";
    }
    return "unknown layout";
}

std::vector<std::uint8_t> copy_plane(const void* src, std::ptrdiff_t stride, std::size_t rows) {
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    return {bytes, bytes + static_cast<std::size_t>(stride) * rows};
}

}  // namespace

std::expected<Picture, std::string> decode_still(std::span<const std::uint8_t> bytes) {
    Decoder d;
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.frame_size_limit = MAX_PIXELS;
    // Failures come back as texts to the caller; the library's own lines would only repeat them.
    settings.logger.callback = [](void*, const char*, va_list) {};
    if (int r = dav1d_open(&d.ctx, &settings); r < 0)
        return std::unexpected(failed("dav1d_open", r));
    if (d.ctx == nullptr) return std::unexpected("dav1d_open returned a null context");

    std::uint8_t* buf = dav1d_data_create(&d.data, bytes.size());
    if (buf == nullptr) {
        if (bytes.empty()) return std::unexpected(failed("dav1d_data_create", DAV1D_ERR(EINVAL)));
        return std::unexpected("dav1d_data_create returned null");
    }
    std::memcpy(buf, bytes.data(), bytes.size());

    // Hand the packet over; "not ready" means the decoder wants its output taken first, and
    // taking it lets the decoder parse what it holds, so each round makes progress.
    while (d.data.sz > 0) {
        const int r = dav1d_send_data(d.ctx, &d.data);
        if (r == 0) continue;
        if (r != DAV1D_ERR(EAGAIN)) return std::unexpected(failed("dav1d_send_data", r));
        if (dav1d_get_picture(d.ctx, &d.pic) == 0) {
            d.have_pic = true;
            break;
        }
    }
    // The packet is the whole stream, so its end has come: the first ask may find the frame
    // still in the decoder's threads, the second drains them and waits for it. "Not ready" from
    // the draining ask is final (a packet without a frame), so no clock is needed to give up.
    for (int ask = 0; !d.have_pic; ++ask) {
        const int r = dav1d_get_picture(d.ctx, &d.pic);
        if (r == 0)
            d.have_pic = true;
        else if (r != DAV1D_ERR(EAGAIN) || ask > 0)
            return std::unexpected(failed("dav1d_get_picture", r));
    }

    const Dav1dPicture& p = d.pic;
    if (p.p.bpc != 8 || p.p.layout != DAV1D_PIXEL_LAYOUT_I420) {
        return std::unexpected(
            platform::format("unsupported picture: {}-bit {}", p.p.bpc, layout_name(p.p.layout)));
    }
    if (p.data[0] == nullptr) return std::unexpected("missing Y plane");
    if (p.data[1] == nullptr) return std::unexpected("missing U plane");
    if (p.data[2] == nullptr) return std::unexpected("missing V plane");
    if (p.p.w <= 0 || p.p.h <= 0 || p.stride[0] < p.p.w || p.stride[1] < (p.p.w + 1) / 2) {
        return std::unexpected(platform::format("bad picture size {}x{}", p.p.w, p.p.h));
    }
    Picture out;
    out.width = static_cast<std::uint32_t>(p.p.w);
    out.height = static_cast<std::uint32_t>(p.p.h);
    out.y_stride = static_cast<std::size_t>(p.stride[0]);
    out.uv_stride = static_cast<std::size_t>(p.stride[1]);
    const std::size_t chroma_rows = (out.height + 1) / 2;
    out.y = copy_plane(p.data[0], p.stride[0], out.height);
    out.u = copy_plane(p.data[1], p.stride[1], chroma_rows);
    out.v = copy_plane(p.data[2], p.stride[1], chroma_rows);
    return out;
}

}  // namespace platform::av1
