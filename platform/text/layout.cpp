/*
 * Lays out UTF-8 text as lines of positioned glyphs, using libunibreak for break opportunities,
 * FriBidi for embedding levels, HarfBuzz for scripts and shaping, and the font system for font
 * choice. set_rich_text joins the spans into text_ and records each code point's byte offset and
 * span. It then splits the text into paragraphs at hard breaks. Each paragraph is cut into runs of
 * one font, level and script, and Shaper shapes each run into Glyph records in logical order. wrap
 * splits the glyphs into lines, and each line is stopped at the height limit, reordered by
 * visual_order and given pen positions. Glyph byte ranges index text_, so it must not change while
 * lines_ is in use.
 */
#include <fribidi.h>
#include <hb.h>
#include <linebreak.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/core/unicode.hpp"
#include "platform/text/detail/face.hpp"
#include "platform/text/text.hpp"

namespace platform::text {
namespace {

// Number of UTF-8 bytes that encode c, so that each decoded code point can be given its byte
// offset in text_; for example U+05D0 takes 2 bytes and U+1F600 takes 4.
std::size_t utf8_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Tab or a Unicode space separator (category Zs); wrap lets such glyphs hang past the line end and
// drops them when it closes a line.
bool is_whitespace(char32_t c) {
    return c == '\t' || hb_unicode_general_category(hb_unicode_funcs_get_default(), c) ==
                            HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR;
}

// LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR each end a paragraph; the break
// character itself is never shaped.
bool is_hard_break(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Characters that belong with the one before them whatever font covers them.
bool joins_previous(char32_t c, hb_script_t script) {
    // Inherited-script marks, ZERO WIDTH JOINER and the variation selectors stay in the previous
    // character's font so they land in the same shaping run as their base.
    return script == HB_SCRIPT_INHERITED || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

std::string script_tag(hb_script_t script) {
    // hb_tag_to_string writes four characters with no terminator, so the zeroed fifth byte ends
    // the string, giving an ISO 15924 tag such as "Latn" for pick_font.
    char tag[5] = {};
    hb_tag_to_string(hb_script_to_iso15924_tag(script), tag);
    return tag;
}

// One character of the text with what layout needs of it.
struct Char {
    char32_t c;
    // Offset of this code point's first byte in text_, which counts across all spans.
    std::size_t byte;
    // Index into the spans passed to set_rich_text, used to find this character's Attrs.
    std::size_t attr;
};

struct Glyph {
    LayoutGlyph g;
    bool space = false;         // whitespace: hangs at the end of a wrapped line
    bool break_before = false;  // a soft line break may come before it
    bool cluster_start = true;
};

// Holds what every shaping call of one layout shares; text refers to the buffer's text_, so glyph
// byte offsets index that string.
struct Shaper {
    FontSystem::Impl& fonts;
    const std::string& text;
    float font_size;

    // Shapes chars [a, b) of a paragraph [p0, p1) in one font and direction; glyphs in logical
    // order are appended.
    void shape(std::span<const Char> chars, std::size_t p0, std::size_t p1, std::size_t a,
               std::size_t b, FontId font, hb_script_t script, bool rtl,
               std::vector<Glyph>& out) const {
        const FontDatabase::Impl::Face& face = fonts.faces().faces[font];
        const std::size_t para_byte = chars[p0].byte;
        const std::size_t para_end = p1 < chars.size() ? chars[p1].byte : text.size();
        const std::size_t run_byte = chars[a].byte;
        const std::size_t run_end = b < chars.size() ? chars[b].byte : text.size();
        hb_buffer_t* buf = hb_buffer_create();
        // The whole paragraph goes in as context, with only the run's bytes as the item to shape,
        // so that HarfBuzz sees the neighbouring characters at run edges; cluster values come back
        // relative to para_byte.
        hb_buffer_add_utf8(buf, text.data() + para_byte, static_cast<int>(para_end - para_byte),
                           static_cast<unsigned>(run_byte - para_byte),
                           static_cast<int>(run_end - run_byte));
        hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, script);
        hb_buffer_set_language(buf, fonts.language);
        hb_shape(face.hb, buf, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        // Converts font units to pixels; for example with font_size 10 and 2048 units per em, an
        // advance of 1229 becomes about 6.0.
        const float scale = font_size / face.units_per_em;
        const std::size_t first = out.size();
        for (unsigned i = 0; i < count; ++i) {
            Glyph g;
            g.g.font = font;
            g.g.glyph = info[i].codepoint;
            g.g.font_size = font_size;
            g.g.w = static_cast<float>(pos[i].x_advance) * scale;
            g.g.x_offset = static_cast<float>(pos[i].x_offset) * scale;
            // Negated because HarfBuzz offsets grow upwards while LayoutGlyph's y_offset grows
            // downwards.
            g.g.y_offset = -static_cast<float>(pos[i].y_offset) * scale;
            g.g.start = para_byte + info[i].cluster;
            out.push_back(g);
        }
        hb_buffer_destroy(buf);
        // HarfBuzz returns right-to-left glyphs in visual order; reversing gives logical order,
        // which the cluster loops here, the glyph-to-character mapping in set_rich_text and wrap
        // all rely on.
        if (rtl) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        for (std::size_t i = first; i < out.size(); ++i) {
            // A glyph opens a cluster when its start byte differs from the previous glyph's;
            // glyphs of one cluster share a start.
            out[i].cluster_start = i == first || out[i].g.start != out[i - 1].g.start;
        }
        // A cluster ends where the next one starts.
        std::size_t end = run_end;
        // Walking backwards, every glyph of a cluster gets the next cluster's start as its end;
        // for example, starts 0, 0, 3 with run_end 5 give ends 3, 3, 5.
        for (std::size_t i = out.size(); i-- > first;) {
            out[i].g.end = end;
            if (out[i].cluster_start) end = out[i].g.start;
        }
    }
};

// Reorders one line's glyphs from logical to visual order by their embedding levels.
void visual_order(std::vector<LayoutGlyph>& glyphs) {
    // Applies the Unicode bidi rule L2: from the highest level down to the lowest odd level, each
    // maximal stretch at that level or above is reversed.
    if (glyphs.empty()) return;
    std::uint8_t highest = 0;
    // 255 stays as a sentinel when no glyph has an odd level; the loop below then does not run
    // unless a glyph has level 255.
    std::uint8_t lowest_odd = 255;
    for (const LayoutGlyph& g : glyphs) {
        highest = std::max(highest, g.level);
        if (g.level % 2 == 1) lowest_odd = std::min(lowest_odd, g.level);
    }
    // For example, levels 0 2 2 1 give a reversal of the two level-2 glyphs at level 2, then of
    // the last three glyphs at level 1.
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
        for (std::size_t i = 0; i < glyphs.size();) {
            if (glyphs[i].level < level) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < glyphs.size() && glyphs[j].level >= level)
                ++j;
            std::reverse(glyphs.begin() + static_cast<std::ptrdiff_t>(i),
                         glyphs.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }
}

// Greedy wrap of a paragraph's glyphs at `width`: whole words where they fit, single clusters
// where one word alone is wider. Returns the [start, end) glyph ranges of the lines.
std::vector<std::pair<std::size_t, std::size_t>> wrap(const std::vector<Glyph>& glyphs,
                                                      std::optional<float> width) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    // Without a width, or for an empty paragraph, there is one line, possibly empty, so every
    // paragraph yields at least one line.
    if (!width || glyphs.empty()) {
        lines.emplace_back(0, glyphs.size());
        return lines;
    }
    const float limit = *width;
    std::size_t line_start = 0;
    float line_w = 0;
    // Ends the current line before glyph at; trailing space glyphs are left out of the range but
    // still skipped, so the next line starts with the following word.
    const auto close_at = [&](std::size_t at) {
        std::size_t end = at;
        while (end > line_start && glyphs[end - 1].space)
            --end;  // hanging spaces go
        lines.emplace_back(line_start, end);
        line_start = at;
        line_w = 0;
    };
    for (std::size_t ws = 0; ws < glyphs.size();) {
        // A word runs from ws up to the next glyph with break_before; the paragraph's first glyph
        // never has that flag, so the first word starts at 0.
        std::size_t we = ws + 1;
        while (we < glyphs.size() && !glyphs[we].break_before)
            ++we;
        float word_w = 0;
        float core_w = 0;
        for (std::size_t i = ws; i < we; ++i) {
            word_w += glyphs[i].g.w;
            // core_w is the word's width up to its last non-space glyph, so trailing spaces never
            // force a break; for example "aaa " with glyphs 6 wide each gives word_w 24 and core_w
            // 18.
            if (!glyphs[i].space) core_w = word_w;
        }
        // A word that would overflow moves to a new line unless it is the line's first word.
        if (ws > line_start && line_w + core_w > limit) close_at(ws);
        // A word whose core alone exceeds the limit is split. Each cluster whose glyphs are
        // grouped by the do-while starts a new line if it would overflow, unless it is a space or
        // already starts the line.
        if (core_w > limit) {
            // Break inside the word at cluster boundaries.
            for (std::size_t i = ws; i < we; ++i) {
                float cluster_w = 0;
                std::size_t k = i;
                do {
                    cluster_w += glyphs[k].g.w;
                    ++k;
                } while (k < we && !glyphs[k].cluster_start);
                if (i > line_start && !glyphs[i].space && line_w + cluster_w > limit) close_at(i);
                line_w += cluster_w;
                i = k - 1;
            }
        } else {
            line_w += word_w;
        }
        ws = we;
    }
    // The last line keeps whatever follows the final close, including any trailing spaces.
    lines.emplace_back(line_start, glyphs.size());
    return lines;
}

}  // namespace

LayoutGlyph::Physical LayoutGlyph::physical(float ox, float oy) const {
    // The x position is quantised to quarter pixels; for example fx 10.3 gives whole 10 and bin
    // round(1.2) = 1.
    const float fx = ox + x + x_offset;
    float whole = std::floor(fx);
    auto bin = static_cast<std::int64_t>(std::lround((fx - whole) * 4.0f));
    // A fraction of 0.875 or more rounds to bin 4, which is carried into the next whole pixel as
    // bin 0; for example 10.9 becomes x 11, bin 0.
    if (bin >= 4) {
        whole += 1.0f;
        bin = 0;
    }
    const auto clamp_i32 = [](float v) {
        // The negated comparison also catches NaN, which maps to the lower bound; the clamps keep
        // the float-to-int conversion inside the int32 range.
        if (!(v >= -2.0e9f)) return std::int32_t{-2000000000};
        if (v > 2.0e9f) return std::int32_t{2000000000};
        return static_cast<std::int32_t>(v);
    };
    // y is rounded to a whole pixel with no subpixel bin. The bin goes into the cache key so that
    // each quarter-pixel offset gets its own glyph image.
    return {clamp_i32(whole), clamp_i32(std::round(oy + y_offset)),
            CacheKey{font, glyph, font_size, static_cast<std::uint32_t>(bin)}};
}

TextBuffer::TextBuffer(Metrics metrics, std::optional<float> width, std::optional<float> height)
    : metrics_(metrics), width_(width), height_(height) {}

void TextBuffer::set_text(FontSystem& fonts, std::string_view text, const Attrs& attrs) {
    const TextSpan span{text, attrs};
    // One span covering the whole text, with its own attributes.
    set_rich_text(fonts, std::span<const TextSpan>(&span, 1));
}

void TextBuffer::set_rich_text(FontSystem& fonts, std::span<const TextSpan> spans) {
    static std::once_flag breaks_ready;
    // libunibreak needs its tables set up once before set_linebreaks_utf32; call_once does this on
    // the first layout in the process, even across threads.
    std::call_once(breaks_ready, [] { init_linebreak(); });
    // Both outputs are cleared first, so every early return below leaves an empty layout.
    lines_.clear();
    text_.clear();
    std::vector<Char> chars;
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const std::string valid = platform::unicode::lossy_utf8(spans[s].text);
        const std::optional<std::u32string> cps = platform::unicode::decode_utf8(valid);
        // Offsets start at text_'s current size and advance by each code point's encoded length
        // within the replaced string, so they index the concatenated text.
        std::size_t byte = text_.size();
        for (char32_t c : cps.value_or(std::u32string{})) {
            chars.push_back({c, byte, s});
            byte += utf8_length(c);
        }
        text_ += valid;
    }
    const float size = metrics_.font_size;
    // Nothing is laid out for empty text, a font size that is not finite and positive, a
    // non-finite line height, or an empty font database.
    if (chars.empty() || !(size > 0) || !std::isfinite(size) ||
        !std::isfinite(metrics_.line_height)) {
        return;
    }
    FontSystem::Impl& impl = fonts.impl();
    if (impl.db.size() == 0) return;

