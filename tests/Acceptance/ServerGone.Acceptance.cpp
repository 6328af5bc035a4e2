// The data server stops answering under a user at work: the main window says so in its status
// bar, in Russian, without covering the work and uncovered by the toasts; the journal still takes
// clicks, what failed is told in Russian, and the notice goes once the server answers again.
// The administrator's messages, sent with `dataserver message` to the running server, wait on
// the screen until the user closes them.

#include "Acceptance.Orders.h"
#include "Acceptance.ServerState.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

namespace Acceptance {
namespace {

// A heartbeat gives up after its read time-out; two of them and their pause.
constexpr int kTwoHeartbeatsMs = 30000;
// The longest message the server keeps.
constexpr int kMaxMessageChars = 2000;

// Resumes a held server when the scenario ends early.
struct THeldServer {
    pid_t Pid = 0;
    void Release()
    {
        if (Pid > 0)
            ::kill(Pid, SIGCONT);
        Pid = 0;
    }
    ~THeldServer() { Release(); }
};

using ServerGone = TOrderScenario;

TEST_F(ServerGone, TheWindowSaysTheServerIsGoneWithoutCoveringTheWorkAndTheNoticeGoesWhenItIsBack)
{
    Play([&](TUser &manager) {
        ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
        ASSERT_TRUE(manager.WaitUntilIdle());
        const QList<qint64> orders = manager.Get<QList<qint64>>([] { return JournalOrders(); });
        ASSERT_GE(orders.size(), 3);
        EXPECT_FALSE(manager.Get<bool>([] { return Notice().Shown; })) << "the notice shown while the server answers";

        // The server stops answering, as a machine that hangs or a cable pulled out.
        ASSERT_NE(Server(), nullptr);
        THeldServer held{pid_t(Server()->Pid())};
        ASSERT_GT(held.Pid, 0);
        ASSERT_EQ(::kill(held.Pid, SIGSTOP), 0);
        // The user is told by the window, which heard nothing from the server, and by what failed
        // meanwhile; the error log keeps the transport's words.
        TUser::ExpectError(QStringLiteral("связи с сервером"));
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the status bar's notice of the lost server"), [](QString &ASeen) {
            const TNoticeSeen notice = Notice();
            ASeen = notice.Describe();
            return notice.Shown && notice.Text.contains(kNoServer) && ReadsRussian(notice.Text) && !notice.OverWork &&
                   notice.InBar;
        }, kTwoHeartbeatsMs));
        manager.Shot(QStringLiteral("the server gone"));
        // The journal still takes the user's clicks, row after row.
        const auto atOrder = [](qint64 AOrder) {
            return [AOrder] {
                TkvtVTAdapter *journal = TUser::Grid(kJournal);
                return TUser::AtRow(journal, journal ? RowOfRecord(journal, AOrder) : nullptr);
            };
        };
        for (const qint64 order : {orders.at(2), orders.at(1)}) {
            manager.ClickOn(QStringLiteral("the order %1").arg(order), atOrder(order));
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("order %1 focused").arg(order), [&](QString &ASeen) {
                ASeen = QString::number(FocusedOrderId());
                return FocusedOrderId() == order;
            }, 5000));
        }
        // The documents are read from the server when their section opens: the user is told in
        // Russian why they did not come.
        manager.ClickElement(QStringLiteral("paLEFTBAR"), SectionCaption(kSectionDocs));
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the failed reading told"), [&](QString &ASeen) {
            const std::vector<TToastSeen> toasts = manager.Toasts();
            ASeen = QString::number(toasts.size()) + QStringLiteral(" toasts");
            return std::any_of(toasts.begin(), toasts.end(), [](const TToastSeen &AToast) {
                return AToast.Type == int(TkvtToastType::ttError) || AToast.Type == int(TkvtToastType::ttWarning);
            });
        }, 120000));
        manager.Shot(QStringLiteral("the documents not read"));
        const TNoticeSeen notice = manager.Get<TNoticeSeen>([] { return Notice(); });
        EXPECT_TRUE(notice.Shown && !notice.UnderToast) << "the notice hidden, or under the toast of the failure";
        held.Release();
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the notice gone with the server back"), [](QString &ASeen) {
            const TNoticeSeen notice = Notice();
            ASeen = notice.Text;
            return !notice.Shown;
        }, kTwoHeartbeatsMs));
        ASSERT_TRUE(manager.WaitUntilIdle());
        manager.Shot(QStringLiteral("the server back"));
        // Every toast of the run was in Russian.
        for (const TToastSeen &toast : manager.Toasts())
            EXPECT_TRUE(ReadsRussian(toast.Title + u' ' + toast.Message)) << (toast.Title + QStringLiteral(": ") + toast.Message).toStdString();
        CloseProgram(manager);
    });
}

