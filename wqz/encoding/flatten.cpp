#include "wqz/encoding/flatten.hpp"

#include "wqz/ewe.hpp"

namespace wqz::encoding::flatten {

Bytes hash_placeholder(std::uint8_t letter, std::uint64_t n) {
    Bytes out{'h', letter};
    ewe::write_uint(out, n - 1);
    out.resize(out.size() + n, 0);
    return out;
}

}  // namespace wqz::encoding::flatten
