/*
 * Builds and reads the stored forms of columns: text columns joined by line feeds, and
 * per-triangle index planes that move between memory and disk order, with a byte or 16-bit width
 * chosen by list size. Readers give nullopt or an empty plane for malformed values.
 */
#include "tarnic-tiles/detail/columns.hpp"

#include <algorithm>

#include "platform/core/check.hpp"
#include "tarnic-tiles/cell.hpp"
#include "tarnic-tiles/lib.hpp"

namespace tarnic_tiles::detail {

namespace tensor = wqz::types::tensor;

// The counter puts a line feed only before entries after the first. Replacement starts at the
// appended entry, so earlier separators survive: add("a") then add("b\nc") gives "a\nb c".
void TextColumn::add(std::string_view entry) {
    if (entries++ > 0) text += '\n';
    const std::size_t start = text.size();
    text += entry;
    std::replace_if(
        text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
        [](char c) { return c == '\n' || c == '\r'; }, ' ');
}

const std::string* text_value(const wqz::WqzType* v) {
    if (v == nullptr || (v->kind != wqz::Kind::x && v->kind != wqz::Kind::a)) return nullptr;
    return v->text_if();
}

std::optional<std::vector<std::string>> text_entries(const wqz::WqzType* v) {
    const std::string* text = text_value(v);
    if (text == nullptr) return std::nullopt;
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        // Each line feed closes one entry; whatever follows the last one is added after the loop.
        const std::size_t end = text->find('\n', start);
        if (end == std::string::npos) break;
        entries.emplace_back(*text, start, end - start);
        start = end + 1;
    }
    entries.emplace_back(*text, start);
    return entries;
}

wqz::WqzType index_plane_value(const std::vector<std::uint16_t>& plane, std::size_t list_size) {
    platform::check(plane.size() == PLANE_SAMPLES, "index plane must have 131072 entries");
    const auto disk = mem_to_disk(plane);
    const std::vector<std::uint64_t> shape{2, PLANE_SAMPLES / 2};
    // Numbers run from 0 to list_size, so below 256 entries each fits a byte, provided the plane
    // was checked against the list.
    if (list_size < 256) {
        std::vector<std::uint8_t> bytes(disk.size());
        std::ranges::transform(disk, bytes.begin(),
                               [](std::uint16_t n) { return static_cast<std::uint8_t>(n); });
        return wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>::make(shape, std::move(bytes)));
    }
    return wqz::WqzType::tensor(tensor::Tensor<std::uint16_t>::make(shape, disk));
}

std::vector<std::uint16_t> index_plane(const wqz::WqzType* v) {
    if (v == nullptr) return {};
    auto numbers = raw_u16(*v);
    if (!numbers || numbers->size() != PLANE_SAMPLES) return {};
    return disk_to_mem(*numbers);
}

bool indexes_within(const std::vector<std::uint16_t>& numbers, std::size_t list_size) {
    // 0 means none and numbers count from 1, hence <= rather than <. An empty plane passes.
    return std::ranges::all_of(numbers, [&](std::uint16_t n) { return n <= list_size; });
}

}  // namespace tarnic_tiles::detail
