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

}  // namespace
