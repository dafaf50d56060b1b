#include "sabo/librarian.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "corvanta/mirror.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/format.hpp"
#include "platform/testing/log_capture.hpp"
#include "sabo/flat_storage.hpp"

namespace sabo {
namespace {

using corvanta::Error;
using corvanta::vault::BatchOp;
using platform::log::Level;

Address addr(std::uint8_t n) {
    Address a{};
    a[0] = n;
    return a;
}

// A vault in memory that can hold its first commit until the test lets it go, refuse to find
// room, or fail outright; it records what the librarian asked of it.
struct FakeVault final : VaultAccess {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool hold_first = false;
        bool holding = false;
        std::map<Address, wqz::Bytes> stored;
        std::vector<std::size_t> batches;  // size of every batch applied
        std::vector<std::uint64_t> grown;  // every size asked for
        std::uint64_t size = 1024;
        std::uint64_t live = 0;
        bool always_full = false;
        std::optional<Error> fail_with;
        std::chrono::milliseconds commit_time{0};  // how long a batch keeps the librarian
        std::vector<std::thread::id> threads;      // the thread of every batch applied
        int applying = 0;                          // batches being applied now
        int most_at_once = 0;
    };
    std::shared_ptr<State> s = std::make_shared<State>();

    [[nodiscard]] corvanta::Result<std::optional<wqz::Bytes>> get(const Address& a) override {
        std::lock_guard lock(s->mutex);
        if (auto it = s->stored.find(a); it != s->stored.end()) return it->second;
        return std::nullopt;
    }
    [[nodiscard]] corvanta::Result<void> apply_batch(std::span<const BatchOp> batch,
                                                     std::uint64_t) override {
        {
            std::lock_guard lock(s->mutex);
            s->most_at_once = std::max(s->most_at_once, ++s->applying);
        }
        std::this_thread::sleep_for(s->commit_time);
        std::unique_lock lock(s->mutex);
        --s->applying;
        s->threads.push_back(std::this_thread::get_id());
        if (s->hold_first) {
            s->hold_first = false;
            s->holding = true;
            s->cv.notify_all();
            s->cv.wait(lock, [&] { return !s->holding; });
        }
        if (s->always_full) return std::unexpected(Error::tract_full());
        if (s->fail_with) return std::unexpected(*s->fail_with);
        s->batches.push_back(batch.size());
        for (const auto& op : batch) {
            if (op.value)
                s->stored[op.key] = op.value.copy();
            else
                s->stored.erase(op.key);
        }
        return {};
    }
    [[nodiscard]] corvanta::Result<void> grow(std::uint64_t size, std::uint64_t) override {
        std::lock_guard lock(s->mutex);
        s->grown.push_back(size);
        s->size = size;
        return {};
    }
    std::uint64_t tract_size() const override { return s->size; }
    std::uint64_t live_count() const override { return s->live; }
};

// A librarian on its own thread over a fake vault, with helpers that speak to it.
struct Running {
    FakeVault::State* state;
    std::shared_ptr<FakeVault::State> keep;
    platform::Sender<VaultOp> mailbox;
    std::thread thread;

