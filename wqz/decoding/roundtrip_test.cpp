// Random values of every kind written and read back, and the reader fed random and damaged
// bytes. WQZ_FUZZ_ITERATIONS raises the fuzz count for a long run by hand (the default keeps
// the test to a few seconds under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

using namespace std::literals;

#include "wqz/decoding/parse.hpp"

namespace wqz {
namespace {

namespace ty = types;
using K = Kind;

// A random source made from one seed, so a failing run can be repeated exactly. Every helper draws
// from the same mt19937_64 stream, so the order of calls fixes the values produced.
class Gen {
  public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t u64() { return rng_(); }
    // n of zero gives 0 rather than a modulo by zero. That lets bytes(0) and similar calls return
    // empty results.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool coin() { return (rng_() & 1) != 0; }

    // Numbers near the width boundaries turn up far more often than uniform draws would give.
    std::uint64_t size() {
        // Each of six branches is equally likely. Small values below 16 get their own case, and
        // case 3 lands just under and on powers of two.
        switch (below(6)) {
            case 0:
                return below(256);
            case 1:
                return below(1u << 16);
            case 2:
                return below(1ull << 32);
            case 3:
                // 8 << below(3) is 8, 16 or 32. For example, below(3) = 1 then 2 gives 65536 - 2 =
                // 65534.
                return (1ull << (8 << below(3))) - below(3);  // 255/256, 65535/65536, ...
            case 4:
                return u64();
            default:
                return below(16);
        }
    }
    std::int64_t isize() {
        auto v = static_cast<std::int64_t>(size());
        // The negative branch subtracts 0 or 1 more, so both -v and -v-1 occur. That reaches -256
        // as well as -255.
        return coin() ? v : -v - static_cast<std::int64_t>(below(2));
    }
    template <class T>
    T bits() {
        // 16-byte integers are built from two 64-bit draws, high half first, because one draw
        // fills only 64 bits.
        if constexpr (sizeof(T) == 16) {
            return static_cast<T>((u128{u64()} << 64) | u64());
        } else {
            return static_cast<T>(u64());
        }
    }
    template <class F>
    F real() {
        // A quarter are multiples of 1/8 in (-125, 125), and a quarter are below(1000) scaled by
        // 2^e with e from -100 to 99. Half are raw bit patterns.
        switch (below(4)) {
            case 0:
                return static_cast<F>(static_cast<double>(isize() % 1000) / 8);
            case 1:
                return static_cast<F>(
                    std::ldexp(static_cast<double>(below(1000)), int(below(200)) - 100));
            default: {
                using U = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
                // Raw bits give infinities, denormals and NaN payloads, which only compare equal
                // through their bytes or debug text.
                return std::bit_cast<F>(static_cast<U>(u64()));  // any bits, NaNs included
            }
        }
    }
    Bytes bytes(std::size_t max) {
        // The length is anywhere from 0 to max inclusive, so empty byte strings are covered.
        Bytes b(below(max + 1));
        for (auto& x : b)
            x = static_cast<std::uint8_t>(u64());
        return b;
    }
    std::string ascii(std::size_t max) {
        std::string s(below(max + 1), ' ');
        // Characters run from 1 to 127, so NUL never appears.
        for (auto& c : s)
            c = static_cast<char>(1 + below(127));
        return s;
    }
    std::string utf8(std::size_t max) {
        static constexpr std::string_view pieces[] = {
            "a", "Z", " ",       "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8C\x8D",
            "7", "-", "\xC3\x9F"};
        std::string s;
        // max counts pieces, not bytes. The pieces are one to four bytes long, so the text may run
        // past max bytes.
        for (std::size_t i = below(max + 1); i > 0; --i)
            s += pieces[below(std::size(pieces))];
        return s;
    }

    WqzType value(Kind k);

  private:
    std::mt19937_64 rng_;
};

// Fills n elements by element type. bool takes a coin, floating types take real, and types with
// value_type are complex with random real and imaginary parts. The rest are integers from raw
// bits.
template <class E>
std::vector<E> elems(Gen& g, std::size_t n) {
    std::vector<E> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<E, bool>) {
            v[i] = g.coin();
        } else if constexpr (std::is_floating_point_v<E>) {
            v[i] = g.real<E>();
        } else if constexpr (requires { typename E::value_type; }) {
            v[i] = E(g.real<typename E::value_type>(), g.real<typename E::value_type>());
        } else {
            v[i] = g.bits<E>();
        }
    }
    return v;
}

