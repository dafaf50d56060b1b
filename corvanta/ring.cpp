#include "corvanta/ring.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "corvanta/detail/fields.hpp"
#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "platform/crypto/blake3.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/file_format.hpp"

namespace corvanta::ring {
namespace {

using detail::Field;
using wqz::Kind;
using wqz::WqzType;

constexpr std::string_view ROOT_SCHEMA = "corvanta.root";
constexpr std::string_view SPINE_SCHEMA = "corvanta.spine";

WqzType u(std::uint64_t v) {
    return WqzType::size(Kind::u, v);
}
WqzType hp(const Seal& s) {
    return WqzType::bytes(Kind::hp, wqz::Bytes(s.begin(), s.end()));
}
WqzType e6(std::int64_t t) {
    return WqzType::time(wqz::types::tavrel_time::TtType{t});
}

Error decode_err(const wqz::DecodeError& e) {
    return Error::corrupt("wqz parse: " + e.debug());
}

// The frame every commit record shares: magic, seal, '>', schema id; then its fields.
[[nodiscard]] Result<std::vector<Field>> open_record(block::BlockIn block, std::string_view schema,
                                                     std::string_view prefix) {
    if (!wqz::file_format::has_magic(block)) return std::unexpected(Error::bad_magic());
    std::size_t pos = 4;
    auto seal = wqz::decoding::parse::parse(block, pos);
    if (!seal) return std::unexpected(decode_err(seal.error()));
    const wqz::Bytes* stored = detail::hp_bytes(*seal);
    if (!stored) return std::unexpected(Error::corrupt("expected hp after magic"));
    if (pos >= BLOCK_SIZE || block[pos] != '>')
        return std::unexpected(Error::corrupt("expected '>' after hp"));
    ++pos;
    const auto hash = platform::blake3::hash(block.subspan(pos));
    if (!std::ranges::equal(*stored, hash)) return std::unexpected(Error::seal_failed());

    auto id = wqz::decoding::parse::parse(block, pos);
    if (!id) return std::unexpected(decode_err(id.error()));
    const std::string* id_text = id->text_if();
    if (id->kind != Kind::d || !id_text)
        return std::unexpected(Error::corrupt("expected schema id"));
    if (*id_text != schema) return std::unexpected(Error::corrupt("foreign schema: " + *id_text));
    if (pos >= BLOCK_SIZE)
        return std::unexpected(Error::corrupt(std::string(prefix) + "missing gen"));
    auto fields = detail::read_fields(block, pos);
    if (!fields) return std::unexpected(decode_err(fields.error()));
    return std::move(*fields);
}

// Field setters: a value of a kind that does not fit leaves the field as it was.
[[nodiscard]] Result<void> take(std::optional<std::uint64_t>& out, const WqzType& v) {
    if (auto n = detail::as_u64(v)) out = n;
    return {};
}

[[nodiscard]] Result<void> take(std::optional<Seal>& out, const WqzType& v) {
    const wqz::Bytes* bytes = detail::hp_bytes(v);
    if (!bytes) return {};
    if (bytes->size() != 32)
        return std::unexpected(
            Error::corrupt(platform::format("hash length {} != 32", bytes->size())));
    Seal s;
    std::ranges::copy(*bytes, s.begin());
    out = s;
    return {};
}

[[nodiscard]] Result<void> take(std::optional<std::int64_t>& out, const WqzType& v) {
    if (v.kind != Kind::e) return {};
    const auto* t = v.get_if<wqz::types::tavrel_time::TtType>();
    if (!t) return {};
    if (const auto* n = std::get_if<std::int64_t>(&t->value)) out = *n;
    return {};
}

// Where a record's field lands when read.
struct Slot {
    std::string_view name;
    std::variant<std::optional<std::uint64_t>*, std::optional<Seal>*, std::optional<std::int64_t>*>
        out;
    bool required = true;
};

// Fills the slots from the fields (unknown names are skipped; of two fields of one name the later
// counts), then names the first required slot, in the table's order, that is still empty.
[[nodiscard]] Result<void> take_fields(const std::vector<Field>& fields,
                                       std::span<const Slot> slots, std::string_view prefix) {
    for (const auto& [name, value] : fields) {
        const auto slot = std::ranges::find(slots, name, &Slot::name);
        if (slot == slots.end()) continue;
        TRY(std::visit([&](auto* out) { return take(*out, value); }, slot->out));
    }
    for (const Slot& slot : slots) {
        if (slot.required && !std::visit([](auto* out) { return out->has_value(); }, slot.out))
            return std::unexpected(
                Error::corrupt(std::string(prefix) + "missing " + std::string(slot.name)));
    }
    return {};
}

}  // namespace

// ---- root entries ----

Block RootEntry::encode() const {
    auto d = block::begin_block(ROOT_SCHEMA);
    block::put_field(d, "gen", u(gen));
    block::put_field(d, "prev", hp(prev));
    block::put_field(d, "ring", u(ring));
    block::put_field(d, "at", u(at));
    block::put_field(d, "was", u(was));
    block::put_field(d, "since", u(since));
    block::put_field(d, "band", u(band));
    block::put_field(d, "stay", u(stay));
    block::put_field(d, "time", e6(time));
    return block::seal(d);
}

Seal RootEntry::body_hash() const {
    return block::seal_of(encode());
}

Result<RootEntry> RootEntry::decode(block::BlockIn block) {
    auto fields = TRY(open_record(block, ROOT_SCHEMA, "root: "));
    std::optional<std::uint64_t> gen, ring, at, was, since, band, stay;
    std::optional<Seal> prev;
    std::optional<std::int64_t> time;
    const Slot slots[] = {{"gen", &gen},   {"prev", &prev}, {"ring", &ring},
                          {"at", &at},     {"was", &was},   {"since", &since},
                          {"band", &band}, {"stay", &stay}, {"time", &time}};
    TRY(take_fields(fields, slots, "root: "));
    return RootEntry{*gen,  *prev, static_cast<std::uint8_t>(*ring & 0xFF),
                     *at,   *was,  *since,
                     *band, *stay, *time};
}

// ---- spine entries ----

Block SpineEntry::encode() const {
    // Written in place (the same bytes as the values' writer) but for the time: every commit
    // encodes its entry, and the generic writer built a value and a byte vector for each field.
    auto d = block::begin_block(SPINE_SCHEMA);
    block::put_size(d, "gen", gen);
    block::put_hash(d, "prev", prev);
    block::put_size(d, "ring", ring);
    block::put_size(d, "tract", tract);
    block::put_hash(d, "hamt", hamt);
    block::put_size(d, "hamtat", hamtat);
    block::put_size(d, "plow", plow);
    block::put_size(d, "live", live);
    block::put_field(d, "time", e6(time));
    if (reap) block::put_size(d, "reap", *reap);
    return block::seal(d);
}

Seal SpineEntry::body_hash() const {
    return block::seal_of(encode());
}

Result<SpineEntry> SpineEntry::decode(block::BlockIn block) {
    auto fields = TRY(open_record(block, SPINE_SCHEMA, ""));
    std::optional<std::uint64_t> gen, ring, tract, hamtat, plow, live, reap;
    std::optional<Seal> prev, hamt;
    std::optional<std::int64_t> time;
    const Slot slots[] = {{"gen", &gen},         {"prev", &prev}, {"ring", &ring},
                          {"tract", &tract},     {"hamt", &hamt}, {"hamtat", &hamtat},
                          {"plow", &plow},       {"live", &live}, {"time", &time},
                          {"reap", &reap, false}};
    TRY(take_fields(fields, slots, ""));
    const auto shift = static_cast<std::uint8_t>(*ring & 0xFF);
    if (shift < 1 || shift > 32)
        return std::unexpected(Error::corrupt(platform::format("insane ring exponent {}", shift)));
    return SpineEntry{*gen, *prev, shift, *tract, *hamt, *hamtat, *plow, *live, *time, reap};
}

// ---- slots ----

Result<std::optional<RootEntry>> read_root(BlockDev& device) {
    std::optional<RootEntry> best;
    Block block{};
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(4, device.blocks()); ++i) {
        TRY(device.read(i, block));
        auto entry = RootEntry::decode(block);
        if (!entry || (entry->gen & 3) != i) continue;
        if (!best || entry->gen > best->gen) best = *entry;
    }
    return best;
}

