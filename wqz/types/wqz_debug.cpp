// The debug text of every kind: the kind name and the held fields in parentheses. Error texts
// of the file reader embed it, so its form is part of what users see.
#include "wqz/types/debug_text.hpp"
#include "wqz/types/wqz_type.hpp"

namespace wqz::types::wqz_type {
namespace {

using namespace debug_text;

// A visitor over the payload variant that writes only the text between the parentheses. It keeps
// kind because a Size prints its inclusive flag only for kinds b, l and u.
struct Fields {
    std::string& out;
    Kind kind;

    void operator()(std::monostate) {}
    void operator()(const std::string& text) { append_quoted(out, text); }
    void operator()(const Size& s) {
        out += std::to_string(s.value);
        // For kind b, an inclusive Size of 5 writes "5, true"; for any other kind it writes just
        // "5".
        if (kind == Kind::b || kind == Kind::l || kind == Kind::u) {
            out += s.inclusive ? ", true" : ", false";
        }
    }
    void operator()(bool v) { out += v ? "true" : "false"; }
    // Integer types without a non-template overload print in decimal; bool instead takes its exact
    // non-template match and prints as true or false.
    template <class T>
    requires std::is_integral_v<T>
    void operator()(T v) { out += std::to_string(v); }
    void operator()(u128 v) { append_u128(out, v); }
    void operator()(i128 v) { append_i128(out, v); }
    void operator()(float v) { append_float(out, v); }
    void operator()(double v) { append_float(out, v); }
    template <class F>
    void operator()(const std::complex<F>& v) {
        append_complex(out, v);
    }
    void operator()(const Bytes& bytes) { append_bytes(out, bytes); }
    void operator()(const Wrapped& w) {
        out += std::to_string(w.algorithm);
        out += ", ";
        append_bytes(out, w.data);
    }
    void operator()(const RCodes& r) {
        out += std::to_string(r.first);
        out += ", ";
        out += std::to_string(r.second);
        out += ", ";
        append_bytes(out, r.data);
    }
    template <class T, std::size_t N>
    void operator()(const std::array<T, N>& channels) {
        list(channels);
    }
    void operator()(const ColourMatrix& m) {
        out += std::to_string(m.rows);
        out += ", ";
        out += std::to_string(m.columns);
        out += ", ";
        list(m.list);
        out += ", ";
        append_float(out, m.trailing);
    }
    void operator()(const Opcode& op) {
        append_char(out, op.first);
        out += ", ";
        append_char(out, op.second);
    }
    void operator()(const tavrel_time::TtType& t) { tavrel_time::append_debug(out, t); }
    void operator()(const world_coord::WorldCoord& c) { world_coord::append_debug(out, c); }
    void operator()(const world_cell::WorldCell& c) { world_cell::append_debug(out, c); }
    void operator()(const network::WaAddress& a) { network::append_debug(out, a); }
    void operator()(const network::NetAddr&) {}  // printed whole by debug() below
    void operator()(const tensor::AnyVector& v) { tensor::append_debug(out, v); }
    void operator()(const tensor::AnyTensor& t) { tensor::append_debug(out, t); }
    void operator()(const tensor::AnyStrided& t) { tensor::append_debug(out, t); }
    void operator()(const tensor::BitPackedTensor& t) { tensor::append_debug(out, t); }
    template <class T>
    void operator()(const Boxed<T>& boxed) {
        if (boxed.has_value()) (*this)(*boxed);
    }

    template <class Range>
    void list(const Range& items) {
        // Writes "[a, b, c]", copying each item and printing it by its type's overload; an empty
        // range gives "[]".
        out += '[';
        bool first = true;
        for (auto item : items) {
            if (!first) out += ", ";
            first = false;
            (*this)(item);
        }
        out += ']';
    }
};

}  // namespace

std::string WqzType::debug() const {
    std::string out;
    // The network kinds print their name with their fields, which depend on the kind.
    if (auto* addr = get_if<network::NetAddr>()) {
        // The kind is passed along so network::append_debug writes both the name and the fields
        // itself.
        network::append_debug(out, kind, *addr);
        return out;
    }
    out = kind_name(kind);
    // A payload holding nothing prints as the bare kind name, with no parentheses.
    if (std::holds_alternative<std::monostate>(payload)) return out;
    out += '(';
    // Fields appends directly into out, between the parentheses written around this call.
    std::visit(Fields{out, kind}, payload);
    out += ')';
    return out;
}

}  // namespace wqz::types::wqz_type
