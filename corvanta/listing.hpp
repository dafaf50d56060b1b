#pragma once
// A sealed block's document spelled out for people and inspectors: its schema and its fields in
// order, each value in its debug form. Reading stops at the first thing that does not decode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvanta/block.hpp"

namespace corvanta::block {

struct ListedField {
    std::string name;
    std::string value;  // the value's debug form
};

struct Listing {
    enum class Stop : std::uint8_t {
        NoBody,     // no seal value followed by a body
        BadSchema,  // the schema id does not decode: `error`
        BadFields,  // a field does not decode at `at`: `error`
        End,        // every field read; the body ends at `at`
    };
    Stop stop = Stop::NoBody;
    std::string schema;  // the schema id's debug form
    std::vector<ListedField> fields;
    std::size_t at = 0;
    std::string error;
};

Listing list_document(BlockIn block);

}  // namespace corvanta::block
