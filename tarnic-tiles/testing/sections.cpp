/*
 * Round-trips sections through the wqz builder and header decoder so that tests see a section as a
 * reader parses it from a file. read_sections and file_with report any error as a non-fatal test
 * failure and then return an empty value, so the caller keeps running. reread chains the two, and
 * fields_after_file maps its result. read_damaged_sections repeats the same decode steps on
 * corrupted copies.
 */
#include "tarnic-tiles/testing/sections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "wqz/wqz_builder.hpp"

namespace tarnic_tiles::testing {

std::vector<wqz::file_format::WqzSection> read_sections(const wqz::Bytes& file) {
    auto header = wqz::file_format::WqzHeader::decode(file);
    EXPECT_TRUE(header) << header.error();
    if (!header) return {};
    auto sections = header->header.sections(file, header->header_end);
    EXPECT_TRUE(sections) << sections.error();
    return sections ? std::move(*sections) : std::vector<wqz::file_format::WqzSection>{};
}

wqz::Bytes file_with(const wqz::file_format::WqzSection& section) {
    auto file = wqz::wqz_builder::WqzBuilder::create().add_section_direct(section).build();
    EXPECT_TRUE(file) << file.error();
    return file ? std::move(*file) : wqz::Bytes{};
}

wqz::file_format::WqzSection reread(const wqz::file_format::WqzSection& section) {
    auto sections = read_sections(file_with(section));
    EXPECT_EQ(sections.size(), 1u);
    // An empty read yields a default section, after the size check has already failed the test.
    return sections.empty() ? wqz::file_format::WqzSection{} : std::move(sections.front());
}
FieldMap fields_after_file(const wqz::file_format::WqzSection& section) {
    return field_map(reread(section));
}

int read_damaged_sections(const wqz::Bytes& file, std::uint32_t seed,
                          const std::function<bool(const FieldMap&)>& read) {
    std::mt19937 rng(seed);
    int taken = 0;
    // The loop also ends early once the running test has any failure, including one raised inside
    // read.
    for (int round = 0; round < 200 && !::testing::Test::HasFailure(); ++round) {
        auto bytes = file;
        const std::size_t span =
            round % 2 ? bytes.size() : std::min<std::size_t>(bytes.size(), 600);
        // Even rounds damage at most the first 600 bytes and odd rounds the whole file; round 5,
        // for example, writes 2 random bytes anywhere.
        for (int k = 0; k < 1 + round % 4; ++k)
            bytes[rng() % span] = static_cast<std::uint8_t>(rng());
        auto header = wqz::file_format::WqzHeader::decode(bytes);
        if (!header) continue;
        auto sections = header->header.sections(bytes, header->header_end);
        if (!sections || sections->empty()) continue;
        // The bool from read adds 1 or 0.
        taken += read(field_map(std::move(sections->front())));
    }
    return taken;
}

}  // namespace tarnic_tiles::testing