// Calls f(std::type_identity<E>{}) with E the element type at `index`.
template <class F>
void with_elem_type(std::size_t index, F&& f) {
    // The || fold stops at the first index equal to index, so f runs at most once. An index past
    // the last element type runs nothing.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((I == index && (f(std::type_identity<ty::tensor::ElemAt<I>>{}), true)) || ...);
    }
    (std::make_index_sequence<ty::tensor::ELEM_TYPE_COUNT>{});
}

// The fixed-width number kinds, in the order of the element types.
constexpr Kind NUMBER_KINDS[ty::tensor::ELEM_TYPE_COUNT] = {K::u0, K::u3, K::u4, K::u5, K::u6,
                                                            K::u7, K::i3, K::i4, K::i5, K::i6,
                                                            K::i7, K::f5, K::f6, K::j5, K::j6};

WqzType tensor_value(Gen& g, Kind k) {
    // The family comes from the kind's place in the enum, which assumes all q_ kinds follow all t_
    // kinds and those follow the v_ kinds.
    int family = static_cast<int>(k) >= static_cast<int>(K::q_u0)   ? 2
                 : static_cast<int>(k) >= static_cast<int>(K::t_u0) ? 1
                                                                    : 0;
    Kind first = family == 2 ? K::q_u0 : family == 1 ? K::t_u0 : K::v_u0;
    // The offset from the family's first kind is the element type index, in the order of
    // NUMBER_KINDS. For example, t_u4 - t_u0 = 2.
    auto index = static_cast<std::size_t>(static_cast<int>(k) - static_cast<int>(first));
    WqzType out;
    with_elem_type(index, [&]<class E>(std::type_identity<E>) {
        // rows is 1 to 3 but cols may be 0, so tensors with no elements occur. rows and cols are
        // drawn for vectors too, which keeps the stream the same for every family.
        std::uint64_t rows = 1 + g.below(3), cols = g.below(4);
        if (family == 0) {
            out = WqzType::vector(ty::tensor::Vector<E>{elems<E>(g, g.below(6))});
        } else if (family == 1) {
            out = WqzType::tensor(ty::tensor::Tensor<E>{{rows, cols}, elems<E>(g, rows * cols)});
        } else {
            // The stride {cols, 1} is row-major over the rows by cols shape.
            out = WqzType::strided(
                ty::tensor::StridedTensor<E>{{rows, cols}, {cols, 1}, elems<E>(g, rows * cols)});
        }
    });
    return out;
}

