#include "platform/core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::RecvError;

TEST(Channel, ReceiverDrainsQueueAfterSendersAreGoneThenSeesClosed) {
    auto [tx, rx] = platform::channel<std::string>();
    auto tx2 = tx;
    ASSERT_TRUE(tx.send("a"));
    ASSERT_TRUE(tx2.send("b"));
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), "a");
    EXPECT_EQ(rx.recv_timeout(1ms).value(), "b");
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);  // one sender is still alive
    EXPECT_EQ(rx.recv_timeout(1ms).error(), RecvError::Timeout);
    { auto dropped = std::move(tx2); }
    EXPECT_EQ(rx.recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.recv_timeout(1h).error(), RecvError::Closed);
}

TEST(Channel, SendFailsAndReturnsValueOnceReceiverIsGone) {
    auto [tx, rx] = platform::channel<std::unique_ptr<int>>();
    ASSERT_TRUE(tx.send(std::make_unique<int>(1)));
    { auto dropped = std::move(rx); }
    auto r = tx.send(std::make_unique<int>(7));
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error());
    EXPECT_EQ(*r.error(), 7);
    // Copies made after the receiver left fail the same way.
    auto late = tx;
    EXPECT_FALSE(late.send(std::make_unique<int>(8)).has_value());
}

// Queued values still owned by the channel are released when the receiver goes, even if a
// sender lives on; a value holding a sender of its own channel must not deadlock that release.
TEST(Channel, DroppingReceiverReleasesQueuedValues) {
    auto counter = std::make_shared<int>(0);
    auto [tx, rx] = platform::channel<std::shared_ptr<int>>();
    ASSERT_TRUE(tx.send(counter));
    EXPECT_EQ(counter.use_count(), 2);
    { auto dropped = std::move(rx); }
    EXPECT_EQ(counter.use_count(), 1);

    struct Msg {
        platform::Sender<Msg> back;
    };
    auto [mtx, mrx] = platform::channel<Msg>();
    ASSERT_TRUE(mtx.send(Msg{mtx}));
    { auto dropped = std::move(mrx); }
    EXPECT_FALSE(mtx.send(Msg{}).has_value());
}

TEST(Channel, DefaultBuiltEndsAreClosed) {
    platform::Sender<int> tx;
    platform::Receiver<int> rx;
    EXPECT_FALSE(tx.send(1).has_value());
    EXPECT_EQ(rx.recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.recv_timeout(std::chrono::nanoseconds::max()).error(), RecvError::Closed);
}

TEST(Channel, ManyProducersDeliverEverythingInPerProducerOrder) {
    constexpr int PRODUCERS = 4, EACH = 2000;
    auto [tx, rx] = platform::channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < EACH; ++i)
                ASSERT_TRUE(tx.send({p, i}));
        });
    { auto dropped = std::move(tx); }
    std::vector<int> next(static_cast<std::size_t>(PRODUCERS), 0);
    int total = 0;
    while (auto v = rx.recv()) {
        EXPECT_EQ(v->second, next[static_cast<std::size_t>(v->first)]++);
        ++total;
    }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(total, PRODUCERS * EACH);
}

// A value sent without a wake is delivered all the same: the receiver takes it as soon as it
// looks, or when a later send wakes it, in the order sent. The predicates see how many wait.
TEST(Channel, ValuesSentWithoutAWakeAreDeliveredInOrderWhenTheReceiverWakes) {
    auto [tx, rx] = platform::channel<int>();
    std::vector<std::size_t> asked;
    std::thread receiver([&rx] {
        const auto first = rx.recv_timeout(30s);
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, 1);
        const auto second = rx.recv_timeout(30s);
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, 2);
    });
    std::this_thread::sleep_for(20ms);  // mostly asleep by now
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(tx.send_waking_if(1, [&](std::size_t queued) {
        asked.push_back(queued);
        return false;
    }));
    ASSERT_TRUE(tx.send_waking_if(2, [&](std::size_t queued) {
        asked.push_back(queued);
        return true;
    }));
    receiver.join();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    // Either the receiver took the first value before the second came, or both waited.
    EXPECT_TRUE(asked == (std::vector<std::size_t>{1, 2}) ||
                asked == (std::vector<std::size_t>{1, 1}))
        << ::testing::PrintToString(asked);

    // Sent only when wanted; asked even once the receiver is gone, which then takes nothing.
    EXPECT_FALSE(tx.send_if(3, [](std::size_t) { return false; }));
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_TRUE(tx.send_if(4, [](std::size_t queued) { return queued == 0; }));
    EXPECT_EQ(rx.try_recv().value(), 4);
    { auto dropped = std::move(rx); }
    bool asked_when_gone = false;
    EXPECT_FALSE(tx.send_if(5, [&](std::size_t) { return asked_when_gone = true; }));
    EXPECT_TRUE(asked_when_gone);
    EXPECT_FALSE(tx.send_waking_if(6, [](std::size_t) { return true; }).has_value());
}