SlotClass classify(block::BlockIn block, std::uint64_t slot, bool check, std::uint8_t shift) {
    if (block::is_blank(block)) return Empty{};
    auto entry = SpineEntry::decode(block);
    if (!entry) return Foreign{};
    if (check && entry->ring != shift) return Foreign{};
    const std::uint64_t mask = (std::uint64_t{1} << entry->ring) - 1;
    if ((entry->gen & mask) != slot) return Foreign{};
    return *entry;
}

// ---- the ring ----

Ring::Ring(Mirror mirror, std::uint64_t base, std::uint8_t shift)
    : mirror_(std::move(mirror)), base_(base), shift_(shift) {}

Result<std::optional<std::uint8_t>> Ring::bootstrap_n(Mirror& mirror) {
    std::uint64_t n = mirror.primary().blocks();
    if (auto* second = mirror.secondary()) n = std::min(n, second->blocks());
    Block block{};
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(n, 16); ++i) {
        TRY(mirror.primary().read(i, block));
        const SlotClass c = classify(block, i, false, 0);
        if (const auto* entry = std::get_if<SpineEntry>(&c)) return entry->ring;
    }
    return std::nullopt;
}

Result<Ring> Ring::open_at(BlockDev& primary, BlockDev* secondary, std::uint8_t shift,
                           std::uint64_t base) {
    auto lent = std::make_unique<block::BorrowedDev>(primary);
    std::unique_ptr<BlockDev> second;
    if (secondary) second = std::make_unique<block::BorrowedDev>(*secondary);
    Ring ring(Mirror(std::move(lent), std::move(second)), base, shift);
    TRY(ring.open());
    return ring;
}