WqzType Gen::value(Kind k) {
    using ty::wqz_type::Size;
    // Checks that k lies between a and b in enum order, so each range below depends on those kinds
    // being contiguous.
    auto in = [k](Kind a, Kind b) {
        return static_cast<int>(k) >= static_cast<int>(a) &&
               static_cast<int>(k) <= static_cast<int>(b);
    };
    if (in(K::hp, K::mc)) return WqzType::bytes(k, bytes(40));
    // Kinds from rcb to rcy carry no payload.
    if (in(K::rcb, K::rcy)) return {k, std::monostate{}};
    if (in(K::v_u0, K::v_j6) || in(K::t_u0, K::q_j6)) {
        return tensor_value(*this, k);
    }
    if (const auto* it = std::ranges::find(NUMBER_KINDS, k); it != std::end(NUMBER_KINDS)) {
        WqzType out;
        // The table position of k is the element type index, so one elems draw gives a scalar of
        // the matching C++ type.
        with_elem_type(static_cast<std::size_t>(it - NUMBER_KINDS),
                       [&]<class E>(std::type_identity<E>) {
                           const E v = elems<E>(*this, 1)[0];
                           out = {k, v};
                       });
        return out;
    }
    if (in(K::na, K::nn)) {
        ty::network::NetAddr a;
        a.scheme = static_cast<std::uint8_t>(below(4));
        a.text = ascii(12);
        std::erase(a.text, '\0');
        // ni gets 4 address bytes, nj 16 and nm 6, and every other kind none. The bytes are filled
        // with 7.
        a.bytes = Bytes(k == K::ni ? 4 : k == K::nj ? 16 : k == K::nm ? 6 : 0, 7);
        // np and ns always carry a port, na half of the time, and the rest never.
        if (k == K::np || k == K::ns || (k == K::na && coin())) a.port = bits<std::uint16_t>();
        // The prefix ranges from 0 to 128.
        a.prefix = static_cast<std::uint8_t>(below(129));
        return {k, a};
    }
    switch (k) {
        case K::d:
            return WqzType::d(ascii(20));
        case K::a:
            return WqzType::a(ascii(20));
        case K::x:
            return WqzType::x(utf8(20));
        case K::o:
        case K::n:
        case K::z:
        case K::y:
            return WqzType::size(k, size());
        case K::b:
        case K::l:
            return WqzType::size(k, size(), coin());
        case K::u: {
            bool inclusive = coin();
            std::uint64_t v = size();
            // An inclusive size within 71 of UINT64_MAX is swapped for a value below 1000. This
            // keeps the drawn value away from the very top of the range.
            if (inclusive && v >= UINT64_MAX - 71) v = below(1000);
            return WqzType::size(k, v, inclusive);
        }
        case K::i:
            return WqzType::i(isize());
        case K::e: {
            ty::tavrel_time::TtType t;
            switch (below(5)) {
                case 0:
                    t.value = bits<std::int32_t>();
                    break;
                case 1:
                    t.value = bits<std::int64_t>();
                    break;
                case 2:
                    t.value = bits<i128>();
                    break;
                case 3:
                    t.value = real<float>();
                    break;
                default:
                    t.value = real<double>();
                    break;
            }
            return WqzType::time(t);
        }
        case K::w:
            return WqzType::world({u64()});
        case K::wm:
            return WqzType::world_cell({u64()});
        case K::wa: {
            ty::network::WaAddress a;
            auto field = [this]() -> std::optional<std::string> {
                if (!coin()) return std::nullopt;
                std::string s = ascii(10);
                std::erase(s, '\0');
                return s;
            };
            a.line1 = field();
            a.line2 = field();
            a.city = field();
            a.region = field();
            a.postal_code = field();
            // The country is two bytes when present, and each address line appears with even odds.
            if (coin()) a.country = std::array<std::uint8_t, 2>{'N', 'Z'};
            return {k, a};
        }
        case K::v:
            return {k, ty::wqz_type::Wrapped{bits<std::uint8_t>(), bytes(20)}};
        case K::r:
            return {k, ty::wqz_type::RCodes{static_cast<std::uint8_t>(below(36)),
                                            static_cast<std::uint8_t>(below(10)), bytes(8)}};
        case K::re:
        case K::ri:
            return {k, bits<std::uint8_t>()};
        case K::rx:
        case K::rp:
            return {k, bits<std::uint16_t>()};
        case K::rz:
            return {k, real<float>()};
        case K::ru:
            return {k, std::array<std::uint8_t, 3>{1, 2, bits<std::uint8_t>()}};
        case K::rs:
            return {k, std::array<std::uint16_t, 3>{1, 2, bits<std::uint16_t>()}};
        case K::rf:
            return {k, std::array<float, 3>{real<float>(), 0.5f, -1.0f}};
        case K::ra:
            return {k, std::array<std::uint8_t, 4>{1, 2, 3, bits<std::uint8_t>()}};
        case K::rt:
            return {k, std::array<std::uint16_t, 4>{1, 2, 3, bits<std::uint16_t>()}};
        case K::rh:
            return {k, std::array<float, 4>{real<float>(), 0, 1, 2}};
        case K::rm: {
            // A matrix of 0 to 3 rows and columns holds rows*cols floats plus one further float.
            std::uint64_t rows = below(4), cols = below(4);
            return {k, ty::wqz_type::ColourMatrix{rows, cols, elems<float>(*this, rows * cols),
                                                  real<float>()}};
        }
        case K::p: {
            ty::tensor::BitPackedTensor t;
            t.bit_depth = static_cast<std::uint8_t>(1 + below(8));
            t.shape = {1 + below(4), 1 + below(4)};
            // The byte count is the bits rounded up: a 3x2 shape at depth 5 is 30 bits, and (30 +
            // 7) / 8 gives 4 bytes.
            t.data = Bytes((t.shape[0] * t.shape[1] * t.bit_depth + 7) / 8, 0x5A);
            return {k, t};
        }
        case K::op:
            return {k, ty::wqz_type::Opcode{static_cast<char>('a' + below(26)),
                                            static_cast<char>('a' + below(26))}};
        default:
            // Kinds no case covers get an empty value, which the tests pass on to the writer as
            // is.
            return {};
    }
}

