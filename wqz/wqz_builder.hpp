#pragma once
// Writes a whole wqz file: header, table of contents, section bodies, then both hashes.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wqz/file_format.hpp"

namespace wqz::wqz_builder {

using file_format::WqzField;
using file_format::WqzSection;

// An optional value written first in a section's table-of-contents entry.
struct SectionMeta {
    std::optional<WqzType> value;
};

// A body encoded elsewhere, placed after the sections' bodies.
struct RawSection {
    std::string name;
    Bytes bytes;
    SectionMeta meta;
};

struct WqzBuilder {
    std::uint64_t version = file_format::VERSION;
    std::uint64_t backward_compat = file_format::VERSION;
    std::optional<WqzType> creation_time;
    // When given, written as the provenance hash instead of computing it.
    std::optional<std::array<std::uint8_t, 32>> provenance_hash;
    // Written right after the provenance hash (a signer key in a signed file).
    std::optional<WqzType> extra_value;
    // Its value stands where the rolling hash would; no rolling hash is computed then.
    std::optional<std::pair<WqzType, Bytes>> rolling_hash_override;
    bool write_rolling_hash = true;
    std::optional<std::array<std::uint8_t, 32>> avatar_id;
    std::vector<std::pair<WqzSection, SectionMeta>> sections;
    std::vector<RawSection> raw_sections;
    std::vector<WqzField> header_fields;

    static WqzBuilder create() { return {}; }

    // A section whose fields hold one value each, in the given order. Names are checked as by
    // WqzSection::create and add_field.
    WqzBuilder& add_section(std::string_view name,
                            std::vector<std::pair<std::string, WqzType>> fields) &;
    WqzBuilder&& add_section(std::string_view name,
                             std::vector<std::pair<std::string, WqzType>> fields) &&;
    WqzBuilder& add_section_direct(WqzSection section) &;
    WqzBuilder&& add_section_direct(WqzSection section) &&;

    // The file's bytes. The same builder always gives the same bytes.
    [[nodiscard]] std::expected<Bytes, std::string> build() const;
};

}  // namespace wqz::wqz_builder
