/*
 * Loads fonts from memory into FreeType and HarfBuzz handles, chooses a face for each character
 * and rasterizes glyphs. FontDatabase::add_font parses the bytes into a face, taking its family,
 * weight and vertical metrics. FontSystem owns a database plus common and forbidden lists fetched
 * once from its Fallback. pick_font tries the requested family, then the per-script list, then the
 * common list, then every face, caching family lookups by name and weight. glyph_image renders
 * through render() and memoizes each key's result, failures included, while render_transformed
 * renders with a matrix and keeps nothing.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/core/format.hpp"
#include "platform/text/detail/face.hpp"
#include "platform/text/text.hpp"

namespace platform::text {
namespace {

// Folds only ASCII letters, and lengths must match first: "Sans" equals "sans", while non-ASCII
// bytes must be identical.
bool same_family(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

FT_Fixed fixed(float v) {
    // Converts to 16.16 fixed point: 1.5 becomes 98304 and -1 becomes -65536.
    return static_cast<FT_Fixed>(std::lround(v * 65536.0f));
}

// FreeType's bitmap into a glyph image; colour bitmaps (premultiplied BGRA) become straight RGBA.
std::optional<GlyphImage> take_bitmap(FT_GlyphSlot slot) {
    const FT_Bitmap& bm = slot->bitmap;
    GlyphImage image;
    image.left = slot->bitmap_left;
    image.top = slot->bitmap_top;
    image.width = bm.width;
    image.height = bm.rows;
    const std::size_t pixels = std::size_t{bm.width} * bm.rows;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        image.data.resize(pixels);
        for (unsigned row = 0; row < bm.rows; ++row) {
            // The pitch may be larger than the width because of padding, so each row is copied
            // from its own offset into a tightly packed buffer.
            std::memcpy(image.data.data() + std::size_t{row} * bm.width,
                        bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch, bm.width);
        }
        return image;
    }
    if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
        image.content = GlyphImage::Content::Color;
        image.data.resize(pixels * 4);
        for (unsigned row = 0; row < bm.rows; ++row) {
            const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
            for (unsigned col = 0; col < bm.width; ++col) {
                // FreeType stores colour pixels in the byte order blue, green, red, alpha.
                const unsigned b = src[col * 4], g = src[col * 4 + 1], r = src[col * 4 + 2];
                const unsigned a = src[col * 4 + 3];
                // Straight colour, so a later inversion does not darken antialiased edges.
                const auto straight = [a](unsigned v) {
                    // Un-premultiplies with rounding and clamps at 255: with a=128 and v=64,
                    // (16320+64)/128 gives 128; a fully transparent pixel becomes 0.
                    return static_cast<std::uint8_t>(
                        a == 0 ? 0 : std::min(255u, (v * 255 + a / 2) / a));
                };
                std::uint8_t* out = image.data.data() + (std::size_t{row} * bm.width + col) * 4;
                out[0] = straight(r);
                out[1] = straight(g);
                out[2] = straight(b);
                out[3] = static_cast<std::uint8_t>(a);
            }
        }
        return image;
    }
    // Any other pixel mode yields no image.
    return std::nullopt;
}

std::optional<GlyphImage> render(FT_Face face, const CacheKey& key, FT_Matrix* matrix) {
    // The `!(x > 0)` form also rejects NaN, so zero, negative, infinite, NaN and oversized sizes
    // never reach FreeType.
    if (!(key.font_size > 0) || !std::isfinite(key.font_size) || key.font_size > 4096) {
        return std::nullopt;
    }
    // Converts to 26.6 fixed point at 72 dpi, where points equal pixels: 12.5 becomes 800.
    const auto size = static_cast<FT_F26Dot6>(std::lround(key.font_size * 64.0f));
    if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) {
        // Fixed-size (bitmap) faces only offer their strikes.
        if (face->num_fixed_sizes <= 0 || FT_Select_Size(face, 0) != 0) return std::nullopt;
    }
    // The low two bits of flags choose a horizontal shift of 0, 16, 32 or 48 in 26.6 units, which
    // is 0, ¼, ½ or ¾ of a pixel.
    FT_Vector delta{static_cast<FT_Pos>(key.flags & 3) * 16, 0};
    FT_Set_Transform(face, matrix, &delta);
    const FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_COLOR | FT_LOAD_RENDER;
    const FT_Error error = FT_Load_Glyph(face, key.glyph, flags);
    // The transform is cleared at once, so the face is left without one for any other user.
    FT_Set_Transform(face, nullptr, nullptr);
    if (error != 0) return std::nullopt;
    return take_bitmap(face->glyph);
}

}  // namespace

// ---- database ----

FontDatabase::Impl::Impl() {
    // On failure library stays null, and add_font then returns an error instead of using it.
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
}

FontDatabase::Impl::~Impl() {
    // Faces go before the library, since FT_Done_FreeType also frees its faces and a later
    // FT_Done_Face would touch freed memory.
    for (Face& f : faces) {
        hb_font_destroy(f.hb);
        FT_Done_Face(f.ft);
    }
    if (library != nullptr) FT_Done_FreeType(library);
}

std::vector<FontId> FontDatabase::Impl::family_faces(std::string_view family,
                                                     std::uint16_t weight) const {
    // "sans-serif", in any letter case, is redirected to the configured sans_serif family.
    const std::string_view want = same_family(family, "sans-serif") ? sans_serif : family;
    std::vector<FontId> out;
    for (FontId id = 0; id < faces.size(); ++id) {
        if (same_family(faces[id].info.family, want)) out.push_back(id);
    }
    // A stable sort on weight distance keeps insertion order for ties: for weight 500, faces of
    // 400 and 600 stay in the order they were added.
    std::ranges::stable_sort(out, {}, [&](FontId id) {
        return std::abs(static_cast<int>(faces[id].info.weight) - static_cast<int>(weight));
    });
    return out;
}

FontDatabase::FontDatabase() : impl_(std::make_unique<Impl>()) {}
FontDatabase::FontDatabase(FontDatabase&&) noexcept = default;
FontDatabase& FontDatabase::operator=(FontDatabase&&) noexcept = default;
FontDatabase::~FontDatabase() = default;

std::expected<FontId, std::string> FontDatabase::add_font(std::span<const std::uint8_t> bytes,
                                                          std::string_view family) {
    if (impl_->library == nullptr) return std::unexpected("font library failed to start");
    FT_Face ft = nullptr;
    // FreeType reads the caller's bytes in place, so that buffer must outlive the database.
    if (FT_New_Memory_Face(impl_->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                           &ft) != 0) {
        return std::unexpected(platform::format("not a font file ({} bytes)", bytes.size()));
    }
    Impl::Face face;
    face.ft = ft;
    // A given family overrides the file's own name; a file without a name gets an empty family.
    face.info.family =
        family.empty() ? std::string(ft->family_name ? ft->family_name : "") : std::string(family);
    // The weight comes from the OS/2 table when there is one; otherwise the bold flag means 700,
    // and anything else keeps FaceInfo's default.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2))) {
        face.info.weight = os2->usWeightClass;
    } else if ((ft->style_flags & FT_STYLE_FLAG_BOLD) != 0) {
        face.info.weight = 700;
    }
    face.units_per_em = ft->units_per_EM > 0 ? static_cast<float>(ft->units_per_EM) : 1000.0f;
    // Ascent and descent are fractions of the em, with descent made positive: a descender of -200
    // at 1000 units gives 0.2.
    face.info.ascent = static_cast<float>(ft->ascender) / face.units_per_em;
    face.info.descent = -static_cast<float>(ft->descender) / face.units_per_em;
    // The read-only blob also points into the caller's bytes without copying them.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    face.hb = hb_font_create(hb_face);
    // HarfBuzz reference counting keeps the face and blob alive through the font, so dropping
    // these local references is fine.
    hb_face_destroy(hb_face);
    hb_blob_destroy(blob);
    const int upem = static_cast<int>(face.units_per_em);
    // A scale equal to units per em makes HarfBuzz report positions in font units.
    hb_font_set_scale(face.hb, upem, upem);
    hb_ot_font_set_funcs(face.hb);
    impl_->faces.push_back(std::move(face));
    // An id is an index into faces, and faces are only appended, so ids stay valid.
    return static_cast<FontId>(impl_->faces.size() - 1);
}

void FontDatabase::set_sans_serif_family(std::string family) {
    impl_->sans_serif = std::move(family);
}

std::size_t FontDatabase::size() const {
    return impl_->faces.size();
}

const FaceInfo& FontDatabase::face(FontId id) const {
    // at() throws std::out_of_range for an id the database does not have.
    return impl_->faces.at(id).info;
}

// ---- font system ----

std::size_t CacheKeyHash::operator()(const CacheKey& k) const noexcept {
    std::uint32_t size_bits = 0;
    // The float's exact bit pattern is hashed, so any two sizes with different bits hash
    // separately.
    std::memcpy(&size_bits, &k.font_size, sizeof size_bits);
    // The font goes in the high 32 bits above the glyph; size bits and flags then form a second
    // word, mixed in with a constant and shifted copies of h.
    std::size_t h = std::hash<std::uint64_t>{}((std::uint64_t{k.font} << 32) | k.glyph);
    h ^= std::hash<std::uint64_t>{}((std::uint64_t{size_bits} << 8) | k.flags) +
         0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

const std::vector<std::string>& FontSystem::Impl::script_fallback(std::string_view script) {
    auto it = script_lists.find(std::string(script));
    if (it == script_lists.end()) {
        // The Fallback is asked once per script, and its answer is kept even when empty.
        it = script_lists.emplace(std::string(script), fallback->script_fallback(script)).first;
    }
    return it->second;
}

bool FontSystem::Impl::forbidden_family(std::string_view family) const {
    return std::ranges::any_of(forbidden,
                               [&](const std::string& f) { return same_family(f, family); });
}

const std::vector<FontId>& FontSystem::Impl::family(std::string_view name, std::uint16_t weight) {
    std::string key(name);
    // The key is the name as given, a NUL and the weight, as in "Noto\0400"; names that differ
    // only in case get separate entries with the same faces.
    key += '\0';
    key += std::to_string(weight);
    auto it = family_cache.find(key);
    if (it == family_cache.end()) {
        it = family_cache.emplace(std::move(key), faces().family_faces(name, weight)).first;
    }
    // References into unordered_map survive later insertions, so callers such as pick_font may
    // hold this result while calling family() again.
    return it->second;
}

FontId FontSystem::Impl::pick_font(char32_t c, const Attrs& attrs, std::string_view script) {
    FontDatabase::Impl& db_impl = faces();
    const std::vector<FontId>& requested = family(attrs.family, attrs.weight);
    for (FontId id : requested) {
        if (db_impl.has_glyph(id, c)) return id;
    }
    const auto try_list = [&](const std::vector<std::string>& families) -> std::optional<FontId> {
        for (const std::string& family : families) {
            // Forbidden families are skipped only in the fallback lists; the requested family is
            // used even if it is forbidden.
            if (forbidden_family(family)) continue;
            for (FontId id : this->family(family, attrs.weight)) {
                if (db_impl.has_glyph(id, c)) return id;
            }
        }
        return std::nullopt;
    };
    if (auto id = try_list(script_fallback(script))) return *id;
    if (auto id = try_list(common)) return *id;
    // Last resort: any face that has the character, nearest weight first.
    std::vector<FontId> all(db_impl.faces.size());
    for (FontId id = 0; id < all.size(); ++id)
        all[id] = id;
    std::ranges::stable_sort(all, {}, [&](FontId id) {
        return std::abs(static_cast<int>(db_impl.faces[id].info.weight) - attrs.weight);
    });
    for (FontId id : all) {
        if (!forbidden_family(db_impl.faces[id].info.family) && db_impl.has_glyph(id, c)) return id;
    }
    // When no face has the character, the choice is the requested family's nearest weight, then
    // sans-serif's, then id 0 even for an empty database; glyph_image's range check covers that
    // case.
    if (!requested.empty()) return requested.front();
    const std::vector<FontId>& sans = family("sans-serif", attrs.weight);
    return sans.empty() ? 0 : sans.front();
}

FontSystem::FontSystem(std::string locale, FontDatabase db, std::unique_ptr<Fallback> fallback)
    : impl_(std::make_unique<Impl>()) {
    impl_->db = std::move(db);
    impl_->locale = std::move(locale);
    // A length of -1 makes HarfBuzz read the locale up to its terminating NUL.
    impl_->language = hb_language_from_string(impl_->locale.c_str(), -1);
    impl_->fallback = std::move(fallback);
    // Without a Fallback, common and forbidden stay empty.
    if (impl_->fallback) {
        impl_->common = impl_->fallback->common_fallback();
        impl_->forbidden = impl_->fallback->forbidden_fallback();
    }
}

FontSystem::FontSystem(FontSystem&&) noexcept = default;
FontSystem& FontSystem::operator=(FontSystem&&) noexcept = default;
FontSystem::~FontSystem() = default;

const FontDatabase& FontSystem::db() const {
    return impl_->db;
}
const std::string& FontSystem::locale() const {
    return impl_->locale;
}
FontSystem::Impl& FontSystem::impl() {
    return *impl_;
}

const GlyphImage* FontSystem::glyph_image(const CacheKey& key) {
    auto it = impl_->glyph_cache.find(key);
    if (it == impl_->glyph_cache.end()) {
        std::optional<GlyphImage> image;
        // An out-of-range font id caches an empty result without rendering.
        if (key.font < impl_->db.size()) {
            image = render(impl_->faces().faces[key.font].ft, key, nullptr);
        }
        // Failures are cached too, so a glyph that cannot render is not tried again; the returned
        // pointer stays valid across later insertions into the map.
        it = impl_->glyph_cache.emplace(key, std::move(image)).first;
    }
    return it->second ? &*it->second : nullptr;
}

std::optional<GlyphImage> FontSystem::render_transformed(const CacheKey& key, const Matrix2& m) {
    if (key.font >= impl_->db.size()) return std::nullopt;
    // Infinite or NaN matrix entries would give meaningless fixed-point values, so they yield no
    // image.
    if (!std::isfinite(m.xx) || !std::isfinite(m.xy) || !std::isfinite(m.yx) ||
        !std::isfinite(m.yy)) {
        return std::nullopt;
    }
    // FreeType's y axis points up: conjugate the canvas matrix by a vertical flip.
    FT_Matrix ft{fixed(m.xx), fixed(-m.xy), fixed(-m.yx), fixed(m.yy)};
    // Transformed renders are not cached: each call rasterizes again.
    return render(impl_->faces().faces[key.font].ft, key, &ft);
}

}  // namespace platform::text