    std::vector<utf32_t> code(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i)
        code[i] = chars[i].c;
    std::vector<char> breaks(chars.size());
    // breaks[i] tells whether a line may break after character i; only the first two letters of
    // the locale (for example "en" from "en-US") are passed as the language.
    set_linebreaks_utf32(code.data(), code.size(), impl.locale.substr(0, 2).c_str(), breaks.data());

    const Shaper shaper{impl, text_, size};
    hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
    std::size_t line_index = 0;
    bool past_height = false;
    // Each pass handles the paragraph [p0, p1) that ends before the next hard break or at the
    // text's end. The loop stops once a line falls past the height limit.
    for (std::size_t p0 = 0; p0 < chars.size() && !past_height;) {
        std::size_t p1 = p0;
        while (p1 < chars.size() && !is_hard_break(chars[p1].c))
            ++p1;
        std::size_t next = p1;
        if (next < chars.size()) {
            // "\r\n" is one break.
            const bool crlf =
                chars[next].c == 0x0D && next + 1 < chars.size() && chars[next + 1].c == 0x0A;
            // next skips the break character; for example, "two\r\nthree" continues at 't' after
            // both CR and LF.
            next += crlf ? 2u : 1u;
        }
        const std::size_t n = p1 - p0;
        std::vector<Glyph> glyphs;
        bool rtl_par = false;
        if (n > 0) {
            std::vector<FriBidiChar> str(code.begin() + static_cast<std::ptrdiff_t>(p0),
                                         code.begin() + static_cast<std::ptrdiff_t>(p1));
            std::vector<FriBidiCharType> types(n);
            std::vector<FriBidiBracketType> brackets(n);
            std::vector<FriBidiLevel> levels(n);
            const auto len = static_cast<FriBidiStrIndex>(n);
            fribidi_get_bidi_types(str.data(), len, types.data());
            fribidi_get_bracket_types(str.data(), len, types.data(), brackets.data());
            // FRIBIDI_PAR_ON lets FriBidi take the direction from the first strong character; dir
            // is updated to the resolved direction, which sets the lines' rtl flag.
            FriBidiParType dir = FRIBIDI_PAR_ON;
            if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &dir,
                                                    levels.data()) == 0) {
                // If FriBidi fails, the whole paragraph is treated as left-to-right at level 0.
                std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
            }
            rtl_par = FRIBIDI_IS_RTL(dir);

