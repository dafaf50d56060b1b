/*
 * Derives the vault record keys. Each key's parts are flattened to their wqz encodings, joined end
 * to end, hashed with BLAKE3 and written as URL-safe Base64. Cell and tag keys share one layout: a
 * word, a constant tag, the level and the left-aligned cell id. Only the word tells a cell's data
 * apart from its tag. It also widens float vectors and tensors to doubles for readers of stored
 * numbers.
 */
#include "tarnic-store/keys.hpp"

#include "platform/core/base64url.hpp"
#include "platform/crypto/blake3.hpp"

namespace tarnic_store {
namespace {

using wqz::Kind;
using wqz::WqzType;

// The constant part of every cell's key.
constexpr std::uint64_t CELL_KEY_TAG = 7;

std::string cell_record_key(std::string_view word, std::uint64_t id, std::uint8_t level) {
    const WqzType parts[] = {WqzType::d(std::string(word)), WqzType::size(Kind::u, CELL_KEY_TAG),
                             WqzType::size(Kind::u, level),
                             WqzType::world_cell({left_aligned_cell(id, level)})};
    return vault_key(parts);
}

template <class E>
std::vector<double> widened(const std::vector<E>& data) {
    return {data.begin(), data.end()};
}

}  // namespace

std::string vault_key(std::span<const WqzType> parts) {
    wqz::Bytes joined;
    for (const auto& part : parts) {
        const wqz::Bytes bytes = part.flatten();
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    return platform::base64url(platform::blake3::hash(joined));
}

std::uint64_t left_aligned_cell(std::uint64_t id, std::uint8_t level) {
    // The shift is 60 − 2·level: cell 5 at level 3 becomes 5 << 54, and level 12 shifts by 36.
    // From level 30 up the id stays as it is. At 30 the shift is zero anyway, and the check keeps
    // higher levels from an unsigned subtraction that wraps.
    return level >= 30 ? id : id << (60u - 2u * level);
}

std::string cell_key(std::uint64_t id, std::uint8_t level) {
    return cell_record_key("cell", id, level);
}

std::string tag_key(std::uint64_t id, std::uint8_t level) {
    return cell_record_key("celltag", id, level);
}

std::string cells_index_key() {
    const WqzType parts[] = {WqzType::d("cells"), WqzType::d("index")};
    return vault_key(parts);
}

std::string session_key() {
    const WqzType parts[] = {WqzType::d("session")};
    return vault_key(parts);
}

std::optional<std::vector<double>> tensor_f64(WqzType value) {
    // The kind is checked first, then both element types are tried. Float data is widened element
    // by element, double data is returned as is, and integer vectors or lone floats fall through
    // to nothing.
    if (value.kind == Kind::v_f5 || value.kind == Kind::v_f6) {
        if (const auto* v = value.vector_if<float>()) return widened(v->data);
        if (const auto* v = value.vector_if<double>()) return v->data;
    }
    if (value.kind == Kind::t_f5 || value.kind == Kind::t_f6) {
        if (const auto* t = value.tensor_if<float>()) return widened(t->data);
        if (const auto* t = value.tensor_if<double>()) return t->data;
    }
    return std::nullopt;
}

}  // namespace tarnic_store
