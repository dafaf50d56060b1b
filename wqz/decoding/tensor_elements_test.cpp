// Every element type through every tensor form: written, read back and compared bit for bit.
// The fifteen element types are rows of one table, not instances of a typed suite: a value read
// back is taken apart by one visit into its element type, shape, stride and element bytes, so
// each type costs a few small instantiations instead of a copy of every test body.
#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "wqz/testing/tensor_reads.hpp"
#include "wqz/types/tensor.hpp"

namespace wqz::decoding::tensors {
namespace {

namespace tt = types::tensor;

template <class E>
std::vector<E> samples() {
    if constexpr (std::is_same_v<E, bool>) {
        return {true, false, true, true, false, false, false, true, true, false, true};
    } else if constexpr (std::is_floating_point_v<E>) {
        using L = std::numeric_limits<E>;
        using U = std::conditional_t<sizeof(E) == 4, std::uint32_t, std::uint64_t>;
        const U payload_nan = sizeof(E) == 4 ? U(0x7FC12345u) : U(0xFFF0000000ABCDEFull);
        return {E(0),           E(-0.0),         E(1.5),   L::infinity(),
                -L::infinity(), L::denorm_min(), L::max(), std::bit_cast<E>(payload_nan),
                E(-3.25),       L::lowest(),     E(1e-7)};
    } else if constexpr (requires { typename E::value_type; }) {
        const auto parts = samples<typename E::value_type>();
        std::vector<E> out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            out.emplace_back(parts[i], parts[parts.size() - 1 - i]);
        }
        return out;
    } else {
        using L = std::numeric_limits<E>;
        return {E(0),    E(1),    L::min(),        L::max(), E(L::max() - 1), E(L::min() + 1),
                E(0x5A), E(0x7F), E(L::max() / 3), E(2),     E(L::max() / 7)};
    }
}

// One element type: its samples, and whether it is an integer type other than bool.
struct ElementCase {
    tt::AnyVector samples;
    bool integer = false;

    tt::ElemType elem() const { return static_cast<tt::ElemType>(samples.index()); }
};

template <std::size_t... I>
std::vector<ElementCase> element_cases(std::index_sequence<I...>) {
    return {
        ElementCase{tt::AnyVector(tt::Vector<tt::ElemAt<I>>{samples<tt::ElemAt<I>>()}),
                    std::is_integral_v<tt::ElemAt<I>> && !std::is_same_v<tt::ElemAt<I>, bool>}...};
}

const std::vector<ElementCase>& element_cases() {
    static const auto all =
        element_cases(std::make_index_sequence<static_cast<std::size_t>(tt::ELEM_TYPE_COUNT)>());
    return all;
}

// The elements as bytes, bool as one byte 0 or 1: equal bytes are the same elements bit for bit
// (NaN payloads and signed zeros included).
template <class E>
std::vector<std::uint8_t> bytes_of(const std::vector<E>& data) {
    if constexpr (std::is_same_v<E, bool>) {
        return {data.begin(), data.end()};
    } else {
        std::vector<std::uint8_t> out(data.size() * sizeof(E));
        if (!out.empty()) std::memcpy(out.data(), data.data(), out.size());
        return out;
    }
}

// A vector, tensor or strided tensor taken apart (a vector has neither shape nor stride).
struct Parts {
    std::size_t elem = 0;
    std::size_t count = 0;
    std::vector<std::uint64_t> shape;
    std::vector<std::uint64_t> stride;
    std::vector<std::uint8_t> bytes;
};

template <class Any>
Parts parts_of(const Any& any) {
    return std::visit(
        [&](const auto& t) {
            Parts p{any.index(), t.data.size(), {}, {}, bytes_of(t.data)};
            if constexpr (requires { t.shape; }) p.shape = t.shape;
            if constexpr (requires { t.stride; }) p.stride = t.stride;
            return p;
        },
        any);
}

enum class Form { vector, tensor, strided };

// The first `n` samples of `c` as a value of `form`.
WqzType value_of(const ElementCase& c, Form form, std::size_t n, std::vector<std::uint64_t> shape,
                 std::vector<std::uint64_t> stride) {
    return std::visit(
        [&](const auto& all) {
            using E = typename std::remove_cvref_t<decltype(all.data)>::value_type;
            std::vector<E> data(all.data.begin(),
                                all.data.begin() + static_cast<std::ptrdiff_t>(n));
            switch (form) {
                case Form::vector:
                    return WqzType::vector(tt::Vector<E>{std::move(data)});
                case Form::tensor:
                    return WqzType::tensor(tt::Tensor<E>{std::move(shape), std::move(data)});
                case Form::strided:
                    return WqzType::strided(
                        tt::StridedTensor<E>{std::move(shape), std::move(stride), std::move(data)});
            }
            std::unreachable();
        },
        c.samples);
}

// `got` must be a value of `form` over the element type of `c` holding its first `n` samples,
// kind, shape, stride and bits.
void expect_value_of(const WqzType& got, Form form, const ElementCase& c, std::size_t n,
                     const std::vector<std::uint64_t>& shape = {},
                     const std::vector<std::uint64_t>& stride = {}) {
    const Kind first = form == Form::vector   ? Kind::v_u0
                       : form == Form::tensor ? Kind::t_u0
                                              : Kind::q_u0;
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(first) + static_cast<int>(c.elem()));
    Parts parts;
    if (form == Form::vector) {
        const auto* any = got.get_if<tt::AnyVector>();
        ASSERT_NE(any, nullptr);
        parts = parts_of(*any);
    } else if (form == Form::tensor) {
        const auto* any = got.get_if<tt::AnyTensor>();
        ASSERT_NE(any, nullptr);
        parts = parts_of(*any);
        EXPECT_EQ(parts.shape, shape);
    } else {
        const auto* any = got.get_if<tt::AnyStrided>();
        ASSERT_NE(any, nullptr);
        parts = parts_of(*any);
        EXPECT_EQ(parts.shape, shape);
        EXPECT_EQ(parts.stride, stride);
    }
    ASSERT_EQ(parts.elem, c.samples.index()) << "another element type came back";
    ASSERT_EQ(parts.count, n);
    const Parts all = parts_of(c.samples);
    const std::size_t size = all.bytes.size() / all.count;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(std::memcmp(&parts.bytes[i * size], &all.bytes[i * size], size), 0)
            << "element " << i;
    }
}