            // Scripts, with common and inherited characters taking their neighbour's.
            std::vector<hb_script_t> scripts(n);
            // Common, inherited and unknown characters take the script before them; those before
            // the first real script get that script by backfill, so "1. abc" is all Latin. A
            // paragraph with no real script stays common.
            hb_script_t current = HB_SCRIPT_COMMON;
            for (std::size_t i = 0; i < n; ++i) {
                const hb_script_t s = hb_unicode_script(ufuncs, chars[p0 + i].c);
                if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN) {
                    if (current == HB_SCRIPT_COMMON) {
                        for (std::size_t k = 0; k < i; ++k)
                            scripts[k] = s;
                    }
                    current = s;
                }
                scripts[i] = current;
            }
            std::vector<FontId> font(n);
            for (std::size_t i = 0; i < n; ++i) {
                const char32_t c = chars[p0 + i].c;
                const hb_script_t raw = hb_unicode_script(ufuncs, c);
                const Attrs& attrs = spans[chars[p0 + i].attr].attrs;
                const bool same_attrs = i > 0 && chars[p0 + i - 1].attr == chars[p0 + i].attr;
                // The requested family's best face answers first in pick_font: when the previous
                // character got it and it covers this one, the answer is the same.
                const bool preferred = same_attrs && [&] {
                    const std::vector<FontId>& wanted = impl.family(attrs.family, attrs.weight);
                    return !wanted.empty() && wanted.front() == font[i - 1];
                }();
                // The previous font is kept for joining characters even when it lacks them. It is
                // also kept, within the same span, for common-script characters or when the
                // previous font is the family's first face, but only if that font has the glyph;
                // otherwise pick_font chooses from the attributes and the resolved script.
                if (i > 0 && (joins_previous(c, raw) ||
                              ((raw == HB_SCRIPT_COMMON || preferred) && same_attrs &&
                               impl.faces().has_glyph(font[i - 1], c)))) {
                    font[i] = font[i - 1];
                } else {
                    font[i] = impl.pick_font(c, attrs, script_tag(scripts[i]));
                }
            }
            // Runs are maximal stretches sharing font, level and script, and each is shaped
            // right-to-left when its level is odd.
            for (std::size_t a = 0; a < n;) {
                std::size_t b = a + 1;
                while (b < n && font[b] == font[a] && levels[b] == levels[a] &&
                       scripts[b] == scripts[a])
                    ++b;
                const std::size_t first = glyphs.size();
                shaper.shape(chars, p0, p1, p0 + a, p0 + b, font[a], scripts[a], levels[a] % 2 == 1,
                             glyphs);
                for (std::size_t i = first; i < glyphs.size(); ++i) {
                    // The character at the start of the glyph's cluster.
                    std::size_t ci = p0 + a;
                    // Finds the last character of the run that starts at or before the glyph's
                    // cluster byte, which gives the glyph its level and whitespace flag.
                    while (ci + 1 < p0 + b && chars[ci + 1].byte <= glyphs[i].g.start)
                        ++ci;
                    glyphs[i].g.level = static_cast<std::uint8_t>(levels[ci - p0]);
                    glyphs[i].space = is_whitespace(chars[ci].c);
                    // A soft break may come before a glyph only if it opens a cluster that starts
                    // exactly at a character other than the paragraph's first, and libunibreak
                    // allows a break after the preceding character.
                    glyphs[i].break_before = glyphs[i].cluster_start && ci > p0 &&
                                             chars[ci].byte == glyphs[i].g.start &&
                                             breaks[ci - 1] == LINEBREAK_ALLOWBREAK;
                }
                a = b;
            }
        }
        for (const auto& [g0, g1] : wrap(glyphs, width_)) {
            LayoutLine line;
            // Lines are stacked at fixed steps of line_height, counted across all paragraphs.
            line.top = static_cast<float>(line_index) * metrics_.line_height;
            line.height = metrics_.line_height;
            line.rtl = rtl_par;
            float ascent = 0;
            float descent = 0;
            for (std::size_t i = g0; i < g1; ++i) {
                line.glyphs.push_back(glyphs[i].g);
                const FaceInfo& info = impl.db.face(glyphs[i].g.font);
                // Ascent and descent are the largest among the faces used on the line, scaled from
                // em fractions to pixels.
                ascent = std::max(ascent, info.ascent * size);
                descent = std::max(descent, info.descent * size);
            }
            // An empty line takes its metrics from the first weight-400 sans-serif face, or from
            // face 0 when that family has none.
            if (g0 == g1) {
                const std::vector<FontId> sans = impl.faces().family_faces("sans-serif", 400);
                const FaceInfo& info = impl.db.face(sans.empty() ? 0 : sans.front());
                ascent = info.ascent * size;
                descent = info.descent * size;
            }
            // The ascent-plus-descent box is centred in the line; for example line_height 12, size
            // 10, ascent 0.8 and descent 0.2 give 8 and 2, so the baseline is top + 1 + 8 = top +
            // 9.
            line.baseline = line.top + (line.height - (ascent + descent)) / 2 + ascent;
            // The first line whose baseline lies below the height limit ends the layout, including
            // all later paragraphs.
            if (height_ && line.baseline > *height_) {
                past_height = true;
                break;
            }
            // Pen positions are assigned after reordering, so x grows from left to right in visual
            // order starting at 0.
            visual_order(line.glyphs);
            float pen = 0;
            for (LayoutGlyph& g : line.glyphs) {
                g.x = pen;
                pen += g.w;
            }
            lines_.push_back(std::move(line));
            ++line_index;
        }
        p0 = next;
        // If the text ends with a hard break, one more empty line follows; "a\n" gives two lines
        // and "\n\n" gives three. The empty line's baseline is half a line down.
        if (p0 == chars.size() && next > p1) {
            // A text ending in a hard break has an empty last line.
            LayoutLine line;
            line.top = static_cast<float>(line_index) * metrics_.line_height;
            line.height = metrics_.line_height;
            line.baseline = line.top + line.height / 2;
            if (!past_height && (!height_ || line.baseline <= *height_)) lines_.push_back(line);
        }
    }
}

}  // namespace platform::text
