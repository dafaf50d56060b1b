/*
 * Walks a sealed block after its magic bytes: parses the seal value, skips one byte, parses the
 * schema id, then reads the fields, keeping each in its debug form with where and why reading
 * stopped.
 */
#include "corvanta/listing.hpp"

#include "corvanta/detail/fields.hpp"
#include "corvanta/sealed.hpp"
#include "wqz/decoding/parse.hpp"

namespace corvanta::block {

Listing list_document(BlockIn block) {
    Listing out;
    std::size_t pos = std::size(MAGIC_BYTES);
    auto seal = wqz::decoding::parse::parse(block, pos);
    // With no seal value, or nothing after it, the listing stays empty with stop NoBody.
    if (!seal || pos >= block.size()) return out;
    ++pos;  // '>'
    auto schema = wqz::decoding::parse::parse(block, pos);
    if (!schema) {
        out.stop = Listing::Stop::BadSchema;
        out.error = schema.error().debug();
        return out;
    }
    out.schema = schema->debug();
    auto fields = detail::read_fields(block, pos);
    out.at = pos;
    if (!fields) {
        out.stop = Listing::Stop::BadFields;
        out.error = fields.error().debug();
        return out;
    }
    for (const auto& f : *fields)
        out.fields.push_back({f.name, f.value.debug()});
    out.stop = Listing::Stop::End;
    return out;
}

}  // namespace corvanta::block
