#include "TovrinUtils/Components/kvtClient/kvtClient.MailQueue.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "support/Mail/MailTestMime.h"
#include "support/Mail/MailTestPeers.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

using namespace MailTest;

namespace {

constexpr int kQueueTimeoutMs = 30000;
const QString kUser = QStringLiteral("shop");
const QString kPassword = QStringLiteral("queue-secret-3");
const QString kRejected = QStringLiteral("gone@example.test");

TSmtpConfig SmtpOf(const TSmtpPeer &APeer)
{
    TSmtpConfig config;
    config.Host = QStringLiteral("127.0.0.1");
    config.Port = APeer.Port();
    config.Username = kUser;
    config.Password = kPassword;
    config.UseTLS = true;
    config.CAFile = Certificates().CAFile;
    return config;
}

std::unique_ptr<TMailQueueItem> Mail(const QString &ASubject, const QString &ATo = QStringLiteral("client@example.test"))
{
    auto item = std::make_unique<TMailQueueItem>();
    item->FromAddr = QStringLiteral("orders@shop.example.test");
    item->ToAddrs = {ATo};
    item->Subject = ASubject;
    item->PlainBody = QStringLiteral("Заказ готов");
    item->OrderID = 42;
    item->Tag = QStringLiteral("MAIL_SENT");
    return item;
}

// Records what the queue reports on the main thread and runs the event loop until a condition
// holds or the time-out passes.
class QueueFixture : public ::testing::Test {
protected:
    struct TReport {
        QString Subject;
        QString Error;
        int Attempts = 0;
        int OrderID = 0;
        QString Tag;
    };

    void Attach(TMailQueue &AQueue)
    {
        AQueue.SetOnLog([this](TMailQueue *, const QString &AMsg) {
            EXPECT_TRUE(Threading::IsMainThread());
            FLog.append(AMsg);
            Wake();
        });
        AQueue.SetOnItemSent([this](TMailQueue *, TMailQueueItem &AItem, const QString &AError) {
            EXPECT_TRUE(Threading::IsMainThread());
            FSent.append({AItem.Subject, AError, AItem.Attempts, AItem.OrderID, AItem.Tag});
            Wake();
        });
        AQueue.SetOnItemFailed([this](TMailQueue *, TMailQueueItem &AItem, const QString &AError) {
            EXPECT_TRUE(Threading::IsMainThread());
            FFailed.append({AItem.Subject, AError, AItem.Attempts, AItem.OrderID, AItem.Tag});
            Wake();
        });
    }

    bool RunUntil(const std::function<bool()> &ADone)
    {
        const QDeadlineTimer deadline(kQueueTimeoutMs);
        while (!ADone() && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
            FLoop = &loop;
            if (FWakes == 0)
                loop.exec();
            FLoop = nullptr;
            FWakes = 0;
        }
        return ADone();
    }

    void Wake()
    {
        ++FWakes;
        if (FLoop)
            FLoop->quit();
    }

    QStringList FLog;
    QList<TReport> FSent;
    QList<TReport> FFailed;
    QEventLoop *FLoop = nullptr;
    int FWakes = 0;
};

using MailQueueWorker = QueueFixture;

TEST_F(MailQueueWorker, SendsAndReportsOnTheMainThread)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    TMailQueue queue(SmtpOf(peer), DovecotImapConfig(kUserPlain, QStringLiteral("Sent")), true);
    Attach(queue);
    queue.Enqueue(Mail(QStringLiteral("Заказ 7 готов")));
    EXPECT_EQ(queue.Count(), 1);
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_EQ(FSent[0].Subject, QStringLiteral("Заказ 7 готов"));
    EXPECT_TRUE(FSent[0].Error.isEmpty());
    EXPECT_EQ(FSent[0].Attempts, 1);
    EXPECT_EQ(FSent[0].OrderID, 42);
    EXPECT_EQ(FSent[0].Tag, QStringLiteral("MAIL_SENT"));
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 3; }));
    EXPECT_EQ(FLog, QStringList({"Письмо добавлено в очередь: Заказ 7 готов", "Попытка 1/3 отправки: Заказ 7 готов",
                                 "Отправлено: Заказ 7 готов"}));
    ASSERT_TRUE(peer.WaitForMessages(1));
    const QByteArray sent = peer.Messages().value(0).Data;
    bool copied = false;
    for (const TStoredMail &stored : TDovecotPeer::Shared().Folder(kUserPlain, QStringLiteral("Sent")))
        copied = copied || (stored.Content == sent && stored.Seen);
    EXPECT_TRUE(copied);
    EXPECT_EQ(queue.Count(), 0);
}

