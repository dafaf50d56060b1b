#include "sabo/librarian.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "sabo/detail/log.hpp"

namespace sabo {
namespace {

using corvanta::vault::BatchOp;
using platform::log::Level;

constexpr std::uint64_t BYTES_PER_BLOCK = 3072;  // value bytes a tract block holds, roughly
constexpr std::uint64_t HEADROOM = 64;
constexpr int MAX_APPLICATIONS = 40;
constexpr std::uint64_t SLOW_COMMIT_MS = 200;
// A writer that is slow to come back costs the others at most half a commit, and never long.
constexpr std::chrono::steady_clock::duration MAX_GATHER = std::chrono::milliseconds(20);
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t doubled(std::uint64_t n) {
    return n > MAX / 2 ? MAX : 2 * n;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > MAX - b ? MAX : a + b;
}

std::uint64_t bytes_of(std::span<const BatchOp> changes) {
    std::uint64_t total = 0;
    for (const auto& op : changes)
        if (op.value) total += op.value->size();
    return total;
}

ChangeReply grow_error(const corvanta::Error& e) {
    return std::unexpected(platform::format("vault grow: {}", e.display()));
}

ChangeReply apply_growing(VaultAccess& vault, std::span<const BatchOp> changes) {
    for (int applied = 1;; ++applied) {
        auto r = vault.apply_batch(changes, unix_now());
        if (r) return {};
        if (r.error().kind != corvanta::Error::Kind::TractFull)
            return std::unexpected(r.error().display());
        const std::uint64_t from = vault.tract_size();
        const std::uint64_t to = doubled(from);
        detail::log(Level::Info,
                    "sabo: tract full of live data \u2014 growing {} -> {} blocks (batch)", from,
                    to);
        if (auto g = vault.grow(to, unix_now()); !g) return grow_error(g.error());
        if (applied == MAX_APPLICATIONS)
            return std::unexpected(
                std::string("vault grow loop exhausted \u2014 growth is not sticking (batch)"));
    }
}

// The messages the librarian serves at once: a batch's changes in order, the writers to answer,
// and the reads.
struct Mail {
    std::vector<BatchOp> changes;
    std::vector<platform::ReplySender<ChangeReply>> writers;
    std::vector<GetOp> reads;
    platform::ReplyWakes wakes;  // the writers that sleep on their shared bell, to be woken

    void take(VaultOp op) {
        if (auto* get = std::get_if<GetOp>(&op)) {
            reads.push_back(std::move(*get));
        } else if (auto* put = std::get_if<PutOp>(&op)) {
            changes.push_back({put->address, std::move(put->stored), put->sealed});
            writers.push_back(std::move(put->reply));
        } else if (auto* del = std::get_if<DeleteOp>(&op)) {
            changes.push_back({del->address, std::nullopt});
            writers.push_back(std::move(del->reply));
        }  // a ring that came after its gather ended has nothing left to say
    }
};

// Closed-loop writers that were just answered come back within moments, while the writers that
// queued during the last commit are already waiting: without this wait, the two groups would take
// turns, each committing without the other. The wait ends as soon as every writer inside the store
// has sent its change. A writer that leaves instead rings; it may be one that was answered and
// writes again at once, so the batch gives it a moment to come back before it goes without it.
// Between a change and the next, or a ring, the librarian sleeps; before it sleeps, the vault
// drafts the changes it holds (a read would drop the draft, which must not show uncommitted
// changes): that work is then not left between the batch's completion and its first write.
void gather(platform::Receiver<VaultOp>& mailbox, Mail& mail, WriterCount& writers,
            std::chrono::steady_clock::duration limit, VaultAccess& vault) {
    using Clock = std::chrono::steady_clock;
    constexpr auto COMING_BACK = std::chrono::microseconds(100);
    if (mail.changes.empty()) return;
    const auto deadline = Clock::now() + limit;
    auto until = deadline;
    std::size_t drafted = 0;
    while (writers.awaits(mail.changes.size())) {
        if (mail.reads.empty() && drafted < mail.changes.size()) {
            vault.draft(mail.changes);
            drafted = mail.changes.size();
            continue;  // changes may have come meanwhile
        }
        const auto now = Clock::now();
        if (now >= until) {
            if (until == deadline) break;
            until = deadline;  // the writer came back: its change is on its way
            continue;
        }
        auto more = mailbox.recv_timeout(until - now);
        if (!more) {
            if (more.error() == platform::RecvError::Closed) break;
            continue;
        }
        if (std::holds_alternative<LeftOp>(*more)) {
            until = std::min(deadline, Clock::now() + COMING_BACK);
            continue;
        }
        mail.take(std::move(*more));
    }
    writers.done();
    // Changes sent while it gathered woke the librarian only when they completed the batch: those
    // queued when the wait ended another way go with it, as they would have, woken one by one.
    while (auto more = mailbox.try_recv())
        mail.take(std::move(*more));
}

void serve_get(VaultAccess& vault, GetOp& op) {
    auto found = vault.get(op.address);
    GetReply reply =
        found ? GetReply(std::move(*found)) : GetReply(std::unexpected(found.error().display()));
    (void)std::move(op.reply).send(std::move(reply));  // a caller that left is not waiting
}

}  // namespace

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::uint64_t presized_tract(std::uint64_t size, std::uint64_t live, std::uint64_t batch_bytes) {
    const std::uint64_t need =
        saturating_add(saturating_add(batch_bytes / BYTES_PER_BLOCK, live), HEADROOM);
    if (size >= need) return size;
    std::uint64_t t = size == 0 ? 1 : size;  // the engine never has an empty tract
    while (t < need)
        t = doubled(t);
    return t;
}

ChangeReply commit_batch(VaultAccess& vault, std::span<const BatchOp> changes) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t bytes = bytes_of(changes);
    ChangeReply outcome;
    const std::uint64_t size = vault.tract_size();
    const std::uint64_t target = presized_tract(size, vault.live_count(), bytes);
    if (target != size) {
        detail::log(Level::Info,
                    "sabo: pre-sizing tract for a {}-byte batch \u2014 growing {} -> {} blocks",
                    bytes, size, target);
        if (auto g = vault.grow(target, unix_now()); !g) outcome = grow_error(g.error());
    }
    if (outcome) outcome = apply_growing(vault, changes);

    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    if (ms > SLOW_COMMIT_MS) {
        detail::log(Level::Warn,
                    "sabo: SLOW commit \u2014 {} op(s), {} bytes in {}ms (every vault caller "
                    "blocked behind it)",
                    changes.size(), bytes, ms);
    } else if (changes.size() >= 2) {
        detail::log(Level::Info, "sabo: group commit \u2014 {} op(s), {} bytes in {}ms",
                    changes.size(), bytes, ms);
    }
    return outcome;
}

