#include "Platform/DataServer/DataServer.BatchReplies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace DataServer {
namespace {

TBatchOutcome Outcome(const QByteArray &body, bool committed = true)
{
    TBatchOutcome outcome;
    outcome.Response.Body = body;
    outcome.Committed = committed;
    return outcome;
}

class BatchRepliesTest : public ::testing::Test {
protected:
    // The body the answer gave, "refused" for none; counts the runs.
    QByteArray Answer(TBatchReplies &replies, const QString &key, const QByteArray &body, const QByteArray &fingerprint = "f",
                      bool committed = true)
    {
        const auto response = replies.Answer(key, fingerprint, [&] {
            ++Runs;
            return Outcome(body, committed);
        });
        return response ? response->Body : QByteArrayLiteral("refused");
    }

    Threading::ManualClock Clock;
    int Runs = 0;
};

TEST_F(BatchRepliesTest, KeptReplyAnswersTheSameBatchAndRefusesAnother)
{
    TBatchReplies replies(Clock);
    EXPECT_EQ(Answer(replies, "a", "first"), "first");
    EXPECT_EQ(Answer(replies, "a", "second"), "first");
    EXPECT_EQ(Answer(replies, "a", "third", "other statements"), "refused");
    EXPECT_EQ(Answer(replies, "b", "fourth"), "fourth");
    EXPECT_EQ(Runs, 2);
    EXPECT_EQ(replies.Count(), 2);
}

struct TLimitCase {
    const char *Name;
    int MaxCount;
    qint64 LifetimeMs;
    qsizetype MaxBytes;
    qint64 AdvanceMs;
    // Runs after "a" (5 bytes) and "b" (5 bytes) were answered and the clock moved, and "a" is asked again.
    int RunsOfA;
};

class BatchReplyLimitTest : public BatchRepliesTest, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(BatchReplyLimitTest, DropsTheOldestReplyBeyondItsBounds)
{
    const TLimitCase &c = GetParam();
    TBatchReplies replies(Clock, c.MaxCount, c.LifetimeMs, c.MaxBytes);
    Answer(replies, "a", "reply");
    Answer(replies, "b", "reply");
    Clock.Advance(c.AdvanceMs);
    Runs = 0;
    Answer(replies, "a", "reply");
    EXPECT_EQ(Runs, c.RunsOfA);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchReplyLimitTest,
                         ::testing::Values(TLimitCase{"WithinBounds", 2, 1000, 10, 999, 0},
                                           TLimitCase{"Expired", 2, 1000, 10, 1000, 1},
                                           TLimitCase{"BeyondCount", 1, 1000, 10, 0, 1},
                                           TLimitCase{"BeyondBytes", 2, 1000, 9, 0, 1},
                                           TLimitCase{"LongerThanAllBytes", 2, 1000, 4, 0, 1}),
                         [](const auto &info) { return info.param.Name; });

// One owner's flood, in count or in bytes, pushes out its own replies and never another owner's.
TEST_F(BatchRepliesTest, AnOwnersRepliesMakeRoomAmongItsOwnOnly)
{
    TBatchReplies replies(Clock, 2, 1000, 12);
    auto answer = [&](const QString &key, const QString &owner) {
        const auto response = replies.Answer(
            key, "f",
            [&] {
                ++Runs;
                return Outcome("reply");
            },
            {}, owner);
        return response.has_value();
    };
    ASSERT_TRUE(answer("x1", "x"));
    // Five bytes each: past the bytes from the second of the flood on, past the count from the third.
    for (const char *key : {"y1", "y2", "y3", "y4"})
        ASSERT_TRUE(answer(key, "y"));
    Runs = 0;
    EXPECT_TRUE(answer("x1", "x"));
    EXPECT_TRUE(answer("y4", "y"));
    EXPECT_EQ(Runs, 0);
    EXPECT_TRUE(answer("y1", "y"));
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(replies.Count(), 2);
}

TEST_F(BatchRepliesTest, BatchThatDidNotCommitRunsAgain)
{
    TBatchReplies replies(Clock);
    EXPECT_EQ(Answer(replies, "a", "failed", "f", false), "failed");
    EXPECT_EQ(Answer(replies, "a", "done"), "done");
    EXPECT_EQ(Runs, 2);

    EXPECT_THROW(replies.Answer("b", "f", []() -> TBatchOutcome { throw std::runtime_error("lost"); }), std::runtime_error);
    EXPECT_EQ(Answer(replies, "b", "after"), "after");
    EXPECT_EQ(replies.Count(), 2);
}

TEST_F(BatchRepliesTest, AReplyTheDatabaseKeptAnswersWithoutRunning)
{
    TBatchReplies replies(Clock);
    auto kept = [](const QByteArray &AFingerprint) {
        return [AFingerprint]() -> std::optional<TKeptReply> {
            TKeptReply reply;
            reply.Fingerprint = AFingerprint;
            reply.Response.Body = "kept";
            return reply;
        };
    };
    auto run = [&] {
        ++Runs;
        return Outcome("ran");
    };
    ASSERT_TRUE(replies.Answer("a", "f", run, kept("f")));
    EXPECT_EQ(replies.Answer("a", "f", run, kept("f"))->Body, "kept");
    // Found in RAM from then on.
    EXPECT_EQ(replies.Answer("a", "f", run, [] () -> std::optional<TKeptReply> { throw std::runtime_error("asked"); })->Body, "kept");
    EXPECT_FALSE(replies.Answer("b", "f", run, kept("other statements")));
    EXPECT_EQ(replies.Answer("c", "f", run, [] { return std::optional<TKeptReply>(); })->Body, "ran");
    EXPECT_EQ(Runs, 1);
    // A database that cannot be read runs nothing and keeps nothing.
    EXPECT_THROW(replies.Answer("d", "f", run, [] () -> std::optional<TKeptReply> { throw std::runtime_error("down"); }),
                 std::runtime_error);
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(replies.Count(), 2);
}

// The first attempt of batch "a" ("f"), running on a thread of its own until Release.
struct THeldFirstAttempt {
    explicit THeldFirstAttempt(TBatchReplies &replies)
        : Thread([&] {
              replies.Answer("a", "f", [&] {
                  ++Runs;
                  Started.set_value();
                  Released.get_future().wait();
                  return Outcome("first");
              });
          })
    {
        Started.get_future().wait();
    }
    ~THeldFirstAttempt() { Release(); }
    void Release()
    {
        if (!Thread.joinable())
            return;
        Released.set_value();
        Thread.join();
    }

