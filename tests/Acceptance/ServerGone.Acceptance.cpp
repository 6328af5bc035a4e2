// The data server stops answering under a user at work: the main window says so in its status
// bar, in Russian, without covering the work and uncovered by the toasts; the journal still takes clicks, what failed is told
// in Russian, and the notice goes once the server answers again.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

namespace Acceptance {
namespace {

const QString kServerState = QStringLiteral("lblSERVER_STATE");
const QString kNoServer = QStringLiteral("Нет связи с сервером");

// A heartbeat gives up after its read time-out; two of them and their pause.
constexpr int kTwoHeartbeatsMs = 30000;

// What the status bar's notice says, where it is, and whether it lies over the work area or
// under a toast.
struct TNoticeSeen {
    bool Shown = false;
    QString Text;
    bool OverWork = false;
    bool InBar = false;
    bool UnderToast = false;
};

TNoticeSeen Notice()
{
    TNoticeSeen seen;
    auto *label = qobject_cast<QLabel *>(TUser::Widget(kServerState));
    if (!label || !label->isVisible())
        return seen;
    seen.Shown = true;
    seen.Text = label->text();
    const QRect notice(label->mapToGlobal(QPoint(0, 0)), label->size());
    if (QWidget *work = TUser::Widget(QStringLiteral("paFR_PLACEHOLDER")))
        seen.OverWork = notice.intersects(QRect(work->mapToGlobal(QPoint(0, 0)), work->size()));
    if (QWidget *bar = TUser::Widget(QStringLiteral("paSTATUS")))
        seen.InBar = QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()).contains(notice);
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        seen.UnderToast = seen.UnderToast || (toast->isVisible() && toast->frameGeometry().intersects(notice));
    return seen;
}

// A text a Russian user reads: no word of the transport's English.
bool ReadsRussian(const QString &AText)
{
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    return !AText.contains(english);
}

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
            ASeen = notice.Shown ? QStringLiteral("\"%1\"%2%3")
                                       .arg(notice.Text, notice.OverWork ? QStringLiteral(" over the work area") : QString(),
                                            notice.InBar ? QString() : QStringLiteral(" outside the status bar"))
                                 : QStringLiteral("no notice");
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
        manager.ClickElement(QStringLiteral("paLEFTBAR"), QString::number(kSectionDocs));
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

} // namespace
} // namespace Acceptance