TEST(ElementRoundTrip, TensorForm) {
    const std::vector<std::vector<std::uint64_t>> shapes = {{},        {11},   {2, 5},
                                                            {5, 1, 2}, {0, 4}, {0}};
    for (const ElementCase& c : element_cases()) {
        SCOPED_TRACE(tt::elem_marker(c.elem()));
        for (const auto& shape : shapes) {
            SCOPED_TRACE(tt::shape_text(shape));
            const std::size_t n = tt::shape_product(shape).value();
            const WqzType got =
                fixtures::write_then_read_tensor(value_of(c, Form::tensor, n, shape, {}));
            if (c.integer && shape.size() == 1 && c.elem() != tt::ElemType::u3) {
                // One-dimensional integer tensors come back as vectors.
                expect_value_of(got, Form::vector, c, n);
            } else {
                expect_value_of(got, Form::tensor, c, n, shape);
            }
        }
    }
}

TEST(ElementRoundTrip, VectorForm) {
    for (const ElementCase& c : element_cases()) {
        SCOPED_TRACE(tt::elem_marker(c.elem()));
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{11}}) {
            SCOPED_TRACE(n);
            const WqzType got =
                fixtures::write_then_read_tensor(value_of(c, Form::vector, n, {}, {}));
            if (c.elem() == tt::ElemType::u3) {
                // Byte vectors come back as one-dimensional tensors (kind t_u3).
                expect_value_of(got, Form::tensor, c, n, {n});
            } else {
                expect_value_of(got, Form::vector, c, n);
            }
        }
    }
}

TEST(ElementRoundTrip, StridedForm) {
    for (const ElementCase& c : element_cases()) {
        SCOPED_TRACE(tt::elem_marker(c.elem()));
        const WqzType got =
            fixtures::write_then_read_tensor(value_of(c, Form::strided, 6, {3, 2}, {1, 3}));
        expect_value_of(got, Form::strided, c, 6, {3, 2}, {1, 3});
    }
}

}  // namespace
}  // namespace wqz::decoding::tensors
