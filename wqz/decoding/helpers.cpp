#include "wqz/decoding/helpers.hpp"

#include <algorithm>

#include "wqz/ewe.hpp"

namespace wqz::decoding::helpers {

DecodeResult<std::vector<std::uint64_t>> parse_shape(parse::Input data, std::size_t& pos,
                                                     std::uint64_t count) {
    std::vector<std::uint64_t> shape;
    // Every size takes at least two bytes, which bounds what the input can really hold.
    shape.reserve(std::min<std::uint64_t>(count, remaining(data, pos) / 2));
    for (std::uint64_t i = 0; i < count; ++i) {
        auto v = ewe::read_uint(data, pos);
        if (!v) return std::unexpected(v.error());
        shape.push_back(*v);
    }
    return shape;
}

}  // namespace wqz::decoding::helpers
