// Reading area files. The coverage planes make up nearly all of an unpacked area file and compress
// to almost nothing when whole cells are covered, so the file is read as a stream: sections and
// values are parsed from a window of unpacked bytes that moves forward, and a coverage field too
// large for the window is cut into planes as it goes by. Memory then follows the planes that must
// be kept whole, not the unpacked size.
#include <algorithm>
#include <utility>

#include "platform/codecs/zstd.hpp"
#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "tarnic-tiles/area.hpp"
#include "tarnic-tiles/detail/columns.hpp"
#include "wqz/decoding/helpers.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/ewe.hpp"
#include "wqz/file_format.hpp"
#include "wqz/types/debug_text.hpp"

namespace tarnic_tiles::area {
namespace {

using wqz::Kind;
using wqz::WqzType;
using Input = std::span<const std::uint8_t>;
using wqz::file_format::WqzField;
using wqz::file_format::WqzHeader;
using wqz::file_format::WqzSection;

constexpr std::size_t FIRST_WINDOW = 4096;
constexpr std::size_t READ_CHUNK = std::size_t{256} << 10;
// Headers, sections and values up to this size are parsed whole; only a coverage field may be
// larger, and it is streamed.
constexpr std::size_t MAX_HELD_BYTES = std::size_t{4} << 20;

using wqz::types::debug_text::quoted;

DecodeError unpack_error(std::string text) {
    return DecodeError{DecodeError::Kind::Unpack, std::move(text)};
}
DecodeError sections_error(std::string_view text) {
    return DecodeError{DecodeError::Kind::Sections, "area sections: " + quoted(text)};
}

// The unpacked bytes, pulled from the frame as the reader moves forward. Bytes before the
// position last asked for are dropped.
class Unpacked {
  public:
    explicit Unpacked(Input file) : z_(file, MAX_UNPACKED_BYTES) {}

    // Up to `n` bytes from position `at` (fewer only where the data ends). `at` may not lie
    // before an earlier call's.
    [[nodiscard]] std::expected<Input, DecodeError> view(std::size_t at, std::size_t n) {
        const std::size_t end = base_ + buf_.size();
        if (at >= end) {
            buf_.clear();
            base_ = end;
            TRY(discard(at - end));
            if (base_ < at) return Input{};
        } else if (at - base_ > buf_.size() / 2) {
            // Dropped once half the buffer lies behind: each byte moves a bounded number of times.
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at - base_));
            base_ = at;
        }
        const std::size_t off = at - base_;
        while (buf_.size() - off < n && !ended_) {
            const std::size_t old = buf_.size();
            const std::size_t want = std::max(READ_CHUNK, n - (old - off));
            buf_.resize(old + want);
            auto got = z_.read(std::span(buf_).subspan(old));
            if (!got) return std::unexpected(unpack_error(got.error()));
            buf_.resize(old + *got);
            if (*got < want) ended_ = true;
        }
        return Input(buf_).subspan(off, std::min(n, buf_.size() - off));
    }

    // Unpacks the rest, so that a damaged or oversized tail is still refused.
    [[nodiscard]] std::expected<void, DecodeError> drain() {
        base_ += buf_.size();
        buf_.clear();
        buf_.shrink_to_fit();
        return discard(SIZE_MAX);
    }

  private:
    // Unpacks up to `n` bytes past the buffer, which must be empty, and forgets them.
    [[nodiscard]] std::expected<void, DecodeError> discard(std::size_t n) {
        std::vector<std::uint8_t> scratch(std::min(n, READ_CHUNK));
        while (n > 0 && !ended_) {
            const std::size_t want = std::min(n, scratch.size());
            auto got = z_.read(std::span(scratch).first(want));
            if (!got) return std::unexpected(unpack_error(got.error()));
            if (*got < want) ended_ = true;
            base_ += *got;
            n -= *got;
        }
        return {};
    }

    platform::zstd::Decompressor z_;
    std::vector<std::uint8_t> buf_;
    std::size_t base_ = 0;  // the position of buf_[0]
    bool ended_ = false;
};

// A parse over a growing window: done, failed on the bytes, or past what may be held.
template <class T>
struct Parsed {
    std::optional<T> value;
    std::size_t end = 0;
    std::string error;
    bool too_large = false;
};