// Kinds whose bytes the reader refuses by design.
bool written_but_never_read(Kind k) {
    // For these kinds the test expects the reader to fail after the writer has succeeded.
    switch (k) {
        case K::hc:
        case K::hk:
        case K::r:
        case K::re:
        case K::rx:
        case K::rz:
        case K::ri:
        case K::ru:
        case K::rs:
        case K::rf:
        case K::rh:
        case K::rm:
            return true;
        default:
            return false;
    }
}

// One-dimensional integer tensors are written in the vector form and read back as vectors, and
// byte vectors read back as one-dimensional tensors: the kind changes, the bytes do not.
bool kind_changes_on_read(const WqzType& v) {
    // v_u3 always changes kind, and tensors from t_u4 to t_i7 change only when they have exactly
    // one dimension.
    if (v.kind == K::v_u3) return true;
    const auto* t = v.get_if<ty::tensor::AnyTensor>();
    if (!t || v.kind < K::t_u4 || v.kind > K::t_i7) return false;
    return std::visit([](const auto& x) { return x.shape.size() == 1; }, *t);
}

// Stub readers and writers of families still being built answer with these words.
bool not_built_yet(const std::string& text) {
    // Either word order counts, so a stub's message lets the test skip that kind rather than fail.
    return text.find("not yet supported") != std::string::npos ||
           text.find("not supported yet") != std::string::npos;
}

TEST(RoundTrip, RandomValuesOfEveryKindReadBackByteExact) {
    Gen g(20261212);
    int checked = 0;
    // Forty rounds over every kind, each round drawing a fresh value per kind.
    for (int round = 0; round < 40; ++round) {
        for (int ki = 0; ki < ty::wqz_type::KIND_COUNT; ++ki) {
            auto k = static_cast<Kind>(ki);
            WqzType value = g.value(k);
            SCOPED_TRACE(value.debug());
            auto wire = value.flatten_inner();
            if (!wire && not_built_yet(wire.error().text)) continue;
            ASSERT_TRUE(wire.has_value()) << wire.error().text;
            // Behind other bytes, so that positions and ends are checked too.
            Bytes doc{'z', '3', 9};
            doc.insert(doc.end(), wire->begin(), wire->end());
            doc.push_back('{');
            std::size_t pos = 3;
            auto back = decoding::parse::parse(doc, pos);
            if (written_but_never_read(k)) {
                ASSERT_FALSE(back.has_value());
                continue;
            }
            if (!back && not_built_yet(back.error().to_string())) continue;
            ASSERT_TRUE(back.has_value()) << back.error().debug();
            // pos must land just past the written bytes, never on the trailing '{'.
            ASSERT_EQ(pos, 3 + wire->size());
            auto again = back->flatten_inner();
            ASSERT_TRUE(again.has_value()) << again.error().text;
            // Writing the value read back must give the same bytes, even when kind or debug text
            // differs.
            ASSERT_EQ(*again, *wire);
            // Kinds that read back as themselves hold the same value (NaNs aside: debug text).
            if (k != K::u && k != K::i && k != K::b && k != K::l && !kind_changes_on_read(value)) {
                ASSERT_EQ(back->debug(), value.debug());
            }
            ++checked;
        }
    }
    // The count must pass 4000 over 40 rounds, more than 100 kinds per round. That keeps skips
    // from quietly emptying the test.
    EXPECT_GT(checked, 40 * 100);
}

TEST(RoundTrip, SizeKindsComeBackAsTheirFixedWidthTwins) {
    struct Case {
        WqzType written;
        std::string_view read;
    } cases[] = {
        {WqzType::size(K::u, 5), "u3(5)"},
        {WqzType::size(K::u, 300), "u4(300)"},
        {WqzType::size(K::u, 5, true), "u3(21)"},
        {WqzType::size(K::u, 70000), "u5(70000)"},
        {WqzType::size(K::u, 1ull << 40), "u6(1099511627776)"},
        {WqzType::i(-1), "i3(-1)"},
        {WqzType::i(-129), "i4(-129)"},
        {WqzType::i(INT64_MIN), "i6(-9223372036854775808)"},
        {WqzType::size(K::b, 7, true), "b(7, false)"},
        {WqzType::size(K::l, 7, true), "l(7, false)"},
    };
    for (const auto& c : cases) {
        // These cases use flatten rather than flatten_inner and start at pos 0. Each shows the
        // fixed width or form its value reads back as, such as 300 as u4 and -129 as i4.
        Bytes wire = c.written.flatten();
        std::size_t pos = 0;
        auto back = decoding::parse::parse(wire, pos);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->debug(), c.read);
    }
}

