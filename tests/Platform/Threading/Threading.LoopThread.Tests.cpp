#include "Platform/Threading/Threading.LoopThread.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <string>

using Threading::TLoopThread;

// Objects made by a call live on the loop's thread and are served by its loop; what the calls
// write reaches the caller in order (ThreadSanitizer checks the hand-offs).
TEST(LoopThread, CallsRunOnItsThreadWhoseLoopServesTheObjectsTheyMake)
{
    TLoopThread thread;
    QThread *loopThread = nullptr;
    std::unique_ptr<QTimer> timer;
    int fired = 0;
    thread.Call([&] {
        loopThread = QThread::currentThread();
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [&] { ++fired; });
        timer->start(0);
    });
    EXPECT_NE(loopThread, QThread::currentThread());
    // Each call is a turn of the loop, so the timer fires between them.
    int seen = 0;
    for (int turn = 0; turn < 1000 && seen == 0; ++turn)
        thread.Call([&] { seen = fired; });
    EXPECT_GT(seen, 0) << "the loop never served the timer";

    std::string error;
    try {
        thread.Call([] { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error &e) {
        error = e.what();
    }
    EXPECT_EQ(error, "refused");
    thread.Call([&] { timer.reset(); });
}