TEST(Channel, BlockedReceiverWakesWhenLastSenderLeaves) {
    auto [tx, rx] = platform::channel<int>();
    std::thread t([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto dropped = std::move(tx);
    });
    EXPECT_EQ(rx.recv().error(), RecvError::Closed);
    t.join();
}

TEST(ReplyChannel, AnswerOrClosed) {
    {
        auto [tx, rx] = platform::reply_channel<int>();
        std::thread t([tx = std::move(tx)]() mutable { ASSERT_TRUE(std::move(tx).send(42)); });
        EXPECT_EQ(rx.recv().value(), 42);
        t.join();
        EXPECT_EQ(rx.recv().error(), RecvError::Closed);  // one answer only
    }
    {
        auto [tx, rx] = platform::reply_channel<int>();
        EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
        { auto dropped = std::move(tx); }  // the worker gave up without answering
        EXPECT_EQ(rx.recv().error(), RecvError::Closed);
    }
    {
        auto [tx, rx] = platform::reply_channel<int>();
        { auto dropped = std::move(rx); }  // the asker stopped waiting
        EXPECT_EQ(std::move(tx).send(1).error(), 1);
    }
}

// A slot's requests, answered by another thread one after another: every request hears its own
// answer once, or Closed when the answering side dropped it, never an answer of another.
TEST(ReplySlot, EachRequestHearsItsOwnAnswerOnce) {
    platform::ReplySlot<int> slot;
    auto [requests, inbox] = platform::channel<std::pair<int, platform::ReplySender<int>>>();
    std::thread answerer([inbox = std::move(inbox)]() mutable {
        while (auto request = inbox.recv()) {
            auto& [n, reply] = *request;
            if (n % 3 == 2) continue;  // dropped unanswered
            ASSERT_TRUE(std::move(reply).send(n));
        }
    });
    for (int n = 0; n < 3000; ++n) {
        auto [tx, rx] = slot.next();
        ASSERT_TRUE(requests.send({n, std::move(tx)}));
        auto answer = n % 2 == 0 ? rx.recv() : rx.recv_timeout(1h);
        if (n % 3 == 2) {
            ASSERT_EQ(answer.error(), RecvError::Closed) << n;
        } else {
            ASSERT_EQ(answer.value(), n);
        }
        ASSERT_EQ(rx.try_recv().error(), RecvError::Closed) << n;
    }
    { auto done = std::move(requests); }
    answerer.join();
}

TEST(ReplySlot, AnEarlierRequestCannotReachALaterOne) {
    platform::ReplySlot<int> slot;
    auto [old_tx, old_rx] = slot.next();
    auto [tx, rx] = slot.next();
    EXPECT_EQ(old_rx.recv().error(), RecvError::Closed);  // its request was given up
    EXPECT_EQ(std::move(old_tx).send(1).error(), 1);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    {
        auto [stale_tx, stale_rx] = slot.next();
        auto [later_tx, later_rx] = slot.next();
        { auto dropped = std::move(stale_tx); }  // an earlier sender dropped: no Closed here
        EXPECT_EQ(later_rx.try_recv().error(), RecvError::Empty);
        ASSERT_TRUE(std::move(later_tx).send(3));
        EXPECT_EQ(later_rx.recv().value(), 3);
    }
    EXPECT_EQ(std::move(tx).send(2).error(), 2);

    // A receiver of an earlier request asleep in its wait is woken by the next request, long
    // before its own time runs out.
    auto [waiting_tx, waiting_rx] = slot.next();
    std::thread waiter([&waiting_rx] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waiting_rx.recv_timeout(60s).error(), RecvError::Closed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    });
    std::this_thread::sleep_for(20ms);
    auto [next_tx, next_rx] = slot.next();
    waiter.join();
    EXPECT_EQ(next_rx.recv_timeout(1ms).error(), RecvError::Timeout);
    { auto gone = std::move(next_rx); }  // the asker stopped waiting
    EXPECT_EQ(std::move(next_tx).send(4).error(), 4);
}

