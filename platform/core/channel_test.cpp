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

}  // namespace
