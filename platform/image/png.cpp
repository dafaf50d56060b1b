/*
 * Converts between 32-bit pixel words and PNG bytes through libpng's simplified png_image
 * interface. encode_png unpacks words into RGB or RGBA byte rows with to_bytes and compresses them
 * in memory, and write_png encodes the whole picture before touching the disk. read_png loads a
 * file of capped size for decode_png, which checks the header's dimensions before allocating and
 * packs the RGBA bytes back into 0xAARRGGBB words.
 */
#include "platform/image/png.hpp"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace platform::image {
namespace {

// Splits each word into bytes in PNG channel order, red first. The top byte becomes alpha only for
// Argb and is dropped for Xrgb. Example: Argb 0x80402010 gives 40 20 10 80, and Xrgb 0x00123456
// gives 12 34 56.
std::vector<std::uint8_t> to_bytes(std::span<const std::uint32_t> pixels, Layout layout) {
    const std::size_t channels = layout == Layout::Xrgb ? 3 : 4;
    std::vector<std::uint8_t> out(pixels.size() * channels);
    std::size_t o = 0;
    for (const std::uint32_t p : pixels) {
        out[o++] = static_cast<std::uint8_t>(p >> 16);
        out[o++] = static_cast<std::uint8_t>(p >> 8);
        out[o++] = static_cast<std::uint8_t>(p);
        if (channels == 4) out[o++] = static_cast<std::uint8_t>(p >> 24);
    }
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> pixels,
    Layout layout) {
    if (width == 0 || height == 0) return std::unexpected("png: empty picture");
    // Widening before multiplying keeps width times height from wrapping in 32 bits, as 65536 by
    // 65536 would.
    if (pixels.size() != static_cast<std::size_t>(width) * height)
        return std::unexpected("png: pixel count does not match the size");
    const std::vector<std::uint8_t> bytes = to_bytes(pixels, layout);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = layout == Layout::Xrgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    // The first call passes no buffer and only learns the encoded size. Row stride 0 means the
    // rows are packed back to back.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, bytes.data(), 0, nullptr))
        return std::unexpected(std::string("png: ") + img.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, bytes.data(), 0, nullptr))
        return std::unexpected(std::string("png: ") + img.message);
    // The second call stores the number of bytes it actually wrote, and the vector is cut to
    // exactly that length.
    out.resize(size);
    return out;
}

std::expected<void, std::string> write_png(const std::string& path, std::uint32_t width,
                                           std::uint32_t height,
                                           std::span<const std::uint32_t> pixels, Layout layout) {
    auto encoded = encode_png(width, height, pixels, layout);
    if (!encoded) return std::unexpected(encoded.error());
    const std::string tmp = path + ".tmp";
    {
        // The block closes the stream before the rename below, so the whole file is on disk under
        // the temporary name first.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(encoded->data()),
                static_cast<std::streamsize>(encoded->size()));
        // flush also reports any earlier write failure, because the stream's fail state stays set.
        // The partial temporary file is then removed.
        if (!f.flush()) {
            std::remove(tmp.c_str());
            return std::unexpected("png: cannot write " + path);
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return std::unexpected("png: cannot write " + path);
    }
    return {};
}

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    // Reads only the header, which fills in width and height, so the size check below runs before
    // any pixel buffer is allocated.
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return std::unexpected(std::string("png: ") + img.message);
    // At MAX_SIDE 16384 the largest buffer is 16384 × 16384 × 4 bytes, which is 1 GiB.
    // png_image_free releases the header state on this early return.
    if (img.width == 0 || img.height == 0 || img.width > MAX_SIDE || img.height > MAX_SIDE) {
        png_image_free(&img);
        return std::unexpected("png: picture size out of range");
    }
    // Asking for RGBA makes libpng convert whatever format is stored, with or without alpha, to
    // four bytes per pixel, so the repacking below needs only one case.
    img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr))
        return std::unexpected(std::string("png: ") + img.message);
    Image out{img.width, img.height, std::vector<std::uint32_t>(rgba.size() / 4)};
    for (std::size_t i = 0; i < out.argb.size(); ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        // Repacks R G B A bytes into 0xAARRGGBB, so 40 20 10 80 becomes 0x80402010, undoing
        // to_bytes for Argb.
        out.argb[i] = static_cast<std::uint32_t>(p[3]) << 24 |
                      static_cast<std::uint32_t>(p[0]) << 16 |
                      static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    }
    return out;
}

std::expected<Image, std::string> read_png(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::unexpected("png: cannot open " + path);
    // A picture of the largest accepted size compresses far below this; a longer file is not one
    // the program wrote.
    constexpr std::streamoff MAX_FILE = 1LL << 30;
    // Seeking to the end gives the file length. tellg returns -1 on failure, which the size check
    // catches.
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size < 0 || size > MAX_FILE) return std::unexpected("png: file too large: " + path);
    f.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    f.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!f) return std::unexpected("png: cannot read " + path);
    return decode_png(bytes);
}

}  // namespace platform::image