// Runs `parse(window, pos)` from `at`, doubling the window while the parse fails and more bytes
// could help. `complete(window, end)` says whether a success may stand: a parse that ran to the
// window's end might have stopped early.
template <class T, class Parse>
[[nodiscard]] std::expected<Parsed<T>, DecodeError> parse_growing(Unpacked& in, std::size_t at,
                                                                  Parse parse) {
    for (std::size_t n = FIRST_WINDOW;; n *= 2) {
        const Input window = TRY(in.view(at, n));
        const bool more = window.size() == n;
        std::size_t pos = 0;
        auto got = parse(window, pos);
        if (got && (!more || pos < window.size())) return Parsed<T>{std::move(*got), at + pos};
        if (!more) return Parsed<T>{std::nullopt, 0, got ? std::string("truncated") : got.error()};
        if (n >= MAX_HELD_BYTES) {
            return Parsed<T>{std::nullopt, 0, got ? std::string("too large") : got.error(), true};
        }
    }
}

std::optional<std::uint8_t> low_byte_of_unsigned(const WqzType& v) {
    if (v.kind == Kind::u) {
        if (auto s = v.size_value()) return static_cast<std::uint8_t>(*s & 0xFF);
    } else if (v.kind == Kind::u3) {
        if (auto* b = v.get_if<std::uint8_t>()) return *b;
    }
    return std::nullopt;
}

// Everything the walk over the file's fields gathers, before it becomes an Area.
struct Stored {
    std::string name;
    std::int64_t created = 0;
    std::uint8_t depth = MAX_DEPTH;
    std::vector<std::uint8_t> levels;
    std::vector<std::uint64_t> ids;
    std::vector<Coverage> planes;
    std::optional<std::int64_t> fetched;
    std::optional<std::uint64_t> bytes;
};

std::vector<Coverage> planes_of(Input bytes) {
    std::vector<Coverage> planes;
    for (std::size_t at = 0; at + PLANE_SAMPLES <= bytes.size(); at += PLANE_SAMPLES)
        planes.push_back(Coverage::of(bytes.subspan(at, PLANE_SAMPLES)));
    return planes;
}

// A later field of the right kind replaces an earlier one; one of another kind leaves it.
void take_field(Stored& s, std::string_view section, std::string_view field, WqzType& v) {
    if (section == "area") {
        if (field == "name") {
            if (auto* t = detail::text_value(&v)) s.name = *t;
        } else if (field == "created") {
            if (auto* c = detail::column<std::int64_t>(&v)) s.created = c->empty() ? 0 : c->front();
        } else if (field == "depth") {
            if (auto d = low_byte_of_unsigned(v)) s.depth = *d;
        }
    } else if (section == "shape") {
        if (field == "depth") {
            if (auto c = detail::take_column<std::uint8_t>(v)) s.levels = std::move(*c);
        } else if (field == "cell") {
            if (auto c = detail::take_column<std::uint64_t>(v)) s.ids = std::move(*c);
        } else if (field == "cov") {
            if (auto* c = detail::column<std::uint8_t>(&v)) s.planes = planes_of(*c);
        }
    } else if (section == "device") {
        if (field == "fetched") {
            if (auto* c = detail::column<std::int64_t>(&v))
                s.fetched = c->empty() ? std::nullopt : std::optional(c->front());
        } else if (field == "bytes") {
            if (auto* c = detail::column<std::uint64_t>(&v))
                s.bytes = c->empty() ? std::nullopt : std::optional(c->front());
        }
    }
}

void take_section(Stored& s, std::string_view toc_name, WqzSection& section) {
    const std::string_view name = section.name.empty() ? toc_name : section.name;
    for (auto& field : section.fields) {
        if (!field.values.empty()) take_field(s, name, field.name, field.values.front());
    }
}

[[nodiscard]] std::expected<WqzType, std::string> value_at(Input window, std::size_t& pos) {
    auto v = wqz::decoding::parse::parse(window, pos);
    if (!v) return std::unexpected(v.error().to_string());
    return std::move(*v);
}