// Writers whose slots share a bell, answered by one thread in batches (the bell rung once after the
// batch, or after each group of a few answers), one at a time, or not at all: every request hears
// its own answer, or Closed, and none sleeps through its answer while the others' answers wake it
// and it sleeps again. With more writers than a bell has bits, some share a bit: a ring for one
// wakes the other too.
TEST(ReplyBell, RequestsOnASharedBellHearTheirOwnAnswers) {
    struct Case {
        int askers;
        int rounds;
    };
    for (const Case c : {Case{6, 1500}, Case{40, 150}}) {
        SCOPED_TRACE(c.askers);
        using Request = std::pair<int, platform::ReplySender<int>>;
        auto [requests, inbox] = platform::channel<Request>();
        const auto bell = platform::ReplyBell::shared_one();
        std::thread answerer([inbox = std::move(inbox), c]() mutable {
            std::vector<Request> held;
            for (int batch = 0;; ++batch) {
                auto first = inbox.recv();
                if (!first) break;
                held.push_back(std::move(*first));
                // Mostly the requests of several askers together, sometimes a lone one.
                while (batch % 5 != 0 && held.size() < static_cast<std::size_t>(c.askers / 2))
                    if (auto more = inbox.recv_timeout(2ms)) {
                        held.push_back(std::move(*more));
                    } else {
                        break;
                    }
                platform::ReplyWakes wakes;
                const std::size_t group = batch % 4 == 1 ? 2 : held.size();
                for (std::size_t i = 0; i < held.size(); ++i) {
                    auto& [n, reply] = held[i];
                    if (n % 7 == 3) continue;  // dropped unanswered
                    if (batch % 3 == 0) {
                        ASSERT_TRUE(std::move(reply).send(n));
                    } else {
                        ASSERT_TRUE(std::move(reply).send_waking_later(n, wakes));
                    }
                    if ((i + 1) % group == 0) wakes.ring();
                }
                if (batch % 2 == 0) wakes.ring();  // else when `wakes` goes, after the drops
                held.clear();
            }
        });
        std::vector<std::thread> askers;
        for (int a = 0; a < c.askers; ++a)
            askers.emplace_back([&, a, tx = requests] {
                platform::ReplySlot<int> slot(bell);
                for (int r = 0; r < c.rounds; ++r) {
                    const int n = r * c.askers + a;
                    auto [reply, answer_rx] = slot.next();
                    ASSERT_TRUE(tx.send({n, std::move(reply)}));
                    auto answer = r % 2 == 0 ? answer_rx.recv() : answer_rx.recv_timeout(1h);
                    if (n % 7 == 3) {
                        ASSERT_EQ(answer.error(), RecvError::Closed) << n;
                    } else {
                        ASSERT_EQ(answer.value(), n);
                    }
                }
            });
        for (auto& t : askers)
            t.join();
        { auto done = std::move(requests); }
        answerer.join();
    }
}

// A wake names the sleepers it is for by their bits: one under other bits sleeps on until its own
// wake (or its time, which it is given on the monotonic clock, as a deadline: not at once, and
// not never), while a plain sleeper wakes to any.
TEST(Futex, AWakeReachesOnlyTheSleepersUnderItsBits) {
    std::atomic<std::uint32_t> word{0};
    std::atomic<bool> plain_woke{false};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration slept{};
    std::thread under_one([&] {
        platform::futex::wait(word, 0, 20s, 1);
        slept = std::chrono::steady_clock::now() - start;
    });
    std::thread plain([&] {
        platform::futex::wait(word, 0, 20s);
        plain_woke = true;
    });
    std::this_thread::sleep_for(100ms);
    platform::futex::wake_bits(word, 2);
    plain.join();  // woken by the wake of bit 2
    EXPECT_TRUE(plain_woke);
    std::this_thread::sleep_for(200ms);
    platform::futex::wake_bits(word, 1);
    under_one.join();
    EXPECT_GE(slept, 300ms);  // not woken by the wake of bit 2
    EXPECT_LT(slept, 10s);
    const auto timed = std::chrono::steady_clock::now();
    platform::futex::wait(word, 0, 150ms, 4);
    const auto waited = std::chrono::steady_clock::now() - timed;
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 10s);
}

// A receiver whose bell another request's answer rings keeps waiting for its own: its time is
// not cut short, nor does it see Closed.
TEST(ReplyBell, AnotherAnswerOnTheBellDoesNotEndAWait) {
    const auto bell = platform::ReplyBell::shared_one();
    platform::ReplySlot<int> mine(bell);
    platform::ReplySlot<int> other(bell);
    auto [my_tx, my_rx] = mine.next();
    auto [other_tx, other_rx] = other.next();
    std::thread waiter([&my_rx] {
        EXPECT_EQ(my_rx.recv_timeout(200ms).error(), RecvError::Timeout);
        EXPECT_EQ(my_rx.recv().value(), 7);
    });
    std::thread other_waiter([&other_rx] { EXPECT_EQ(other_rx.recv().value(), 5); });
    std::this_thread::sleep_for(50ms);
    {
        platform::ReplyWakes wakes;
        ASSERT_TRUE(std::move(other_tx).send_waking_later(5, wakes));
    }  // rung as it goes
    other_waiter.join();
    std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(std::move(my_tx).send(7));
    waiter.join();
}

}  // namespace