std::vector<ChangeReply> writer_replies(VaultAccess& vault, std::span<const BatchOp> changes,
                                        const ChangeReply& outcome) {
    std::vector<ChangeReply> replies(changes.size(), outcome);
    if (outcome) return replies;
    // A vault that cannot tell (its reads fail too) leaves every writer with the failure.
    const auto held = vault.held_changes(changes);
    if (!held || held->size() != changes.size()) return replies;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if ((*held)[i]) replies[i] = {};
    return replies;
}

std::optional<ChangeReply> commit_alone(VaultSeat& seat, const WriterCount& writers,
                                        const BatchOp& change) {
    if (writers.inside() != 1 || seat.crowded.load(std::memory_order_relaxed)) return std::nullopt;
    const std::unique_lock turn(seat.turn, std::try_to_lock);
    if (!turn || !seat.vault) return std::nullopt;
    const std::span<const BatchOp> one(&change, 1);
    return writer_replies(*seat.vault, one, commit_batch(*seat.vault, one)).front();
}

void librarian(std::unique_ptr<VaultAccess> vault, platform::Receiver<VaultOp> mailbox,
               std::shared_ptr<WriterCount> writers,
               std::optional<std::chrono::steady_clock::duration> longest_gather) {
    librarian(std::make_shared<VaultSeat>(std::move(vault)), std::move(mailbox), std::move(writers),
              longest_gather);
}

void librarian(std::shared_ptr<VaultSeat> seat, platform::Receiver<VaultOp> mailbox,
               std::shared_ptr<WriterCount> inside,
               std::optional<std::chrono::steady_clock::duration> longest_gather) {
    Mail mail;
    std::chrono::steady_clock::duration last_commit{};
    for (;;) {
        auto first = mailbox.recv();
        if (!first) break;  // every store handle is gone
        // A writer committing alone finishes first.
        const std::lock_guard turn(seat->turn);
        VaultAccess* const vault = seat->vault.get();
        mail.take(std::move(*first));
        while (auto more = mailbox.try_recv())
            mail.take(std::move(*more));
        if (inside)
            gather(mailbox, mail, *inside,
                   longest_gather.value_or(std::min(last_commit / 2, MAX_GATHER)), *vault);

        for (GetOp& get : mail.reads)
            serve_get(*vault, get);
        mail.reads.clear();
        if (mail.changes.empty()) continue;
        seat->crowded.store(mail.changes.size() > 1, std::memory_order_relaxed);
        const auto started = std::chrono::steady_clock::now();
        auto replies = writer_replies(*vault, mail.changes, commit_batch(*vault, mail.changes));
        last_commit = std::chrono::steady_clock::now() - started;
        // The first writer is woken on its own, the others with one call once all have their
        // answers. Woken one by one, the first writer woken on this core took it over before the
        // others were woken, and they waited for its next change; woken all at once, they made
        // their changes side by side and the librarian drafted them only at the end.
        for (std::size_t i = 0; i < mail.writers.size(); ++i) {
            (void)std::move(mail.writers[i]).send_waking_later(std::move(replies[i]), mail.wakes);
            if (i == 0) mail.wakes.ring();
        }
        mail.wakes.ring();
        mail.changes.clear();
        mail.writers.clear();
    }
    const std::lock_guard turn(seat->turn);
    seat->vault.reset();
}

}  // namespace sabo