// The coverage planes of a "cov" value too large to hold, from its first byte: a u8 tensor of
// any shape or a u8 vector. `pos` ends past the value.
[[nodiscard]] std::expected<std::vector<Coverage>, DecodeError> stream_planes(Unpacked& in,
                                                                              std::size_t& pos) {
    const Input head = TRY(in.view(pos, FIRST_WINDOW));
    std::size_t at = 0;
    auto fail = [](std::string_view why) { return std::unexpected(sections_error(why)); };
    if (at >= head.size() || head[at++] != 't') return fail("a value larger than 4 MiB");
    const bool vector_form = at < head.size() && head[at] == 'n';
    if (vector_form) ++at;
    auto count = wqz::ewe::read_uint(head, at);
    if (!count) return fail(count.error().to_string());
    if (at + 2 > head.size() || head[at] != 'u' || head[at + 1] != '3')
        return fail("a value larger than 4 MiB");
    at += 2;
    std::uint64_t total = *count;
    if (!vector_form) {
        auto shape = wqz::decoding::helpers::parse_shape(head, at, *count);
        if (!shape) return fail(shape.error().to_string());
        const auto product = wqz::types::tensor::shape_product(*shape);
        if (!product) return fail("Not enough data for u8 tensor");
        total = *product;
    }
    pos += at;
    std::vector<Coverage> planes;
    for (std::uint64_t done = 0; done < total;) {
        const std::uint64_t take = std::min<std::uint64_t>(PLANE_SAMPLES, total - done);
        const Input bytes = TRY(in.view(pos, take));
        if (bytes.size() < take) return fail("Not enough data for u8 tensor");
        if (take == PLANE_SAMPLES) planes.push_back(Coverage::of(bytes));
        pos += take;
        done += take;
    }
    return planes;
}

// A field too large to hold: only the coverage of the "shape" section may be, and its first
// value is streamed; any further values are read and dropped.
[[nodiscard]] std::expected<void, DecodeError> stream_field(Unpacked& in, std::size_t& pos,
                                                            std::string_view section, Stored& s) {
    const Input head = TRY(in.view(pos, FIRST_WINDOW));
    std::size_t at = 1;  // past '('
    auto name = value_at(head, at);
    if (!name) return std::unexpected(sections_error(name.error()));
    const auto* text = name->kind == Kind::d ? name->get_if<std::string>() : nullptr;
    if (section != "shape" || text == nullptr || *text != "cov" || at >= head.size() ||
        head[at] != ':')
        return std::unexpected(sections_error("a field larger than 4 MiB"));
    pos += at + 1;
    s.planes = TRY(stream_planes(in, pos));
    for (;;) {
        const Input next = TRY(in.view(pos, 1));
        if (next.empty()) return std::unexpected(sections_error("Expected ')' after a field"));
        if (next[0] == ')') {
            ++pos;
            return {};
        }
        if (next[0] == ',') ++pos;
        auto dropped = TRY(parse_growing<WqzType>(in, pos, value_at));
        if (!dropped.value) return std::unexpected(sections_error(dropped.error));
        pos = dropped.end;
    }
}

// A section body too large to hold, read a field at a time as WqzSection::parse would.
[[nodiscard]] std::expected<void, DecodeError> stream_section(Unpacked& in, std::size_t& pos,
                                                              std::string_view toc_name,
                                                              Stored& s) {
    ++pos;  // '['
    std::string name(toc_name);
    const Input first = TRY(in.view(pos, 1));
    if (!first.empty() && first[0] != '(') {
        // The named form: a name, a field count and a length.
        for (int k = 0; k < 3; ++k) {
            auto v = TRY(parse_growing<WqzType>(in, pos, value_at));
            if (!v.value) return std::unexpected(sections_error(v.error));
            if (k == 0) {
                auto* text = v.value->get_if<std::string>();
                if (v.value->kind != Kind::d || text == nullptr)
                    return std::unexpected(
                        sections_error("WqzSection: Expected section name (d type)"));
                if (!text->empty()) name = *text;
            }
            pos = v.end;
        }
    }
    for (;;) {
        const Input window = TRY(in.view(pos, FIRST_WINDOW));
        const auto mark =
            std::ranges::find_if(window, [](std::uint8_t b) { return b == '(' || b == ']'; });
        pos += static_cast<std::size_t>(mark - window.begin());
        if (mark == window.end()) {
            if (window.empty()) return std::unexpected(sections_error("Expected ']'"));
            continue;
        }
        if (*mark == ']') {
            ++pos;
            return {};
        }
        auto field = TRY(parse_growing<WqzField>(in, pos, WqzField::parse));
        if (field.value) {
            if (!field.value->values.empty())
                take_field(s, name, field.value->name, field.value->values.front());
            pos = field.end;
        } else if (field.too_large) {
            TRY(stream_field(in, pos, name, s));
        } else {
            return std::unexpected(sections_error(field.error));
        }
    }
}