    // With `inside`, the librarian counts the writers inside the store and gathers for up to 30 s,
    // so that only a ring or a complete batch ends a gather, however loaded the machine.
    explicit Running(std::unique_ptr<FakeVault> fake = std::make_unique<FakeVault>(),
                     std::shared_ptr<WriterCount> inside = nullptr) {
        keep = fake->s;
        state = keep.get();
        auto [tx, rx] = platform::channel<VaultOp>();
        mailbox = std::move(tx);
        const auto gather =
            inside ? std::optional(std::chrono::steady_clock::duration(std::chrono::seconds(30)))
                   : std::nullopt;
        thread = std::thread(
            [v = std::move(fake), r = std::move(rx), inside = std::move(inside), gather]() mutable {
                librarian(std::move(v), std::move(r), std::move(inside), gather);
            });
    }
    ~Running() { stop(); }
    // Closes the mailbox and waits for the librarian to finish what it holds.
    void stop() {
        mailbox = {};
        if (thread.joinable()) thread.join();
    }
    platform::ReplyReceiver<ChangeReply> put(std::uint8_t a, wqz::Bytes v) {
        auto [tx, rx] = platform::reply_channel<ChangeReply>();
        EXPECT_TRUE(mailbox.send(PutOp{addr(a), std::move(v), std::move(tx)}));
        return std::move(rx);
    }
    platform::ReplyReceiver<GetReply> get(std::uint8_t a) {
        auto [tx, rx] = platform::reply_channel<GetReply>();
        EXPECT_TRUE(mailbox.send(GetOp{addr(a), std::move(tx)}));
        return std::move(rx);
    }
    void wait_holding() {
        std::unique_lock lock(state->mutex);
        state->cv.wait(lock, [&] { return state->holding; });
    }
    void release() {
        {
            std::lock_guard lock(state->mutex);
            state->holding = false;
        }
        state->cv.notify_all();
    }
};

TEST(Librarian, WritersWaitingTogetherShareOneCommitAndReadsSeeTheCommittedState) {
    platform::fixtures::LogCapture log(Level::Info);
    Running lib;
    lib.state->hold_first = true;
    auto first = lib.put(1, {1});
    lib.wait_holding();  // the librarian is busy committing the first write
    auto a = lib.put(2, {2, 2});
    auto read_before = lib.get(2);  // queued behind a write to the same address
    auto b = lib.put(3, {3, 3, 3});
    lib.release();
    EXPECT_TRUE(first.recv().value());
    EXPECT_TRUE(a.recv().value());
    EXPECT_TRUE(b.recv().value());
    EXPECT_EQ(read_before.recv().value(), GetReply(std::nullopt));
    EXPECT_EQ(lib.get(2).recv().value(), GetReply(wqz::Bytes{2, 2}));
    {
        std::lock_guard lock(lib.state->mutex);
        EXPECT_EQ(lib.state->batches, (std::vector<std::size_t>{1, 2}));
    }
    const auto groups = log.messages("sabo: group commit");
    ASSERT_EQ(groups.size(), 1u);  // the batch of one forms no record
    EXPECT_TRUE(groups[0].starts_with("sabo: group commit \u2014 2 op(s), 5 bytes in "))
        << groups[0];
    for (const auto& r : log.records())
        EXPECT_EQ(r.target, "sabo");
}

TEST(Librarian, PresizesTheTractByDoubling) {
    EXPECT_EQ(presized_tract(1024, 100, 3u << 20), 2048u);  // needs 1024 + 100 + 64 = 1188
    EXPECT_EQ(presized_tract(1024, 100, 100), 1024u);
    EXPECT_EQ(presized_tract(100, 0, 1u << 20), 800u);  // 341 + 64 = 405
    EXPECT_EQ(presized_tract(3, UINT64_MAX - 10, 0), UINT64_MAX);

    platform::fixtures::LogCapture log(Level::Info);
    Running lib;
    lib.state->live = 100;
    EXPECT_TRUE(lib.put(1, wqz::Bytes(3u << 20, 9)).recv().value());
    std::lock_guard lock(lib.state->mutex);
    EXPECT_EQ(lib.state->grown, (std::vector<std::uint64_t>{2048}));
    EXPECT_EQ(log.messages("sabo: pre-sizing"),
              (std::vector<std::string>{"sabo: pre-sizing tract for a 3145728-byte batch \u2014 "
                                        "growing 1024 -> 2048 blocks"}));
}

TEST(Librarian, GivesEveryWriterTheSameFailure) {
    {
        Running lib;
        lib.state->always_full = true;
        lib.state->hold_first = true;
        auto a = lib.put(1, {1});
        lib.wait_holding();
        auto b = lib.put(2, {2});
        auto c = lib.put(3, {3});
        lib.release();
        const ChangeReply exhausted = std::unexpected(
            std::string("vault grow loop exhausted \u2014 growth is not sticking (batch)"));
        EXPECT_EQ(a.recv().value(), exhausted);
        EXPECT_EQ(b.recv().value(), exhausted);
        EXPECT_EQ(c.recv().value(), exhausted);
        std::lock_guard lock(lib.state->mutex);
        // 40 growths for each of the two batches, doubling from 1024.
        ASSERT_EQ(lib.state->grown.size(), 80u);
        EXPECT_EQ(lib.state->grown[0], 2048u);
        EXPECT_EQ(lib.state->grown[39], 1024ull << 40);
    }
    Running lib;
    lib.state->fail_with = Error::io("Input/output error");
    auto a = lib.put(1, {1});
    EXPECT_EQ(a.recv().value(),
              ChangeReply(std::unexpected(std::string("I/O: Input/output error"))));
}

TEST(Librarian, FinishesABatchWhenTheStoreGoesAwayMeanwhile) {
    auto fake = std::make_unique<FakeVault>();
    auto state = fake->s;
    state->hold_first = true;
    auto [tx, rx] = platform::channel<VaultOp>();
    std::thread t([v = std::move(fake), r = std::move(rx)]() mutable {
        librarian(std::move(v), std::move(r));
    });
    auto [rtx, rrx] = platform::reply_channel<ChangeReply>();
    ASSERT_TRUE(tx.send(PutOp{addr(1), wqz::Bytes{1}, std::move(rtx)}));
    {
        std::unique_lock lock(state->mutex);
        state->cv.wait(lock, [&] { return state->holding; });
    }
    tx = {};  // the last handle goes while the batch is committing
    {
        std::lock_guard lock(state->mutex);
        state->holding = false;
    }
    state->cv.notify_all();
    EXPECT_TRUE(rrx.recv().value());
    t.join();  // and then the thread ends
    EXPECT_EQ(state->stored.size(), 1u);
}

// Writers that each wait for their write and then write again: the ones answered by a commit
// come back while the ones that queued during it wait. Both groups must share the next commit
// rather than take turns, each committing half of the writers.
TEST(Librarian, WritersThatComeStraightBackShareTheNextCommit) {
    constexpr int WRITERS = 8;
    constexpr int ROUNDS = 12;
    auto fake = std::make_unique<FakeVault>();
    const auto state = fake->s;
    // Writers queue while a commit takes its time.
    state->commit_time = std::chrono::milliseconds(20);
    state->hold_first = true;
    auto [tx, rx] = platform::channel<VaultOp>();
    const auto inside = std::make_shared<WriterCount>(0);
    // A loaded machine may keep an answered writer waiting longer than the store's own short
    // gather; this one waits for it, so that the count below does not depend on the machine.
    std::thread serving([v = std::move(fake), r = std::move(rx), inside]() mutable {
        librarian(std::move(v), std::move(r), inside, std::chrono::seconds(30));
    });
    auto store =
        std::make_unique<FlatStorage>("tarnic", lumo::DeviceKey{1}, std::move(tx), false, inside);
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([&store, w] {
            for (int i = 0; i < ROUNDS; ++i) {
                const std::string key = platform::format("w{}/{}", w, i);
                const wqz::Bytes k(key.begin(), key.end());
                EXPECT_TRUE(store->write_device(k, k));
            }
        });
    // The first commit waits until every writer is inside, so that none starts rounds behind.
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock lock(state->mutex);
        while (!(state->holding && inside->inside() == std::size_t{WRITERS}) &&
               std::chrono::steady_clock::now() < give_up)
            state->cv.wait_for(lock, std::chrono::milliseconds(2));
        EXPECT_TRUE(state->holding) << "the first commit never came";
        EXPECT_EQ(inside->inside(), std::size_t{WRITERS});
        state->holding = false;
    }
    state->cv.notify_all();
    for (auto& w : writers)
        w.join();
    store.reset();  // the librarian ends with its last sender
    serving.join();
    std::lock_guard lock(state->mutex);
    std::size_t written = 0;
    for (const std::size_t n : state->batches)
        written += n;
    EXPECT_EQ(written, std::size_t{WRITERS * ROUNDS});
    // Sharing gives one batch per round and the held first one; taking turns about two per round.
    EXPECT_LE(state->batches.size(), std::size_t{ROUNDS + ROUNDS / 2})
        << ::testing::PrintToString(state->batches);
}