// ---- The administrator's messages ----

struct TCommandRun {
    int ExitCode = -1;
    QString Output;
};

// `dataserver message ARGUMENTS` run as an administrator runs it in a terminal.
TCommandRun RunMessageCommand(const QStringList &AArguments)
{
    QProcess command;
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(IndyHttpTest::DataServerPath(), QStringList{QStringLiteral("message")} + AArguments);
    if (!command.waitForFinished(30000))
        command.kill();
    return {command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1, QString::fromLocal8Bit(command.readAll())};
}

class AdminMessages : public TScenario {
protected:
    TCommandRun Send(const QStringList &AArguments)
    {
        return RunMessageCommand(QStringList{QStringLiteral("--data"), Server()->DataDir()} + AArguments);
    }
    qint64 Messages(const QString &AUser, const QString &AText)
    {
        return ServerCount(QStringLiteral("SELECT COUNT(*) FROM SERVER_MESSAGES WHERE USER_NAME = '%1' AND MESSAGE_TEXT = '%2'")
                               .arg(AUser, QString(AText).replace(u'\'', QStringLiteral("''"))));
    }
    QString NewestBroadcast()
    {
        const Json::Value rows = ServerRows(QStringLiteral("SELECT FIRST 1 MESSAGE_TEXT FROM SERVER_BROADCASTS ORDER BY ID DESC"));
        return rows.IsArray() && rows.Count() == 1 ? Text(rows.At(0), "MESSAGE_TEXT") : QString();
    }
};

// The command against the running server: a personal message and a broadcast are added as
// typed, quotes and all; what cannot be delivered is refused with the reason and adds nothing.
TEST_F(AdminMessages, TheCommandAddsMessagesToTheRunningServerAndRefusesWhatCannotBeDelivered)
{
    ASSERT_NE(Server(), nullptr);
    const QString personal = QStringLiteral("Зайдите к О'Брайену'); DELETE FROM SERVER_MESSAGES; --");
    TCommandRun run = Send({QStringLiteral("--to"), kManager.Name, personal});
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    EXPECT_EQ(Messages(kManager.Name, personal), 1);
    const QString broadcast = QStringLiteral("Сервер перезапустится в 18:00, сохраните заказы");
    run = Send({QStringLiteral("--all"), QStringLiteral("--"), broadcast});
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    EXPECT_EQ(NewestBroadcast(), broadcast);

    struct TRefusal {
        const char *Name;
        QStringList Arguments;
        int ExitCode;
        QString Says;
    };
    const QString text = QStringLiteral("Не доставить");
    const TRefusal refusals[] = {
        {"unknown user", {QStringLiteral("--to"), QStringLiteral("Никто Никтович"), text}, 1, QStringLiteral("no user named")},
        {"unknown firm", {QStringLiteral("--db"), QStringLiteral("9"), QStringLiteral("--all"), text}, 1, QStringLiteral("no firm database 9")},
        {"the system database", {QStringLiteral("--db"), QStringLiteral("comm"), QStringLiteral("--all"), text}, 1,
         QStringLiteral("no firm database")},
        {"too long", {QStringLiteral("--to"), kManager.Name, QString(kMaxMessageChars + 1, u'я')}, 1, QStringLiteral("longer than")},
        {"no addressee", {text}, 2, QStringLiteral("--to NAME or --all")},
        {"both addressees", {QStringLiteral("--all"), QStringLiteral("--to"), kManager.Name, text}, 2, QStringLiteral("--to NAME or --all")},
        {"no text", {QStringLiteral("--to"), kManager.Name}, 2, QStringLiteral("one argument")},
    };
    for (const TRefusal &refusal : refusals) {
        run = Send(refusal.Arguments);
        EXPECT_EQ(run.ExitCode, refusal.ExitCode) << refusal.Name << ": " << run.Output.toStdString();
        EXPECT_TRUE(run.Output.contains(refusal.Says)) << refusal.Name << ": " << run.Output.toStdString();
    }
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM SERVER_MESSAGES WHERE MESSAGE_TEXT STARTING WITH 'Не доставить'")), 0);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM SERVER_MESSAGES WHERE CHAR_LENGTH(MESSAGE_TEXT) > 2000")), 0);
    EXPECT_EQ(NewestBroadcast(), broadcast);
    // A folder no server runs on: said so, nothing hangs.
    QTemporaryDir empty;
    run = RunMessageCommand({QStringLiteral("--data"), empty.path(), QStringLiteral("--all"), text});
    EXPECT_EQ(run.ExitCode, 1) << run.Output.toStdString();
    EXPECT_TRUE(run.Output.contains(QStringLiteral("no data server answers"))) << run.Output.toStdString();
}