// Every section body, in the order of the table of contents; a body may not start before the
// end of the one before it, since the stream only moves forward (and bodies may not overlap).
[[nodiscard]] std::expected<void, DecodeError> read_sections(Unpacked& in, const WqzHeader& header,
                                                             std::size_t header_end, Stored& s) {
    std::size_t pos = header_end;
    for (const auto& entry : header.fields) {
        if (entry.length == 0 && entry.count == 0) {
            if (auto ok = wqz::file_format::validate_name(entry.name); !ok)
                return std::unexpected(sections_error(ok.error()));
            continue;
        }
        const std::uint64_t q = entry.offset == 0 ? header_end : entry.offset;
        if (q < pos) {
            return std::unexpected(sections_error(platform::format(
                "section '{}' at offset {} lies before the end of the one before it", entry.name,
                q)));
        }
        pos = static_cast<std::size_t>(q);
        const Input at = TRY(in.view(pos, 1));
        if (at.empty() || at[0] != '[') {
            return std::unexpected(sections_error(platform::format(
                "TOC names section '{}' at offset {} but no body starts there", entry.name, q)));
        }
        auto section = TRY(parse_growing<WqzSection>(in, pos, WqzSection::parse));
        if (section.value) {
            take_section(s, entry.name, *section.value);
            pos = section.end;
        } else if (section.too_large) {
            TRY(stream_section(in, pos, entry.name, s));
        } else {
            return std::unexpected(sections_error(section.error));
        }
    }
    return {};
}

[[nodiscard]] std::expected<std::vector<ShapeCell>, DecodeError> shape_cells(Stored& s) {
    const std::size_t n = std::min(s.levels.size(), s.ids.size());
    auto refuse = [](std::string text) {
        return std::unexpected(DecodeError{DecodeError::Kind::Shape, std::move(text)});
    };
    if (s.planes.size() < n)
        return refuse(
            platform::format("area shape: {} coverage planes for {} cells", s.planes.size(), n));
    std::vector<ShapeCell> cells;
    cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t level = s.levels[i];
        const std::uint64_t raw = s.ids[i];
        // Every later step places the cell on the grid; a key outside it is refused here.
        if (level > MAX_LEVEL)
            return refuse(platform::format("area shape: cell {} has level {}", i, level));
        if ((raw >> 60) >= tarnic_coord::DIAMOND_COUNT)
            return refuse(platform::format("area shape: cell {} lies in diamond {}", i, raw >> 60));
        cells.push_back({{raw >> (60 - 2 * level), level}, std::move(s.planes[i])});
    }
    return cells;
}

}  // namespace

std::expected<Area, DecodeError> Area::decode(std::span<const std::uint8_t> file) {
    Unpacked in(file);
    auto header = TRY(
        parse_growing<wqz::file_format::DecodedHeader>(in, 0, [](Input window, std::size_t& pos) {
            auto h = WqzHeader::decode(window);
            if (h) pos = h->header_end;
            return h;
        }));
    if (!header.value) {
        return std::unexpected(
            DecodeError{DecodeError::Kind::Header, "area header: " + quoted(header.error)});
    }
    Stored s;
    TRY(read_sections(in, header.value->header, header.value->header_end, s));
    TRY(in.drain());
    auto cells = TRY(shape_cells(s));
    Area a;
    a.name = std::move(s.name);
    a.created = s.created;
    a.depth = std::clamp(s.depth, MIN_DEPTH, MAX_DEPTH);
    a.cells = std::move(cells);
    if (s.fetched && s.bytes) a.download = Download{*s.fetched, *s.bytes};
    return a;
}

}  // namespace tarnic_tiles::area