Result<SlotClass> Ring::gen_at(std::uint64_t slot) {
    Block block{};
    TRY(mirror_.primary().read(base_ + slot, block));
    return classify(block, slot, true, shift_);
}

Result<std::optional<Found>> Ring::search(std::uint64_t lo, std::uint64_t hi) {
    // Step over leading slots that cannot be trusted.
    SlotClass best;
    for (;; ++lo) {
        auto c = TRY(gen_at(lo));
        if (!std::holds_alternative<Foreign>(c)) {
            best = std::move(c);
            break;
        }
        if (lo >= hi) return std::nullopt;
    }
    // Slots up to the head hold rising generations; later ones older ones or nothing.
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo + 1) / 2;
        auto c = TRY(gen_at(mid));
        if (std::holds_alternative<Foreign>(c)) {
            auto left = search(lo, mid - 1);
            if (!left) return left;
            auto right = search(mid, hi);
            if (!right) return right;
            if (*left && (!*right || (*right)->entry.gen <= (*left)->entry.gen)) return left;
            return right;
        }
        const auto* entry = std::get_if<SpineEntry>(&c);
        const auto* held = std::get_if<SpineEntry>(&best);
        if (!entry || (held && held->gen >= entry->gen)) {
            hi = mid - 1;
        } else {
            best = std::move(c);
            lo = mid;
        }
    }
    if (auto* entry = std::get_if<SpineEntry>(&best)) return Found{lo, std::move(*entry)};
    return std::nullopt;
}

Result<void> Ring::open() {
    auto found = TRY(search(0, slots() - 1));
    if (found) set_head(found->entry, found->slot, found->entry.body_hash());
    return {};
}

void Ring::set_head(const SpineEntry& entry, std::uint64_t slot, const Seal& seal) {
    head_ = entry;
    head_slot_ = slot;
    head_seal_ = seal;
}

SlotClass Ring::classify_known(block::BlockIn block, std::uint64_t slot) {
    const auto same = [&](const Known& k) {
        return k.slot == slot && std::memcmp(k.bytes.data(), block.data(), BLOCK_SIZE) == 0;
    };
    if (const auto it = std::ranges::find_if(known_, same); it != known_.end()) return it->what;
    SlotClass what = classify(block, slot, true, shift_);
    know(block, slot, what);
    return what;
}

void Ring::know(block::BlockIn block, std::uint64_t slot, const SlotClass& what) {
    // The four newest generations and a few whose slots a wrapped run reads.
    constexpr std::size_t KEPT = 8;
    Known* into = nullptr;
    if (const auto it = std::ranges::find(known_, slot, &Known::slot); it != known_.end()) {
        into = &*it;
    } else if (known_.size() < KEPT) {
        into = &known_.emplace_back();
    } else {
        into = &known_[next_known_];
        next_known_ = (next_known_ + 1) % KEPT;
    }
    into->slot = slot;
    std::ranges::copy(block, into->bytes.begin());
    into->what = what;
}