    std::atomic<int> Runs = 0;
    std::promise<void> Started;
    std::promise<void> Released;
    std::thread Thread;
};

TEST_F(BatchRepliesTest, RepeatArrivingWhileTheBatchRunsGetsItsReply)
{
    TBatchReplies replies(Clock);
    THeldFirstAttempt first(replies);
    std::optional<THttpResponse> repeated;
    std::thread repeat([&] { repeated = replies.Answer("a", "f", [&] { ++first.Runs; return Outcome("repeat"); }); });
    // Gives the repeat time to start waiting; it gets the same reply whether or not it did.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.Release();
    repeat.join();
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->Body, "first");
    EXPECT_EQ(first.Runs, 1);
}

TEST_F(BatchRepliesTest, RepeatOfABatchThatDoesNotEndGivesUpWithoutRunningAndALaterOneGetsTheReply)
{
    TBatchReplies replies(Clock, kBatchRepliesKept, kBatchReplyLifetimeMs, kBatchReplyBytesKept, 50);
    THeldFirstAttempt first(replies);
    const auto repeat = [&] { return replies.Answer("a", "f", [&] { ++first.Runs; return Outcome("repeat"); }); };
    // The first attempt holds on past the repeat's wait: the repeat ends, and nothing runs twice.
    EXPECT_THROW(repeat(), EBatchStillRunning);
    EXPECT_THROW(repeat(), EBatchStillRunning);
    // Another batch under that id is still refused as before.
    EXPECT_FALSE(replies.Answer("a", "other statements", [&] { ++first.Runs; return Outcome("other"); }));
    first.Release();
    const std::optional<THttpResponse> later = repeat();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->Body, "first");
    EXPECT_EQ(first.Runs, 1);
}

} // namespace
} // namespace DataServer
