/*
 * Checks how messages travel from posting threads to a mailbox's handler, and who owns a payload
 * when a post succeeds, fails, or is still queued as the mailbox closes. The handler runs while
 * the test thread pumps its loop, so results are read after pumping. A weak_ptr to the payload's
 * content shows when it was destroyed.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/post.h"
#include "support/harness.h"

using platform::Mailbox;
using platform::MailboxRef;
using platform::Message;
using platform::Payload;
using testing_support::Pump;
using testing_support::PumpUntil;
using namespace std::chrono_literals;

namespace {

TEST(Post, MessagesFromEachThreadArriveInOrderOnTheOwnerThread) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    const auto owner = std::this_thread::get_id();
    // One list per sender, since order is checked within a thread and not between threads.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<bool> wrongThread{false};
    int received = 0;
    Mailbox box([&](Message& m) {
        if (std::this_thread::get_id() != owner) wrongThread = true;
        auto* text = m.payload.Get<std::string>();
        // A failure here returns before the count goes up, so PumpUntil would then run into its
        // time limit.
        ASSERT_NE(text, nullptr);
        // wparam is the sender and lparam its running number: the fifth message of thread 2
        // arrives as 2 and 4.
        seen[m.wparam].push_back(static_cast<int>(m.lparam));
        ++received;
    });
    MailboxRef ref = box.Ref();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([ref, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Message m{0x8001, t, i, Payload::Make(std::string("payload"))};
                EXPECT_TRUE(ref.Post(m));
                EXPECT_FALSE(m.payload);  // moved on success
            }
        });
    }
    // The owner does not pump while joining, so all 8000 posts must finish without waiting for the
    // handler.
    for (auto& th : threads) th.join();
    PumpUntil([&] { return received == kThreads * kPerThread; }, 5s);
    EXPECT_FALSE(wrongThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST(Post, PostAfterTheWindowIsGoneFailsAndReturnsThePayload) {
    MailboxRef ref;
    {
        Mailbox box([](Message&) {});
        ref = box.Ref();
    }
    auto tracker = std::make_shared<int>(42);
    std::weak_ptr<int> alive = tracker;
    Message m{0x801E, 1, 2, Payload::Make(std::move(tracker))};
    EXPECT_FALSE(ref.Post(m));
    ASSERT_TRUE(m.payload);
    // The payload holds a shared_ptr and Get returns a pointer to that, hence two dereferences.
    EXPECT_EQ(**m.payload.Get<std::shared_ptr<int>>(), 42);
    EXPECT_EQ(m.id, 0x801Eu);
    m = Message{};
    EXPECT_TRUE(alive.expired());  // the sender freed it
    EXPECT_FALSE(MailboxRef().Post(0x8001));
}

TEST(Post, QueuedMessagesOfAClosedMailboxAreFreedNotDelivered) {
    int delivered = 0;
    auto tracker = std::make_shared<int>(1);
    std::weak_ptr<int> alive = tracker;
    {
        Mailbox box([&](Message&) { ++delivered; });
        ASSERT_TRUE(box.Ref().Post(Message{0x8001, 0, 0, Payload::Make(std::move(tracker))}));
    }
    // Gives a wrongly kept message the chance to arrive before the count is checked.
    Pump(100ms);
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(alive.expired());
}

TEST(Post, PayloadGetChecksTheType) {
    Payload p = Payload::Make(std::string("x"));
    EXPECT_EQ(p.Get<int>(), nullptr);
    ASSERT_NE(p.Get<std::string>(), nullptr);
    EXPECT_EQ(*p.Get<std::string>(), "x");
}

}  // namespace
