/*
 * Finds a kind's word in KIND_WORDS, and builds a feature's label from its text and ref.
 */
#include "tarnic-osm/names.hpp"

#include <algorithm>

namespace tarnic_osm::names {

std::string_view kind_word(std::uint8_t kind) {
    // Kinds without an entry give an empty word.
    auto it = std::ranges::find(KIND_WORDS, static_cast<Kind>(kind), &KindWord::kind);
    return it == KIND_WORDS.end() ? std::string_view{} : it->word;
}

std::string Named::label() const {
    // A point never shows both text and ref.
    if (kind >= FIRST_POINT_KIND) return text.empty() ? ref : text;
    if (text.empty()) return ref;
    // An empty ref is contained in every text.
    if (text.find(ref) != std::string::npos) return text;
    return text + " (" + ref + ")";
}

}  // namespace tarnic_osm::names
