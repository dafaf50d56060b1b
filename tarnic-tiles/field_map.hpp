#pragma once
// A section's fields by name, the form in which the cell readers take a section. When a section
// holds two fields of one name, the later one wins.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wqz/file_format.hpp"

namespace tarnic_tiles {

using FieldMap = std::map<std::string, std::vector<wqz::WqzType>, std::less<>>;

// Takes the section's fields (their values are moved, not copied).
FieldMap field_map(wqz::file_format::WqzSection section);

// The values of a field, or nullptr when the section has no such field.
const std::vector<wqz::WqzType>* field_values(const FieldMap& map, std::string_view name);
// The first value of a field, or nullptr when the field is missing or has no values.
const wqz::WqzType* first_value(const FieldMap& map, std::string_view name);

}  // namespace tarnic_tiles
