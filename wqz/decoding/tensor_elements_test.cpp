// Every element type through every tensor form: written, read back and compared bit for bit.
// Kept apart from the reader's table tests: instantiated for fifteen element types, it is the
// larger half to compile, and the two halves build in parallel.
#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>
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

// Same elements, bit for bit (NaN payloads and signed zeros included).
template <class E>
void expect_same_bits(const std::vector<E>& got, const std::vector<E>& want) {
    ASSERT_EQ(got.size(), want.size());
    if constexpr (std::is_same_v<E, bool>) {
        EXPECT_EQ(got, want);
    } else {
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(E)), 0) << "element " << i;
        }
    }
}

// `got` must be the vector of `data`, kind and bits.
template <class E>
void expect_vector_of(const WqzType& got, const std::vector<E>& data) {
    EXPECT_EQ(static_cast<int>(got.kind),
              static_cast<int>(Kind::v_u0) + static_cast<int>(tt::elem_index<E>()));
    const auto* v = got.vector_if<E>();
    ASSERT_NE(v, nullptr);
    expect_same_bits(v->data, data);
}

// `got` must be the tensor of `shape` holding `data`, kind and bits.
template <class E>
void expect_tensor_of(const WqzType& got, const std::vector<std::uint64_t>& shape,
                      const std::vector<E>& data) {
    EXPECT_EQ(static_cast<int>(got.kind),
              static_cast<int>(Kind::t_u0) + static_cast<int>(tt::elem_index<E>()));
    const auto* t = got.tensor_if<E>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->shape, shape);
    expect_same_bits(t->data, data);
}

template <class E>
class ElementRoundTrip : public ::testing::Test {};
using AllElements =
    ::testing::Types<bool, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, u128,
                     std::int8_t, std::int16_t, std::int32_t, std::int64_t, i128, float, double,
                     std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(ElementRoundTrip, AllElements);

TYPED_TEST(ElementRoundTrip, TensorForm) {
    using E = TypeParam;
    constexpr bool integer = std::is_integral_v<E> && !std::is_same_v<E, bool>;
    const auto all = samples<E>();
    const std::vector<std::vector<std::uint64_t>> shapes = {{},        {11},   {2, 5},
                                                            {5, 1, 2}, {0, 4}, {0}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(tt::shape_text(shape));
        const std::size_t n = tt::shape_product(shape).value();
        const std::vector<E> data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        const WqzType got =
            fixtures::write_then_read_tensor(WqzType::tensor(tt::Tensor<E>{shape, data}));
        if (integer && shape.size() == 1 && !std::is_same_v<E, std::uint8_t>) {
            // One-dimensional integer tensors come back as vectors.
            expect_vector_of(got, data);
        } else {
            expect_tensor_of(got, shape, data);
        }
    }
}

TYPED_TEST(ElementRoundTrip, VectorForm) {
    using E = TypeParam;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{11}}) {
        SCOPED_TRACE(n);
        const auto all = samples<E>();
        const std::vector<E> data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        const WqzType got = fixtures::write_then_read_tensor(WqzType::vector(tt::Vector<E>{data}));
        if constexpr (std::is_same_v<E, std::uint8_t>) {
            // Byte vectors come back as one-dimensional tensors (kind t_u3).
            expect_tensor_of(got, {n}, data);
        } else {
            expect_vector_of(got, data);
        }
    }
}

TYPED_TEST(ElementRoundTrip, StridedForm) {
    using E = TypeParam;
    const auto all = samples<E>();
    const std::vector<E> data(all.begin(), all.begin() + 6);
    const tt::StridedTensor<E> want{{3, 2}, {1, 3}, data};
    const WqzType got = fixtures::write_then_read_tensor(WqzType::strided(want));
    EXPECT_EQ(static_cast<int>(got.kind),
              static_cast<int>(Kind::q_u0) + static_cast<int>(tt::elem_index<E>()));
    const auto* any = got.get_if<tt::AnyStrided>();
    ASSERT_NE(any, nullptr);
    const auto* st = std::get_if<tt::StridedTensor<E>>(any);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->shape, want.shape);
    EXPECT_EQ(st->stride, want.stride);
    expect_same_bits(st->data, data);
}

}  // namespace
}  // namespace wqz::decoding::tensors