// Writers counted inside the store that leave without sending a change (a write that fails before
// it is sent, a writer the last commit answered that writes no more) ring the librarian, which
// sleeps while it gathers: the batch goes as soon as the last of them leaves, not at the end of the
// wait. One leaving while another is still to send its change rings nothing.
TEST(Librarian, WritersThatLeaveWithoutAChangeEndTheGatherAtOnce) {
    const auto inside = std::make_shared<WriterCount>(3);
    Running lib(std::make_unique<FakeVault>(), inside);
    auto& tx = lib.mailbox;
    auto [rtx, rrx] = platform::reply_channel<ChangeReply>();
    ASSERT_TRUE(tx.send(PutOp{addr(1), wqz::Bytes{1}, std::move(rtx)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // mostly gathering by now
    EXPECT_FALSE(inside->leave());
    EXPECT_EQ(rrx.recv_timeout(std::chrono::milliseconds(20)).error(),
              platform::RecvError::Timeout);
    const auto left = std::chrono::steady_clock::now();
    if (inside->leave()) {
        ASSERT_TRUE(tx.send(LeftOp{}));
    }
    const auto reply = rrx.recv_timeout(std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(*reply);
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(10));
    EXPECT_FALSE(inside->leave());
    lib.stop();
    EXPECT_EQ(lib.state->batches, std::vector<std::size_t>{1});
}

// A change sent while the librarian gathers wakes it only when it completes the batch; one that
// does not waits in the mailbox. A writer that then leaves without a change completes the batch
// with it, and must ring the librarian: counting only the changes the librarian took, it would
// sleep to the end of its wait.
TEST(Librarian, AWriterLeavingRingsWhenTheChangesWaitingInTheMailboxCompleteTheBatch) {
    const auto inside = std::make_shared<WriterCount>(3);
    Running lib(std::make_unique<FakeVault>(), inside);
    auto& tx = lib.mailbox;
    auto [atx, arx] = platform::reply_channel<ChangeReply>();
    ASSERT_TRUE(tx.send(PutOp{addr(1), wqz::Bytes{1}, std::move(atx)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // mostly gathering by now
    auto [btx, brx] = platform::reply_channel<ChangeReply>();
    const auto wakes = [&](std::size_t queued) { return inside->wakes(queued); };
    ASSERT_TRUE(tx.send_waking_if(PutOp{addr(2), wqz::Bytes{2}, std::move(btx)}, wakes));
    const auto left = std::chrono::steady_clock::now();
    (void)tx.send_if(LeftOp{}, [&](std::size_t queued) { return inside->leave(queued); });
    for (auto* reply : {&arx, &brx}) {
        const auto got = reply->recv_timeout(std::chrono::seconds(20));
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(10));
    lib.stop();
    EXPECT_EQ(lib.state->batches, std::vector<std::size_t>{2});
}

// A writer alone in the store commits on its own thread; writers that come and go around it never
// have two batches applied at once, and every change is committed exactly once.
TEST(Librarian, AWriterAloneCommitsItselfAndNeverBesideTheLibrarian) {
    auto fake = std::make_unique<FakeVault>();
    const auto state = fake->s;
    auto store = FlatStorage::start("tarnic", lumo::DeviceKey{1}, std::move(fake), false);
    ASSERT_TRUE(store);
    const auto write = [&store](int w, int i) {
        const std::string key = platform::format("w{}/{}", w, i);
        const wqz::Bytes k(key.begin(), key.end());
        return (*store)->write_device(k, k).has_value();
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(write(0, i));
    EXPECT_TRUE((*store)->delete_device(wqz::Bytes{'w', '0', '/', '0'}));
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->batches, std::vector<std::size_t>(6, 1));
        EXPECT_EQ(state->threads, std::vector(6, std::this_thread::get_id()));
        EXPECT_EQ(state->stored.size(), 4u);
        state->commit_time = std::chrono::milliseconds(1);
    }
    // Writers that start and stop at different times: now one is alone, now several queue.
    constexpr int WRITERS = 4;
    constexpr int ROUNDS = 30;
    std::vector<std::thread> writers;
    for (int w = 1; w <= WRITERS; ++w)
        writers.emplace_back([&write, w] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * w));
            for (int i = 0; i < ROUNDS / w; ++i)
                EXPECT_TRUE(write(w, i));
        });
    for (auto& w : writers)
        w.join();
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->most_at_once, 1);
    std::size_t expected = 4;
    for (int w = 1; w <= WRITERS; ++w)
        expected += static_cast<std::size_t>(ROUNDS / w);
    EXPECT_EQ(state->stored.size(), expected);
}

// Large values written in batches of eight, as concurrent writers of big records do, on a small
// vault so that its tract laps and the reaper has to make room for whole batches.
TEST(Librarian, BatchesOfLargeValuesKeepCommittingAfterTheTractLaps) {
    constexpr std::uint64_t BLOCKS = 4352;
    auto opened =
        corvanta::Vault::open(corvanta::Mirror(std::make_unique<corvanta::testing::MemDev>(BLOCKS),
                                               std::make_unique<corvanta::testing::MemDev>(BLOCKS)),
                              8, 1, false);
    ASSERT_TRUE(opened) << opened.error().display();
    OwnedVault vault(std::move(*opened));
    std::uint32_t next = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<BatchOp> batch;
        for (int w = 0; w < 8; ++w, ++next) {
            Address a{};
            std::memcpy(a.data(), &next, sizeof next);
            batch.push_back({a, wqz::Bytes(64000, static_cast<std::uint8_t>(next))});
        }
        const auto outcome = commit_batch(vault, batch);
        ASSERT_TRUE(outcome) << "round " << round << ": " << outcome.error();
    }
    for (std::uint32_t n = 0; n < next; n += 37) {
        Address a{};
        std::memcpy(a.data(), &n, sizeof n);
        EXPECT_EQ(vault.get(a).value(), wqz::Bytes(64000, static_cast<std::uint8_t>(n))) << n;
    }
}

