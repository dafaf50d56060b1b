#pragma once
// Library handles behind the text interfaces; included only by platform/text sources.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/text.hpp"

namespace platform::text {

struct FontDatabase::Impl {
    struct Face {
        FaceInfo info;
        FT_Face ft = nullptr;
        hb_font_t* hb = nullptr;
        float units_per_em = 1000;
    };
    FT_Library library = nullptr;
    std::vector<Face> faces;
    std::string sans_serif = "sans-serif";

    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Faces of a family (case-insensitive; "sans-serif" maps to the sans-serif family), best
    // weight match first.
    std::vector<FontId> family_faces(std::string_view family, std::uint16_t weight) const;
    bool has_glyph(FontId id, char32_t c) const { return FT_Get_Char_Index(faces[id].ft, c) != 0; }
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const noexcept;
};

struct FontSystem::Impl {
    FontDatabase db;
    std::string locale;
    hb_language_t language = nullptr;
    std::unique_ptr<Fallback> fallback;
    std::vector<std::string> common;
    std::vector<std::string> forbidden;
    std::unordered_map<std::string, std::vector<std::string>> script_lists;
    std::unordered_map<CacheKey, std::optional<GlyphImage>, CacheKeyHash> glyph_cache;
    // family_faces answers by family and weight, asked for every character laid out.
    std::unordered_map<std::string, std::vector<FontId>> family_cache;

    const std::vector<FontId>& family(std::string_view name, std::uint16_t weight);

    FontDatabase::Impl& faces() { return *db.impl_; }
    const std::vector<std::string>& script_fallback(std::string_view script);
    bool forbidden_family(std::string_view family) const;
    // The face for character c under the requested attributes, walking the fallback lists.
    FontId pick_font(char32_t c, const Attrs& attrs, std::string_view script);
};

}  // namespace platform::text
