// Writers and debug texts of the tensor families.
#include "wqz/types/tensor.hpp"

#include <array>
#include <type_traits>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "wqz/ewe.hpp"
#include "wqz/types/debug_text.hpp"
#include "wqz/types/tensor_wire.hpp"

namespace wqz::types::tensor {

namespace {

// The entries follow ElemType order, so casting an ElemType to an index picks its marker.
constexpr std::array<std::string_view, ELEM_TYPE_COUNT> MARKERS = {
    "u0", "u3", "u4", "u5", "u6", "u7", "i3", "i4", "i5", "i6", "i7", "f5", "f6", "j5", "j6"};

// Only the first two characters are written; every entry has exactly two.
void append_marker(Bytes& out, ElemType type) {
    const std::string_view m = MARKERS[static_cast<std::size_t>(type)];
    out.push_back(static_cast<std::uint8_t>(m[0]));
    out.push_back(static_cast<std::uint8_t>(m[1]));
}

// Each size is written separately with ewe::write_uint, with no count before it; the caller writes
// the dimension count.
void append_sizes(Bytes& out, std::span<const std::uint64_t> sizes) {
    for (std::uint64_t s : sizes)
        ewe::write_uint(out, s);
}

// Integer tensors of one dimension go out in the vector form; booleans, floats and complex
// numbers keep the tensor form so that they read back with their shape.
template <class E>
constexpr bool ONE_DIM_AS_VECTOR = std::is_integral_v<E> && !std::is_same_v<E, bool>;

template <class E>
void append_vector_form(Bytes& out, const std::vector<E>& data) {
    // Vector form: 't', 'n', element count, marker, data. Five u8 values give 74 6E 33 05 75 33 01
    // 02 03 04 05.
    out.push_back('t');
    out.push_back('n');
    ewe::write_uint(out, data.size());
    append_marker(out, elem_type_of<E>);
    wire::encode(data, out);
}

// The bool test comes first, since bool is integral and would otherwise reach the generic format
// branch. The value_type test catches std::complex.
template <class E>
void append_elem(std::string& out, const E& v) {
    if constexpr (std::is_same_v<E, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<E>) {
        debug_text::append_float(out, v);
    } else if constexpr (requires { typename E::value_type; }) {
        debug_text::append_complex(out, v);
    } else if constexpr (std::is_same_v<E, u128>) {
        debug_text::append_u128(out, v);
    } else if constexpr (std::is_same_v<E, i128>) {
        debug_text::append_i128(out, v);
    } else {
        out += platform::format("{}", v);
    }
}

template <class List>
void append_list(std::string& out, const List& list) {
    out += '[';
    bool first = true;
    for (const auto& v : list) {
        if (!first) out += ", ";
        first = false;
        // Iterating std::vector<bool> yields proxy references. The cast turns each into a plain
        // bool, so append_elem takes its bool branch.
        append_elem(out, static_cast<typename List::value_type>(v));
    }
    out += ']';
}

// The three typed families print alike; only the fields each one has differ.
template <class AnyFamily>
void append_typed_debug(std::string& out, std::string_view name, const AnyFamily& any) {
    // The requires checks choose fields per family. Vector prints only data, Tensor prints shape
    // and data, and StridedTensor prints shape, stride and data, e.g. "Tensor { shape: [2, 1],
    // data: [7, 255] }".
    std::visit(
        [&](const auto& value) {
            out += name;
            out += " { ";
            if constexpr (requires { value.shape; }) {
                out += "shape: ";
                append_list(out, value.shape);
                out += ", ";
            }
            if constexpr (requires { value.stride; }) {
                out += "stride: ";
                append_list(out, value.stride);
                out += ", ";
            }
            out += "data: ";
            append_list(out, value.data);
            out += " }";
        },
        any);
}

}  // namespace

std::string_view elem_marker(ElemType type) {
    return MARKERS[static_cast<std::size_t>(type)];
}

std::optional<std::uint64_t> shape_product(std::span<const std::uint64_t> shape) {
    // Zeros are checked before multiplying, so [2^32, 2^32, 0] gives 0 instead of stopping at the
    // overflow of the first two sizes.
    for (std::uint64_t s : shape) {
        if (s == 0) return 0;
    }
    std::uint64_t product = 1;
    for (std::uint64_t s : shape) {
        // An empty shape never enters the loop and returns 1, the scalar. The builtin reports
        // overflow, and any overflow gives nullopt.
        if (__builtin_mul_overflow(product, s, &product)) return std::nullopt;
    }
    return product;
}

std::string shape_text(std::span<const std::uint64_t> shape) {
    std::string out;
    append_list(out, shape);
    return out;
}

std::optional<std::string> shape_mismatch(std::span<const std::uint64_t> shape, std::size_t count) {
    const auto product = shape_product(shape);
    if (product && *product == count) return std::nullopt;
    // A product past 64 bits can never equal a size_t count, so the message says "expected more
    // than" the largest 64-bit value.
    if (!product) {
        return platform::format("Data length {} doesn't match shape {} (expected more than {})",
                                count, shape_text(shape), UINT64_MAX);
    }
    return platform::format("Data length {} doesn't match shape {} (expected {})", count,
                            shape_text(shape), *product);
}

void broken_precondition(std::string_view message) {
    platform::fatal(message);
}

// Vectors have no shape to disagree with, so this overload never refuses.
std::optional<std::string> append_value(Bytes& out, const AnyVector& v) {
    std::visit([&](const auto& vec) { append_vector_form(out, vec.data); }, v);
    return std::nullopt;
}

std::optional<std::string> append_value(Bytes& out, const AnyTensor& t) {
    return std::visit(
        [&](const auto& ten) -> std::optional<std::string> {
            using E = typename std::decay_t<decltype(ten.data)>::value_type;
            // The check runs before any byte is appended, which is what keeps out unchanged on
            // refusal.
            if (auto why = shape_mismatch(ten.shape, ten.data.size())) return why;
            // Only one-dimensional integer tensors switch form: Tensor<uint16_t>{{3}, {1, 2,
            // 0x1234}} writes the same bytes as a vector. A scalar (no dimensions) or a float
            // tensor stays in tensor form.
            if (ONE_DIM_AS_VECTOR<E> && ten.shape.size() == 1) {
                append_vector_form(out, ten.data);
                return std::nullopt;
            }
            // Tensor form: 't', dimension count, marker, each size, data. A 2x3 u8 tensor starts
            // 74 33 02 75 33, then sizes 33 02 33 03 and six data bytes.
            out.push_back('t');
            ewe::write_uint(out, ten.shape.size());
            append_marker(out, elem_type_of<E>);
            append_sizes(out, ten.shape);
            wire::encode(ten.data, out);
            return std::nullopt;
        },
        t);
}

std::optional<std::string> append_value(Bytes& out, const AnyStrided& t) {
    return std::visit(
        [&](const auto& st) -> std::optional<std::string> {
            using E = typename std::decay_t<decltype(st.data)>::value_type;
            // The wire carries one dimension count for both lists and product(shape) elements;
            // anything else would shift every value written after this one.
            if (st.shape.size() != st.stride.size()) {
                // This comes before shape_mismatch, which reads only the shape; the strides
                // themselves are not compared with the data.
                return "Shape and stride must have same number of dimensions";
            }
            if (auto why = shape_mismatch(st.shape, st.data.size())) return why;
            // Strided form: 'q', dimension count, marker, all sizes, then all strides, then data.
            out.push_back('q');
            ewe::write_uint(out, st.shape.size());
            append_marker(out, elem_type_of<E>);
            append_sizes(out, st.shape);
            append_sizes(out, st.stride);
            wire::encode(st.data, out);
            return std::nullopt;
        },
        t);
}

std::optional<std::string> append_value(Bytes& out, const BitPackedTensor& t) {
    // A bit-packed value without dimensions holds one sample, as the reader takes it: refusing to
    // write what any file may hold would stop a program that rewrites a file it has read.
    const unsigned bits = sample_bits(t.bit_depth);
    // An empty shape has product 1, so a bit-packed value without dimensions must carry the bytes
    // of one sample.
    const auto product = shape_product(t.shape);
    if (!product) {
        return platform::format("Bitpacked tensor shape {} has more than {} elements",
                                shape_text(t.shape), UINT64_MAX);
    }
    // Depth 1 with 10 samples needs (10 + 7) / 8 = 2 bytes; depth 0 means 256 bits, so 2 samples
    // need 64 bytes.
    const u128 expected = bitpacked_byte_count(t.bit_depth, *product);
    if (expected != t.data.size()) {
        return platform::format(
            "Bitpacked tensor data length {} doesn't match expected {} bytes for {} elements at "
            "{} bits/sample",
            t.data.size(), expected, *product, bits);
    }
    out.push_back('p');
    ewe::write_uint(out, t.shape.size());
    // The bit depth goes out as its raw byte, 0 included, and no element marker is written.
    out.push_back(t.bit_depth);
    append_sizes(out, t.shape);
    // The packed bytes are copied unchanged; their bit order is the caller's.
    out.insert(out.end(), t.data.begin(), t.data.end());
    return std::nullopt;
}

void append_debug(std::string& out, const AnyVector& v) {
    append_typed_debug(out, "Vector", v);
}

void append_debug(std::string& out, const AnyTensor& t) {
    append_typed_debug(out, "Tensor", t);
}

void append_debug(std::string& out, const AnyStrided& t) {
    append_typed_debug(out, "StridedTensor", t);
}

void append_debug(std::string& out, const BitPackedTensor& t) {
    // The doubled brace is format escaping for a literal "{".
    out += platform::format("BitPackedTensor {{ bit_depth: {}, shape: ", t.bit_depth);
    append_list(out, t.shape);
    out += ", data: ";
    append_list(out, t.data);
    out += " }";
}

}  // namespace wqz::types::tensor