// The vault drafts a batch's changes while the librarian waits for the rest, but a read that
// comes meanwhile sees only what is committed: the change it was sent after is not durable yet,
// and its batch may still fail.
TEST(Librarian, AReadWhileABatchGathersSeesTheCommittedValueNotTheDraftedChange) {
    auto opened =
        corvanta::Vault::open(corvanta::Mirror(std::make_unique<corvanta::testing::MemDev>(4352),
                                               std::make_unique<corvanta::testing::MemDev>(4352)),
                              8, 1, false);
    ASSERT_TRUE(opened) << opened.error().display();
    const std::vector<BatchOp> first = {{addr(1), wqz::Bytes{1}}};
    ASSERT_TRUE(opened->apply_batch(first, 2));
    const auto inside = std::make_shared<WriterCount>(2);
    auto [tx, rx] = platform::channel<VaultOp>();
    std::thread serving([v = std::make_unique<OwnedVault>(std::move(*opened)), r = std::move(rx),
                         inside]() mutable {
        librarian(std::move(v), std::move(r), inside, std::chrono::seconds(30));
    });
    auto [put_tx, put_rx] = platform::reply_channel<ChangeReply>();
    ASSERT_TRUE(tx.send(PutOp{addr(1), wqz::Bytes{2}, std::move(put_tx)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // drafted and asleep by now
    auto [get_tx, get_rx] = platform::reply_channel<GetReply>();
    ASSERT_TRUE(tx.send(GetOp{addr(1), std::move(get_tx)}));
    auto [other_tx, other_rx] = platform::reply_channel<ChangeReply>();
    ASSERT_TRUE(tx.send(PutOp{addr(2), wqz::Bytes{3}, std::move(other_tx)}));
    const auto seen = get_rx.recv_timeout(std::chrono::seconds(20));
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ(**seen, std::optional(wqz::Bytes{1}));
    for (auto* reply : {&put_rx, &other_rx}) {
        const auto done = reply->recv_timeout(std::chrono::seconds(20));
        ASSERT_TRUE(done);
        EXPECT_TRUE(*done);
    }
    auto [after_tx, after_rx] = platform::reply_channel<GetReply>();
    ASSERT_TRUE(tx.send(GetOp{addr(1), std::move(after_tx)}));
    const auto after = after_rx.recv_timeout(std::chrono::seconds(20));
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(**after, std::optional(wqz::Bytes{2}));
    tx = {};
    serving.join();
}

}  // namespace
}  // namespace sabo
