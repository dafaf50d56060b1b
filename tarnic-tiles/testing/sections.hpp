#pragma once
// Test helpers: a section written into a whole wqz file and read back, as a cell reader sees it.
// Header-only: the component glob makes every non-test .cpp a library source.
#include <gtest/gtest.h>

#include "tarnic-tiles/field_map.hpp"
#include "wqz/file_format.hpp"
#include "wqz/wqz_builder.hpp"

namespace tarnic_tiles::testing {

// The file's sections as the reader parses them; a failure fails the calling test.
inline std::vector<wqz::file_format::WqzSection> read_sections(const wqz::Bytes& file) {
    auto header = wqz::file_format::WqzHeader::decode(file);
    EXPECT_TRUE(header) << header.error();
    if (!header) return {};
    auto sections = header->header.sections(file, header->header_end);
    EXPECT_TRUE(sections) << sections.error();
    return sections ? std::move(*sections) : std::vector<wqz::file_format::WqzSection>{};
}

inline wqz::Bytes file_with(const wqz::file_format::WqzSection& section) {
    auto file = wqz::wqz_builder::WqzBuilder::create().add_section_direct(section).build();
    EXPECT_TRUE(file) << file.error();
    return file ? std::move(*file) : wqz::Bytes{};
}

// The section after a trip through a file, and its fields as the cell reader gathers them.
inline wqz::file_format::WqzSection reread(const wqz::file_format::WqzSection& section) {
    auto sections = read_sections(file_with(section));
    EXPECT_EQ(sections.size(), 1u);
    return sections.empty() ? wqz::file_format::WqzSection{} : std::move(sections.front());
}
inline FieldMap fields_after_file(const wqz::file_format::WqzSection& section) {
    return field_map(reread(section));
}

}  // namespace tarnic_tiles::testing