Result<void> Ring::check_next(const SpineEntry& entry) const {
    if (head_) {
        if (entry.gen != head_->gen + 1)
            return std::unexpected(Error::corrupt(
                platform::format("append gen {} after head {}", entry.gen, head_->gen)));
        if (entry.prev != head_seal_)
            return std::unexpected(Error::corrupt("prev_hash does not chain to head"));
    } else {
        if (entry.gen != 0)
            return std::unexpected(
                Error::corrupt(platform::format("genesis must be gen 0, got {}", entry.gen)));
        if (entry.prev != Seal{})
            return std::unexpected(Error::corrupt("genesis prev_hash must be zeros"));
    }
    if (entry.ring != shift_)
        return std::unexpected(Error::corrupt("entry geometry does not match ring"));
    return {};
}

Result<void> Ring::append(const SpineEntry& entry) {
    TRY(check_next(entry));
    const std::uint64_t slot = entry.gen & (slots() - 1);
    // The blocks the entry commits are durable and read back before the entry is written.
    TRY(mirror_.settle());
    // The entry is durable on the primary before the secondary gets it: the open finds the ring on
    // the primary alone, and a secondary that a crash left ahead of it would hold the only entry
    // of a new vault (which the open then refuses to format) or a generation that the open does
    // not see and that the next commits' blocks overwrite, ready to be copied back as the newer
    // file. Syncing both at once lets the secondary's sync land first.
    // Block-aligned, so that a file with direct I/O writes it without a copy of its own.
    alignas(BLOCK_SIZE) const Block encoded = entry.encode();
    TRY(mirror_.write_verified(base_ + slot, encoded));
    set_head(entry, slot, block::seal_of(encoded));
    return {};
}

Result<std::vector<std::uint64_t>> Ring::append_then_fences(const SpineEntry& entry,
                                                            std::size_t n) {
    const std::uint64_t slot = entry.gen & (slots() - 1);
    const std::uint64_t count = std::min<std::uint64_t>(entry.gen + 1, n);
    if (count == 0 || slot + 1 < count) {
        TRY(append(entry));
        return recent_fences(n);
    }
    // Every commit reads the newest slots for the fence right after its entry's read-back: one
    // request does both. The same order of durability steps as `append`.
    TRY(check_next(entry));
    TRY(mirror_.settle());
    const std::uint64_t first = slot + 1 - count;
    const std::span<std::uint8_t> run = fence_run(count);
    alignas(BLOCK_SIZE) const Block encoded = entry.encode();  // as in `append`
    TRY(mirror_.write_verified_among(base_ + slot, encoded, base_ + first, run));
    set_head(entry, slot, block::seal_of(encoded));
    // The entry just read back is the one encoded (`write_verified_among` saw to it): known
    // already, it is not checked and parsed again among the fences.
    know(encoded, slot, entry);
    return fences_in(run, first, count);
}

std::span<std::uint8_t> Ring::fence_run(std::uint64_t count) {
    if (fence_blocks_.size() < count) fence_blocks_.resize(static_cast<std::size_t>(count));
    return {fence_blocks_.front().bytes.data(), static_cast<std::size_t>(count) * BLOCK_SIZE};
}

std::vector<std::uint64_t> Ring::fences_in(std::span<const std::uint8_t> run, std::uint64_t first,
                                           std::uint64_t count) {
    std::vector<std::uint64_t> fences;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t g = head_->gen - k;
        const std::uint64_t slot = g & (slots() - 1);
        const block::BlockIn b(run.data() + (slot - first) * BLOCK_SIZE, BLOCK_SIZE);
        const SlotClass c = classify_known(b, slot);
        const auto* entry = std::get_if<SpineEntry>(&c);
        fences.push_back(entry && entry->gen == g ? entry->fence() : 0);
    }
    return fences;
}

Result<std::vector<std::uint64_t>> Ring::recent_fences(std::size_t n) {
    if (!head_) return std::vector<std::uint64_t>{};
    const std::uint64_t count = std::min<std::uint64_t>(head_->gen + 1, n);
    if (count == 0) return std::vector<std::uint64_t>{};
    const std::uint64_t first = (head_->gen - (count - 1)) & (slots() - 1);
    // Every commit asks: the slots lie side by side unless they wrap, and one request reads them.
    if (first + count <= slots()) {
        const std::span<std::uint8_t> run = fence_run(count);
        TRY(mirror_.primary().read_run(base_ + first, run));
        return fences_in(run, first, count);
    }
    std::vector<std::uint64_t> fences;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t g = head_->gen - k;
        const SlotClass c = TRY(gen_at(g & (slots() - 1)));
        const auto* entry = std::get_if<SpineEntry>(&c);
        fences.push_back(entry && entry->gen == g ? entry->fence() : 0);
    }
    return fences;
}

}  // namespace corvanta::ring