// Bytes that reach deep into the readers: markers, width digits, 0x00 and 0xFF.
std::uint8_t fuzz_byte(Gen& g) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyz{}34567890PRIVHspmf\x00\xFF\x01\x1F\x80"sv;
    // A quarter of the time any byte is used; otherwise a byte from the alphabet. The sv suffix
    // keeps the NUL inside the alphabet, which a plain C string would end at.
    return g.below(4) == 0 ? static_cast<std::uint8_t>(g.u64())
                           : static_cast<std::uint8_t>(alphabet[g.below(alphabet.size())]);
}

Bytes random_document(Gen& g) {
    Bytes doc;
    // Zero to three random values are joined end to end, and values whose writer fails are left
    // out.
    for (std::uint64_t n = g.below(4); n > 0; --n) {
        auto k = static_cast<Kind>(g.below(ty::wqz_type::KIND_COUNT));
        auto wire = g.value(k).flatten_inner();
        if (wire) doc.insert(doc.end(), wire->begin(), wire->end());
    }
    return doc;
}

void mutate(Gen& g, Bytes& doc) {
    for (std::uint64_t n = 1 + g.below(3); n > 0; --n) {
        // at ranges up to doc.size(), so inserting at the end and truncating to the full length
        // are both possible.
        std::size_t at = g.below(doc.size() + 1);
        switch (g.below(4)) {
            case 0:
                if (at < doc.size()) doc[at] = fuzz_byte(g);
                break;
            case 1:
                doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), fuzz_byte(g));
                break;
            case 2:
                if (at < doc.size()) doc.erase(doc.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                // Truncating at `at` may empty the document or leave it as it was.
                doc.resize(at);
                break;
        }
    }
}

// Reads values until the end or the first failure. Every value read must write and read back
// to the same value, and the position must only move forward inside the input.
void read_all(const Bytes& doc) {
    // The loop ends at the end of the input or returns at the first failure.
    std::size_t pos = 0;
    while (pos < doc.size()) {
        std::size_t before = pos;
        auto v = decoding::parse::parse(doc, pos);
        if (!v) {
            (void)v.error().to_string();
            return;
        }
        // Each successful parse must move pos on, or the loop would never end.
        ASSERT_GT(pos, before);
        ASSERT_LE(pos, doc.size());
        std::string text = v->debug();
        auto wire = v->flatten_inner();
        // Values whose writer refuses them are not read back, and reading goes on.
        if (!wire) continue;
        std::size_t again_pos = 0;
        // The written bytes are parsed alone from 0, apart from the rest of the document.
        auto again = decoding::parse::parse(*wire, again_pos);
        ASSERT_TRUE(again.has_value()) << text << ": " << again.error().to_string();
        if (v->kind == K::x) {
            // The text writer normalises (NFC), so a decoded text may come back composed; once
            // written, its bytes must be stable.
            auto stable = again->flatten_inner();
            ASSERT_TRUE(stable.has_value());
            ASSERT_EQ(*stable, *wire);
        } else if (kind_changes_on_read(*v)) {
            auto stable = again->flatten_inner();
            ASSERT_TRUE(stable.has_value());
            ASSERT_EQ(*stable, *wire);
        } else {
            ASSERT_EQ(again->debug(), text);
        }
        // The rewritten value must use up its whole buffer.
        ASSERT_EQ(again_pos, wire->size());
    }
}

std::uint64_t fuzz_iterations() {
    const char* env = std::getenv("WQZ_FUZZ_ITERATIONS");
    // The count is read in base 10 with a default of 200000. Text that is not a number gives 0,
    // which runs no iterations.
    return env ? std::strtoull(env, nullptr, 10) : 200000;
}

TEST(Fuzz, RandomAndDamagedInputsFailCleanly) {
    Gen g(7);
    const std::uint64_t n = fuzz_iterations();
    for (std::uint64_t i = 0; i < n; ++i) {
        Bytes doc;
        // Even iterations are up to 23 fuzz bytes. Odd ones are valid documents that mutate has
        // damaged.
        if (i % 2 == 0) {
            doc.resize(g.below(24));
            for (auto& b : doc)
                b = fuzz_byte(g);
        } else {
            doc = random_document(g);
            mutate(g, doc);
        }
        read_all(doc);
        // An ASSERT inside read_all returns only from read_all, so the failure is caught here. The
        // input that caused it is printed and the test stops.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "input " << testing::PrintToString(doc);
            return;
        }
    }
}

}  // namespace
}  // namespace wqz
