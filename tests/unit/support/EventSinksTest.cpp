/*
 * Exercises a list of completion sinks: connecting returns a nonzero cookie, firing passes a
 * percentage to the connected sinks in slot order, and disconnecting frees the slot for reuse. The
 * sinks of one test append to one shared journal string, so a single comparison shows who was
 * called, with what value and in which order. The later tests change the list from inside a
 * handler or let a sink throw while a firing is under way.
 */
#include "support/EventSinks.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Holds the journal by reference, so the string must outlive the sink, and several sinks can write
// to the same one.
class RecordingSink : public CompletionSink {
  public:
    RecordingSink(std::string name, std::string& journal)
        : m_name(std::move(name)), m_journal(journal) {}
    void CompletionPercentChanged(long lPercent) override {
        m_journal += m_name + std::to_string(lPercent) + " ";
        // Runs after the journal entry is made, so a call is recorded even when the hook
        // disconnects this very sink.
        if (onEvent) {
            onEvent();
        }
    }
    std::function<void()> onEvent;

  private:
    std::string m_name;
    std::string& m_journal;
};

class ThrowingSink : public CompletionSink {
  public:
    void CompletionPercentChanged(long) override { throw std::runtime_error("sink failed"); }
};

TEST(EventSinkList, FiresInSlotOrderAndReusesTheFirstEmptySlot) {
    std::string journal;
    CEventSinkList list;
    list.Fire(5);  // nobody connected: nothing happens
    const auto a = list.Connect(std::make_shared<RecordingSink>("a", journal));
    const auto b = list.Connect(std::make_shared<RecordingSink>("b", journal));
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    list.Fire(1);
    EXPECT_TRUE(list.Disconnect(a));
    const auto c = list.Connect(std::make_shared<RecordingSink>("c", journal));
    EXPECT_EQ(c, a);  // the freed first slot
    list.Fire(-7);    // values outside 0..100 pass unchanged
    EXPECT_EQ(journal, "a1 b1 c-7 b-7 ");
}

TEST(EventSinkList, RejectsUnknownCookiesAndNullSinks) {
    CEventSinkList list;
    // Cookie 0 stands for no connection: a null sink gets it, and it can never be disconnected.
    EXPECT_EQ(list.Connect(nullptr), 0u);
    EXPECT_FALSE(list.Disconnect(0));
    EXPECT_FALSE(list.Disconnect(42));
    std::string journal;
    const auto a = list.Connect(std::make_shared<RecordingSink>("a", journal));
    EXPECT_TRUE(list.Disconnect(a));
    EXPECT_FALSE(list.Disconnect(a));
}

TEST(EventSinkList, AFailingSinkStopsNeitherTheOthersNorTheCaller) {
    std::string journal;
    CEventSinkList list;
    list.Connect(std::make_shared<ThrowingSink>());
    list.Connect(std::make_shared<RecordingSink>("b", journal));
    EXPECT_NO_THROW(list.Fire(3));
    EXPECT_EQ(journal, "b3 ");
}

TEST(EventSinkList, HandlersMayDisconnectThemselvesAndConnectOthers) {
    std::string journal;
    CEventSinkList list;
    auto first = std::make_shared<RecordingSink>("a", journal);
    auto second = std::make_shared<RecordingSink>("b", journal);
    const auto cookieA = list.Connect(first);
    list.Connect(second);
    // a disconnects itself and connects two new sinks: the first lands in
    // a's freed slot (before the current one: not reached in this firing),
    // the second in a new slot beyond those that existed: not reached either.
    bool done = false;
    first->onEvent = [&] {
        if (done) {
            return;
        }
        done = true;
        list.Disconnect(cookieA);
        list.Connect(std::make_shared<RecordingSink>("c", journal));
        list.Connect(std::make_shared<RecordingSink>("d", journal));
    };
    list.Fire(1);
    EXPECT_EQ(journal, "a1 b1 ");
    journal.clear();
    list.Fire(2);
    // c took the first slot and d was appended after b, so the second firing visits c, b, d.
    EXPECT_EQ(journal, "c2 b2 d2 ");
    EXPECT_EQ(list.Connections().size(), 3u);
}

TEST(EventSinkList, ASinkThatDisconnectsALaterOneKeepsItFromBeingCalled) {
    std::string journal;
    CEventSinkList list;
    auto first = std::make_shared<RecordingSink>("a", journal);
    list.Connect(first);
    const auto cookieB = list.Connect(std::make_shared<RecordingSink>("b", journal));
    // Works only if the firing looks at a slot when it reaches it; sinks copied at the start would
    // still include b.
    first->onEvent = [&] { list.Disconnect(cookieB); };
    list.Fire(9);
    EXPECT_EQ(journal, "a9 ");
}

}  // namespace