// A personal message and a broadcast come while the manager works: each stays on the screen past
// the time an ordinary notice shows, until the manager clicks it away.
TEST_F(AdminMessages, AMessageWaitsOnTheScreenUntilTheUserClosesIt)
{
    const QString personal = QStringLiteral("Перезвоните заказчику до обеда");
    const QString broadcast = QStringLiteral("В 18:00 сервер остановится на обслуживание");
    // The toast of a text that is on the screen and not going.
    const auto shownToast = [](const QString &AText) -> TkvtToastWindow * {
        for (TkvtToastWindow *toast : ToastEngine().Toasts())
            if (toast->isVisible() && !toast->IsClosing() && toast->Message().contains(AText))
                return toast;
        return nullptr;
    };
    Play([&](TUser &manager) {
        ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
        ASSERT_NE(Server(), nullptr);
        TCommandRun run = Send({QStringLiteral("--to"), kManager.Name, personal});
        ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
        run = Send({QStringLiteral("--all"), broadcast});
        ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
        ASSERT_TRUE(manager.WaitForToast(personal));
        ASSERT_TRUE(manager.WaitForToast(broadcast));
        // Past the time the longest ordinary notice shows, both still wait: watched until that time
        // is over or one of them goes.
        const int ordinary = manager.Get<int>([] {
            quint32 longest = 0;
            for (const TkvtToastType type : {TkvtToastType::ttSuccess, TkvtToastType::ttInfo, TkvtToastType::ttError,
                                             TkvtToastType::ttWarning})
                longest = std::max(longest, ToastEngine().Settings().Durations().GetDuration(type));
            return int(longest);
        });
        ASSERT_GT(ordinary, 0);
        QElapsedTimer watched;
        watched.start();
        EXPECT_TRUE(manager.WaitFor(
            QStringLiteral("%1 ms of both messages on the screen").arg(ordinary + 1000),
            [&](QString &ASeen) {
                ASeen = QStringLiteral("%1 ms").arg(watched.elapsed());
                return !shownToast(personal) || !shownToast(broadcast) || watched.elapsed() > ordinary + 1000;
            },
            ordinary + 10000));
        manager.Shot(QStringLiteral("the messages wait"));
        for (const QString &text : {personal, broadcast}) {
            EXPECT_TRUE(manager.Get<bool>([&] { return shownToast(text) != nullptr; })) << text.toStdString() << " went by itself";
            // The message closed before fades out, then the others move up: the manager clicks once they stand still.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the messages standing still"), [&](QString &ASeen) {
                const TkvtToastWindow *toast = shownToast(text);
                const auto &toasts = ToastEngine().Toasts();
                const bool fading = std::any_of(toasts.begin(), toasts.end(), [](const TkvtToastWindow *t) { return t->IsClosing(); });
                ASeen = !toast ? QStringLiteral("gone") : QStringLiteral("at %1 of %2%3").arg(toast->y()).arg(toast->TargetTop()).arg(fading ? u", one fading" : u"");
                return toast && !fading && toast->y() == toast->TargetTop();
            }, 5000));
            manager.ClickOn(QStringLiteral("the message \"%1\"").arg(text), [&] { return TUser::AtWidget(shownToast(text), text); });
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the message closed"), [&](QString &ASeen) {
                ASeen = shownToast(text) ? QStringLiteral("still shown") : QString();
                return !shownToast(text);
            }, 5000));
        }
        manager.Shot(QStringLiteral("the messages closed"));
        CloseProgram(manager);
    });
    if (!Server())
        return;
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM SERVER_MESSAGES WHERE DELIVERED_AT IS NOT NULL AND MESSAGE_TEXT = '%1'")
                              .arg(personal)),
              1);
}

} // namespace
} // namespace Acceptance