TEST_F(MailQueueWorker, AlwaysFailingMailIsTriedThreeTimesThenGivenUp)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {kRejected}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.SetRetryDelayMs(1);
    queue.Start();
    queue.Enqueue(Mail(QStringLiteral("Счёт"), kRejected));
    ASSERT_TRUE(RunUntil([this] { return FFailed.size() == 1; })) << qPrintable(FLog.join(u'\n'));
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 7; }));
    ASSERT_EQ(FLog.size(), 7) << qPrintable(FLog.join(u'\n'));
    const QString error = FFailed[0].Error;
    EXPECT_TRUE(error.startsWith(QStringLiteral("EMailServerError: "))) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("550 5.1.1 Mailbox unavailable"))) << qPrintable(error);
    EXPECT_EQ(FFailed[0].Attempts, 3);
    EXPECT_EQ(FLog, QStringList({"Письмо добавлено в очередь: Счёт", "Попытка 1/3 отправки: Счёт",
                                 QStringLiteral("Ошибка отправки (%1). Ретрай через 0 сек.").arg(error),
                                 "Попытка 2/3 отправки: Счёт",
                                 QStringLiteral("Ошибка отправки (%1). Ретрай через 0 сек.").arg(error),
                                 "Попытка 3/3 отправки: Счёт",
                                 QStringLiteral("Не удалось отправить после 3 попыток: Счёт (%1)").arg(error)}));
    EXPECT_TRUE(FSent.isEmpty());
    EXPECT_FALSE(error.contains(kPassword));
}

TEST_F(MailQueueWorker, RetriedMailGoesBehindMailsQueuedMeanwhile)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {kRejected}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.SetRetryDelayMs(1);
    queue.SetMaxAttempts(2);
    queue.Enqueue(Mail(QStringLiteral("A"), kRejected));
    queue.Enqueue(Mail(QStringLiteral("B")));
    queue.Enqueue(Mail(QStringLiteral("C")));
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FFailed.size() == 1 && FSent.size() == 2; })) << qPrintable(FLog.join(u'\n'));
    QStringList attempts;
    for (const QString &line : FLog)
        if (line.startsWith(QStringLiteral("Попытка ")))
            attempts.append(line);
    EXPECT_EQ(attempts, QStringList({"Попытка 1/2 отправки: A", "Попытка 1/2 отправки: B", "Попытка 1/2 отправки: C",
                                     "Попытка 2/2 отправки: A"}));
}

TEST_F(MailQueueWorker, FailedCopyIsLoggedAndTheMailIsNotSentAgain)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    TMailQueue queue(SmtpOf(peer), DovecotImapConfig(kUserInboxOnly, QStringLiteral("Nonexistent")), true);
    Attach(queue);
    queue.SetRetryDelayMs(1);
    queue.Start();
    queue.Enqueue(Mail(QStringLiteral("один раз")));
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1 && FLog.size() >= 4; })) << qPrintable(FLog.join(u'\n'));
    queue.Stop();
    EXPECT_TRUE(FLog[3].startsWith(QStringLiteral("Копия не сохранена в \"Отправленные\": EMailServerError: "))) << qPrintable(FLog[3]);
    EXPECT_TRUE(FFailed.isEmpty());
    ASSERT_TRUE(peer.WaitForMessages(1));
    EXPECT_EQ(peer.Messages().size(), 1);
}

TEST_F(MailQueueWorker, StopDuringTheRetryPauseReportsTheMail)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {kRejected}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.SetRetryDelayMs(1500);
    queue.Start();
    queue.Enqueue(Mail(QStringLiteral("пауза"), kRejected));
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 3; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_TRUE(FLog[2].endsWith(QStringLiteral("). Ретрай через 1 сек."))) << qPrintable(FLog[2]);
    // The long pause is cut short: Stop returns, and the mail is reported instead of dropped.
    queue.SetRetryDelayMs(kQueueTimeoutMs * 10);
    queue.Stop();
    ASSERT_EQ(FFailed.size(), 1);
    EXPECT_EQ(FFailed[0].Subject, QStringLiteral("пауза"));
    EXPECT_EQ(FFailed[0].Error, QStringLiteral("Очередь остановлена, письмо не отправлено"));
    EXPECT_EQ(queue.Count(), 0);
}

