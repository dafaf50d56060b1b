/*
 * Turns a wqz section into a name-keyed map of field values and offers lookups that return null
 * when nothing is there.
 */
#include "tarnic-tiles/field_map.hpp"

namespace tarnic_tiles {

FieldMap field_map(wqz::file_format::WqzSection section) {
    FieldMap map;
    for (auto& field : section.fields)
        map.insert_or_assign(std::move(field.name), std::move(field.values));
    return map;
}

const std::vector<wqz::WqzType>* field_values(const FieldMap& map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

const wqz::WqzType* first_value(const FieldMap& map, std::string_view name) {
    const auto* values = field_values(map, name);
    // A missing field and an empty one both read as nullptr, so callers need only one check.
    return values == nullptr || values->empty() ? nullptr : &values->front();
}

}  // namespace tarnic_tiles
