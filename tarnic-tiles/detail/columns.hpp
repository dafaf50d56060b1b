#pragma once
// Stored columns, text columns and per-triangle index planes: the pieces that the route and name
// sections (and the area file) are made of.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wqz/types/wqz_type.hpp"

namespace tarnic_tiles::detail {

// The elements of a one-dimensional column of E, stored in the tensor kind or the vector kind of
// E (a byte column reads back as a tensor, wider ones as vectors); nullptr for anything else.
template <class E>
const std::vector<E>* column(const wqz::WqzType* v) {
    if (v == nullptr) return nullptr;
    constexpr auto index = static_cast<int>(wqz::types::tensor::elem_index<E>());
    if (v->kind == static_cast<wqz::Kind>(static_cast<int>(wqz::Kind::t_u0) + index)) {
        if (auto* t = v->tensor_if<E>()) return &t->data;
    } else if (v->kind == static_cast<wqz::Kind>(static_cast<int>(wqz::Kind::v_u0) + index)) {
        if (auto* c = v->vector_if<E>()) return &c->data;
    }
    return nullptr;
}

// The same elements moved out of the value, for the bulk of a file that must not be held twice.
template <class E>
std::optional<std::vector<E>> take_column(wqz::WqzType& v) {
    namespace tensor = wqz::types::tensor;
    if (column<E>(&v) == nullptr) return std::nullopt;
    if (auto* t = v.get_if<tensor::AnyTensor>())
        return std::move(std::get<tensor::Tensor<E>>(*t).data);
    return std::move(std::get<tensor::Vector<E>>(*v.get_if<tensor::AnyVector>()).data);
}

// The written form of a column: a one-dimensional tensor.
template <class E>
wqz::WqzType column_value(std::vector<E> data) {
    const std::uint64_t n = data.size();
    return wqz::WqzType::tensor(wqz::types::tensor::Tensor<E>::make({n}, std::move(data)));
}

// The text of a value of the Huffman-coded kind x or the plain kind a; nullptr for others.
const std::string* text_value(const wqz::WqzType* v);

// A column of texts is one text value, entries joined by line feeds. Line feeds and carriage
// returns inside an entry become spaces, so that no entry can shift the ones after it.
struct TextColumn {
    std::string text;
    std::size_t entries = 0;

    void add(std::string_view entry);
    wqz::WqzType value() const { return wqz::WqzType::x(text); }
};

// The entries of a stored text column (kinds x or a): an empty text is one empty entry, a
// trailing line feed gives a trailing empty entry. nullopt for a missing value or another kind.
std::optional<std::vector<std::string>> text_entries(const wqz::WqzType* v);

// A per-triangle index plane (numbers from 1 into a list of `list_size` entries, 0 for none)
// in memory order, written in disk order as a [2, 65536] tensor: bytes while the list has fewer
// than 256 entries, else 16-bit numbers. Needs exactly 131072 entries.
wqz::WqzType index_plane_value(const std::vector<std::uint16_t>& plane, std::size_t list_size);

// A stored index plane in memory order; empty when the value is missing, of another kind (the
// 16-bit plane rule) or not of 131072 elements.
std::vector<std::uint16_t> index_plane(const wqz::WqzType* v);

// True when every number of the plane names an entry of a list of `list_size`.
bool indexes_within(const std::vector<std::uint16_t>& numbers, std::size_t list_size);

}  // namespace tarnic_tiles::detail
