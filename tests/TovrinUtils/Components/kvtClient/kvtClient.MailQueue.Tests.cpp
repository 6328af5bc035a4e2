/*
 * Runs a mail queue against a local SMTP peer and an IMAP test server, and checks what it reports,
 * resends, copies and keeps on disk. The queue's worker sends the mails, while log lines and
 * results arrive through handlers that have to run on the main thread. A shared fixture records
 * these reports, and its wait helper runs the event loop until a condition on the records holds. A
 * test therefore attaches the handlers before it queues or starts anything, then waits, then
 * compares. The last test leaves the fixture aside and exercises the single process-wide queue.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.MailQueue.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "support/Mail/MailTestMime.h"
#include "support/Mail/MailTestPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace MailTest;

namespace {

// Upper bound for one wait, not a pause: a wait ends as soon as its condition holds.
constexpr int kQueueTimeoutMs = 30000;
const QString kUser = QStringLiteral("shop");
const QString kPassword = QStringLiteral("queue-secret-3");
// Goes into a peer's refusal list and into the mail's recipient; the peer then answers 550 for
// this mail and accepts the others.
const QString kRejected = QStringLiteral("gone@example.test");

// Builds settings that match a peer created with kUser and kPassword. The port is copied at the
// time of the call, so the result stays valid only while the peer keeps that port.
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

// The order number and the tag are fixed so that tests can check they come back unchanged in the
// report. The Cyrillic body and subjects also put non-ASCII text through the whole path.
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
    // A copy of the item's fields, taken while the handler runs, so checks made later need no
    // reference to the queue's item. The handlers fill it by position: Subject and Error are both
    // strings, and swapping them would still compile.
    struct TReport {
        QString Subject;
        QString Error;
        int Attempts = 0;
        int OrderID = 0;
        QString Tag;
    };

    // The handlers capture the fixture, which outlives each queue because queues are locals of the
    // test body. That matters at destruction too, since a queue that is destroyed can still report
    // unsent mails.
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

    // Returns the condition's final value, tested once more after the deadline, so a result that
    // arrives at the last moment still counts. Each pass sleeps in a fresh event loop until a
    // handler calls Wake or the remaining time is used up.
    bool RunUntil(const std::function<bool()> &ADone)
    {
        const QDeadlineTimer deadline(kQueueTimeoutMs);
        while (!ADone() && !deadline.hasExpired()) {
            QEventLoop loop;
            // The loop is the timer's context object, so a timer still pending is dropped with the
            // loop and cannot fire into a later pass.
            QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
            FLoop = &loop;
            // A report that came in before this loop existed has left FWakes above zero. Sleeping
            // is then skipped once and the condition is tested again at the top.
            if (FWakes == 0)
                loop.exec();
            // The loop is a local of this pass; clearing the pointer keeps a later Wake from
            // calling quit on a destroyed object.
            FLoop = nullptr;
            FWakes = 0;
        }
        return ADone();
    }

    // Handlers call this after they have stored their record, so the condition sees the new data
    // when the loop ends. It needs no lock because handlers and RunUntil share the main thread.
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
    // The last member lists the recipients the peer refuses; it is empty here, so every address is
    // accepted. The peer is declared before the queue and is therefore destroyed after it.
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    TMailQueue queue(SmtpOf(peer), DovecotImapConfig(kUserPlain, QStringLiteral("Sent")), true);
    Attach(queue);
    queue.Enqueue(Mail(QStringLiteral("Заказ 7 готов")));
    // Nothing is taken from the queue before Start, which makes this count exact.
    EXPECT_EQ(queue.Count(), 1);
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_EQ(FSent[0].Subject, QStringLiteral("Заказ 7 готов"));
    EXPECT_TRUE(FSent[0].Error.isEmpty());
    EXPECT_EQ(FSent[0].Attempts, 1);
    EXPECT_EQ(FSent[0].OrderID, 42);
    EXPECT_EQ(FSent[0].Tag, QStringLiteral("MAIL_SENT"));
    // The sent report and the last log line are separate calls, so the log needs its own wait
    // before it is compared.
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 3; }));
    EXPECT_EQ(FLog, QStringList({"Письмо добавлено в очередь: Заказ 7 готов", "Попытка 1/3 отправки: Заказ 7 готов",
                                 "Отправлено: Заказ 7 готов"}));
    ASSERT_TRUE(peer.WaitForMessages(1));
    const QByteArray sent = peer.Messages().value(0).Data;
    bool copied = false;
    // The folder belongs to a shared server and may hold other mails, so the copy is searched for.
    // It has to equal the bytes the SMTP peer received and be marked as seen.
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
    // Seven lines: one for queuing, three attempts, two retry notices between them and one for
    // giving up. The exact check that follows catches an extra attempt or notice.
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 7; }));
    ASSERT_EQ(FLog.size(), 7) << qPrintable(FLog.join(u'\n'));
    const QString error = FFailed[0].Error;
    EXPECT_TRUE(error.startsWith(QStringLiteral("EMailServerError: "))) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("550 5.1.1 Mailbox unavailable"))) << qPrintable(error);
    EXPECT_EQ(FFailed[0].Attempts, 3);
    // The pause is shown in whole seconds, so the 1 ms delay set above appears as 0.
    EXPECT_EQ(FLog, QStringList({"Письмо добавлено в очередь: Счёт", "Попытка 1/3 отправки: Счёт",
                                 QStringLiteral("Ошибка отправки (%1). Ретрай через 0 сек.").arg(error),
                                 "Попытка 2/3 отправки: Счёт",
                                 QStringLiteral("Ошибка отправки (%1). Ретрай через 0 сек.").arg(error),
                                 "Попытка 3/3 отправки: Счёт",
                                 QStringLiteral("Не удалось отправить после 3 попыток: Счёт (%1)").arg(error)}));
    EXPECT_TRUE(FSent.isEmpty());
    // The error text reaches logs and handlers, so the password must not appear in it.
    EXPECT_FALSE(error.contains(kPassword));
}

TEST_F(MailQueueWorker, RetriedMailGoesBehindMailsQueuedMeanwhile)
{
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {kRejected}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.SetRetryDelayMs(1);
    queue.SetMaxAttempts(2);
    // All three mails are queued before Start, so B and C are already waiting when A fails. A's
    // second attempt then has to come after both.
    queue.Enqueue(Mail(QStringLiteral("A"), kRejected));
    queue.Enqueue(Mail(QStringLiteral("B")));
    queue.Enqueue(Mail(QStringLiteral("C")));
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FFailed.size() == 1 && FSent.size() == 2; })) << qPrintable(FLog.join(u'\n'));
    // Only the attempt lines give the sending order; retry and result lines are filtered out.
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
    // The target folder does not exist for this user, so sending succeeds and only the copy fails.
    TMailQueue queue(SmtpOf(peer), DovecotImapConfig(kUserInboxOnly, QStringLiteral("Nonexistent")), true);
    Attach(queue);
    queue.SetRetryDelayMs(1);
    queue.Start();
    queue.Enqueue(Mail(QStringLiteral("один раз")));
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1 && FLog.size() >= 4; })) << qPrintable(FLog.join(u'\n'));
    // With the worker stopped no further attempt can follow, so the counts below are final. Index
    // 3 is the line after queued, attempt and sent.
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
    // Long enough for the test to act while the worker pauses; 1500 ms is logged as 1 second
    // because the fraction is cut off.
    queue.SetRetryDelayMs(1500);
    queue.Start();
    queue.Enqueue(Mail(QStringLiteral("пауза"), kRejected));
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 3; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_TRUE(FLog[2].endsWith(QStringLiteral("). Ретрай через 1 сек."))) << qPrintable(FLog[2]);
    // The long pause is cut short: Stop returns, and the mail is reported instead of dropped.
    queue.SetRetryDelayMs(kQueueTimeoutMs * 10);
    // The delay is now 300000 ms, five minutes, so a Stop that sat out such a pause would stall
    // the test. The report is checked straight afterwards without running the event loop, so Stop
    // itself has to deliver it.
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
    // The worker may be waiting for the main thread while Stop waits for the worker. Stop has to
    // run the pending handler itself, or the two would block each other.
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
    // Stopping is not final: the same queue accepts mails afterwards, holds them and sends them
    // after the next Start.
    queue.Stop();
    queue.Enqueue(Mail(QStringLiteral("later")));
    EXPECT_EQ(queue.Count(), 1);
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1; })) << qPrintable(FLog.join(u'\n'));
}

TEST_F(MailQueueWorker, DestroyReportsWhatWasNeverSent)
{
    {
        // The inner scope destroys the queue while the fixture still records. Empty settings
        // suffice, as the queue is never started and makes no connection.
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
    // A null item is ignored entirely: it is neither counted nor logged.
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
    // Replaces the handler set by Attach, so FSent stays empty and a local counter is used.
    // Counting and waking come before the throw, since nothing after it would run.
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
    // The third line is the first failure, so the new settings arrive only after the wrong
    // password has been tried.
    ASSERT_TRUE(RunUntil([this] { return FLog.size() >= 3; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_TRUE(FLog[2].startsWith(QStringLiteral("Ошибка отправки (EMailAuthenticationError: "))) << qPrintable(FLog[2]);
    queue.UpdateSmtpConfig(SmtpOf(peer));
    // Waits for either outcome, so a mail that is given up ends the wait at once instead of using
    // up the time-out.
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1 || !FFailed.isEmpty(); })) << qPrintable(FLog.join(u'\n'));
    ASSERT_EQ(FSent.size(), 1) << qPrintable(FLog.join(u'\n'));
    // The worker keeps retrying after 1 ms while the settings are changed, so a second attempt may
    // still use the old password; the exact number is not fixed.
    EXPECT_GE(FSent[0].Attempts, 2);
}

// The mails and their attachments the store folder keeps, as "subject: file, file".
QStringList KeptMails(const QString &AFolder)
{
    QStringList kept;
    // Each kept mail is a subfolder holding a mail.json, and the raw text of that file becomes one
    // entry. Subfolders whose file cannot be opened are skipped, and a missing store gives an
    // empty list. The tests use only the number of entries.
    for (const QString &id : QDir(AFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(QDir(AFolder).filePath(id + QStringLiteral("/mail.json")));
        if (file.open(QIODevice::ReadOnly))
            kept << QString::fromUtf8(file.readAll());
    }
    return kept;
}

// A stored queue stopped before it sent anything reports nothing and leaves its mails on disk,
// the attachments copied; the next run's queue takes them up and sends each once, with the
// settings its source gives at the attempt, and the store is empty then.
TEST_F(MailQueueWorker, AStoreKeepsTheMailsOfAStoppedQueueForTheNextRunWhichSendsThemOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.filePath(QStringLiteral("store"));
    QFile attachment(dir.filePath(QStringLiteral("Счет_57.pdf")));
    ASSERT_TRUE(attachment.open(QIODevice::WriteOnly));
    attachment.write("%PDF-1.4 test");
    attachment.close();
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    {
        TMailQueue queue(TSmtpConfig(), TImapConfig(), false);
        Attach(queue);
        // UseStore returns how many mails it took over from the folder: 0 for a new store, 2 for
        // the next queue below.
        EXPECT_EQ(queue.UseStore(store), 0);
        std::unique_ptr<TMailQueueItem> mail = Mail(QStringLiteral("Счёт 57"));
        mail->Attachments = {attachment.fileName()};
        queue.Enqueue(std::move(mail));
        queue.Enqueue(Mail(QStringLiteral("Заказ 8 готов")));
        EXPECT_EQ(queue.Waiting(), 2);
    }
    EXPECT_TRUE(FFailed.isEmpty()) << "kept, not lost";
    EXPECT_EQ(KeptMails(store).size(), 2);
    // The folder the attachment came from is emptied for the next mail; the copy stays.
    ASSERT_TRUE(QFile::remove(attachment.fileName()));

    // The settings passed here are empty, so delivery can succeed only with those the source
    // supplies.
    TMailQueue queue(TSmtpConfig(), TImapConfig(), false);
    Attach(queue);
    int asked = 0;
    queue.SetSettingsSource([&](TSmtpConfig &ASmtp, TImapConfig &, bool &) {
        EXPECT_TRUE(Threading::IsMainThread());
        ++asked;
        ASmtp = SmtpOf(peer);
    });
    EXPECT_EQ(queue.UseStore(store), 2);
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 2; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_EQ(FSent[0].Subject, QStringLiteral("Счёт 57")) << "the oldest first";
    EXPECT_EQ(FSent[0].OrderID, 42);
    EXPECT_EQ(FSent[0].Tag, QStringLiteral("MAIL_SENT"));
    // One request per attempt: two mails, each sent at the first try.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(KeptMails(store).isEmpty());
    EXPECT_EQ(queue.Waiting(), 0);
    ASSERT_TRUE(peer.WaitForMessages(2));
    const QList<TReceivedMail> mails = peer.Messages();
    ASSERT_EQ(mails.size(), 2);
    // The attachment may travel as plain text or as base64. Its 13 bytes encode to 20 characters,
    // short enough to stay on one line of the mail, so a plain search finds them.
    EXPECT_TRUE(mails[0].Data.contains("%PDF-1.4 test") || mails[0].Data.contains(QByteArray("%PDF-1.4 test").toBase64()))
        << "the kept copy is attached";
}

// A kept mail that runs out of attempts while the server is down is reported once and tried again
// later; once the server is back it goes out, once, and is not reported again.
TEST_F(MailQueueWorker, AKeptMailThatRanOutOfAttemptsGoesOutOnceTheServerIsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {}});
    peer.Stop();
    // The port is read after the peer has stopped and is never updated, so the test relies on the
    // peer using the same port once it starts again.
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.UseStore(dir.filePath(QStringLiteral("store")));
    queue.SetRetryDelayMs(1);
    queue.SetMaxAttempts(2);
    // The pause before a mail that ran out of attempts gets another round, separate from the 1 ms
    // between attempts within a round.
    queue.SetHeldRetryDelayMs(300);
    queue.Enqueue(Mail(QStringLiteral("Заказ 9 готов")));
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FFailed.size() == 1; })) << qPrintable(FLog.join(u'\n'));
    // Reported as failed, yet still waiting: with a store, running out of attempts does not remove
    // the mail.
    EXPECT_EQ(queue.Waiting(), 1);
    // A second round while the server is still down reports nothing new.
    ASSERT_TRUE(RunUntil([this] { return FLog.filter(QStringLiteral("Попытка 2/2")).size() == 2; })) << qPrintable(FLog.join(u'\n'));
    // Attempt numbers start again in each round, so two "2/2" lines mean two rounds, and only the
    // first was reported.
    EXPECT_EQ(FFailed.size(), 1);
    peer.Start();
    ASSERT_TRUE(RunUntil([this] { return FSent.size() == 1; })) << qPrintable(FLog.join(u'\n'));
    EXPECT_EQ(FFailed.size(), 1);
    EXPECT_EQ(queue.Waiting(), 0);
    EXPECT_TRUE(KeptMails(dir.filePath(QStringLiteral("store"))).isEmpty());
    ASSERT_TRUE(peer.WaitForMessages(1));
    EXPECT_EQ(peer.Messages().size(), 1);
}

// A mail the server refuses for good is reported and leaves the store: no later run sends it.
TEST_F(MailQueueWorker, AMailTheServerRefusesIsReportedAndLeavesTheStore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSmtpPeer peer({TSmtpMode::StartTls, kUser, kPassword, {kRejected}});
    TMailQueue queue(SmtpOf(peer), TImapConfig(), false);
    Attach(queue);
    queue.UseStore(dir.filePath(QStringLiteral("store")));
    queue.SetMaxAttempts(1);
    queue.Enqueue(Mail(QStringLiteral("нет адресата"), kRejected));
    queue.Start();
    ASSERT_TRUE(RunUntil([this] { return FFailed.size() == 1; })) << qPrintable(FLog.join(u'\n'));
    // The failure report can arrive before the mail has left the queue, so its removal is awaited
    // before the folder is read.
    ASSERT_TRUE(RunUntil([&queue] { return queue.Waiting() == 0; }));
    EXPECT_TRUE(KeptMails(dir.filePath(QStringLiteral("store"))).isEmpty());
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
    // With a queue already running, this call must neither replace it nor create another; the
    // pointer stays the same despite the different settings.
    StartMailQueue(second, TImapConfig(), true);
    EXPECT_EQ(::MailQueue(), queue);
    StopMailQueue();
    EXPECT_EQ(::MailQueue(), nullptr);
    // Stopping again when no queue exists must do nothing.
    StopMailQueue();
}

} // namespace