TEST_F(MailQueueWorker, StopOnTheMainThreadRunsTheWorkersHandOff)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.Start();
    queue.Enqueue(Mail(QStringLiteral("hand-off")));
    // The main thread runs no event loop here: the worker's OnItemSent waits for it.
    ASSERT_TRUE(peer.WaitForMessages(1)) << qPrintable(peer.Output());
    queue.Stop();
    ASSERT_EQ(FSent.size(), 1);
    EXPECT_EQ(FSent[0].Subject, QStringLiteral("hand-off"));
    EXPECT_TRUE(FFailed.isEmpty());
}

TEST_F(MailQueueWorker, MailsQueuedWhileStoppedAreSentAfterStart)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.Start();
    queue.Stop();
    queue.Enqueue(Mail(QStringLiteral("later")));
    EXPECT_EQ(queue.Count(), 1);
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1; })) << qPrintable(FLog.join(u'\n'));
}

TEST_F(MailQueueWorker, DestroyReportsWhatWasNeverSent)
{
    {
        TMailQueue queue(TSmtpConfig(), TImapConfig(), false);
        Attach(queue);
        queue.Enqueue(Mail(QStringLiteral("never started")));
    }
    ASSERT_EQ(FFailed.size(), 1);
    EXPECT_EQ(FFailed[0].Error, QStringLiteral("Очередь остановлена, письмо не отправлено"));
}

TEST_F(MailQueueWorker, NoItemDoesNothing)
{
    TMailQueue queue(TSmtpConfig(), TImapConfig(), false);
    Attach(queue);
    queue.Enqueue(nullptr);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(FLog.isEmpty());
}

TEST_F(MailQueueWorker, HandlerErrorEndsThatMailOnly)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    int sent = 0;
    queue.SetOnItemSent([this, &sent](TMailQueue *, TMailQueueItem &, const QString &) {
        ++sent;
        Wake();
        throw Rtl::Exception(QStringLiteral("handler failed"));
    });
    queue.Enqueue(Mail(QStringLiteral("first")));
    queue.Enqueue(Mail(QStringLiteral("second")));
    queue.Start();
    ASSERT_TRUE(RunUntil([&sent] { return sent == 2; })) << qPrintable(FLog.join(u'\n'));
}

TEST_F(MailQueueWorker, UpdatedSettingsServeTheNextAttempt)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    TSmtpConfig wrong = SmtpOf(peer);
    wrong.Password = QStringLiteral("stale-password");
    TMailQueue queue(wrong, TImapConfig(), false);
    Attach(queue);
    queue.SetRetryDelayMs(1);
    queue.Enqueue(Mail(QStringLiteral("retry with new settings")));
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 3; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_TRUE(FLog[2].startsWith(QStringLiteral("Ошибка отправки (EMailAuthenticationError: "))) << qPrintable(FLog[2]);
    queue.UpdateSmtpConfig(SmtpOf(peer));
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1 || !FFailed.isEmpty(); })) << qPrintable(FLog.join(u'\n'));
    ASSERT_EQ(FSent.size(), 1) << qPrintable(FLog.join(u'\n'));
    EXPECT_GE(FSent[0].Attempts, 2);
}

TEST(ProcessMailQueue, SecondStartKeepsTheFirstQueue)
{
    TSmtpConfig first;
    first.Host = QStringLiteral("first.example.test");
    StartMailQueue(first, TImapConfig(), false);
    TMailQueue *queue = ::MailQueue();
    ASSERT_NE(queue, nullptr);
    TSmtpConfig second;
    second.Host = QStringLiteral("second.example.test");
    StartMailQueue(second, TImapConfig(), true);
    EXPECT_EQ(::MailQueue(), queue);
    StopMailQueue();
    EXPECT_EQ(::MailQueue(), nullptr);
    StopMailQueue();
}

} // namespace
