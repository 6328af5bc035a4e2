/*
 * Pops up a small window when a new chat message concerning the logged-in user arrives.
 * TNotificManager subscribes to the data module's entity bus, filters the inserted message rows,
 * remembers the IDs it has decided on and builds the HTML. It hands a new TNotifyWindow to
 * TNotifyQueue, which keeps one per order and picks its place on screen. The window hides on its
 * timer and emits Hidden, on which the queue drops the entry. Start needs the data module and its
 * bus, and nothing is shown until SetQueue has supplied a queue.
 */
#include "Velmora_2/Shell/ucNOTIFICA.h"

#include "Platform/Html/Html.Panel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDMM.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kSlideMs = 250;
constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 134;

const QString kMessagesTable = QStringLiteral("WO_MESSAGES");

} // namespace

// ---- TNotifyWindow ----

TNotifyWindow::TNotifyWindow(const QString &AHtml, const QString &AStyleSheet, int AShowTimeMs, int AWidth,
                             int AHeight)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      FShowTimeMs(AShowTimeMs)
{
    setObjectName(QStringLiteral("HtNotifyWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(AWidth, AHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FPanel = new Html::THtmlPanel(this);
    // Pictures come from the data module's image lists only; nothing is fetched.
    FPanel->SetImageResolver([](const QString &ASource) {
        if (!DMM || !ASource.startsWith(QLatin1String("_forms/")))
            return QImage();
        return DMM->Resources().FormsImage(ASource);
    });
    FPanel->SetStyleSheet(AStyleSheet);
    FPanel->SetHtml(AHtml);
    layout->addWidget(FPanel);
    FHideTimer = new QTimer(this);
    FHideTimer->setSingleShot(true);
    connect(FHideTimer, &QTimer::timeout, this, &TNotifyWindow::HideNow);
}

TNotifyWindow::~TNotifyWindow() = default;

void TNotifyWindow::SlideIn(const QPoint &ATarget)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int startX = screen ? screen->availableGeometry().right() + 1 : ATarget.x() + width();
    move(startX, ATarget.y());
    show();
    FSlide = new QPropertyAnimation(this, "pos", this);
    FSlide->setDuration(kSlideMs);
    FSlide->setStartValue(QPoint(startX, ATarget.y()));
    FSlide->setEndValue(ATarget);
    FSlide->setEasingCurve(QEasingCurve::OutCubic);
    FSlide->start(QAbstractAnimation::DeleteWhenStopped);
    // The timer starts together with the slide, so the 250 ms of movement count towards the show
    // time.
    FHideTimer->start(FShowTimeMs);
}

void TNotifyWindow::MoveTo(const QPoint &ATarget)
{
    if (FSlide)
        FSlide->stop();
    move(ATarget);
}

void TNotifyWindow::HideNow()
{
    // Stopping the timer keeps it from calling this again after an early hide. Hidden goes out
    // before close(), which deletes the window through WA_DeleteOnClose, so the receivers still
    // find the object alive.
    FHideTimer->stop();
    hide();
    emit Hidden();
    close();
}

// ---- TNotifyQueue ----

TNotifyQueue::TNotifyQueue(QObject *AParent) : QObject(AParent) {}

TNotifyQueue::~TNotifyQueue()
{
    // The windows have no parent widget, so the queue deletes those still open; a window already
    // gone reads as null here, and deleting null does nothing.
    for (const TEntry &entry : FWindows)
        delete entry.Window.data();
}

TNotifyWindow *TNotifyQueue::WindowOf(qint64 AOrderID) const
{
    for (const TEntry &entry : FWindows)
        if (entry.OrderID == AOrderID)
            return entry.Window;
    return nullptr;
}

QPoint TNotifyQueue::SlotPosition(int AIndex, const QSize &ASize) const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Slot 0 is the lowest. With an area of 1920 x 1080 and a 500 x 134 window, x is 1920 - 500 -
    // 8 = 1412 and y is 1080 - 142 = 938; slot 1 lies at 1080 - 284 = 796. The slots fit together
    // only while the windows share one height.
    return {area.right() + 1 - ASize.width() - kMargin, area.bottom() + 1 - (AIndex + 1) * (ASize.height() + kMargin)};
}

void TNotifyQueue::Restack()
{
    std::erase_if(FWindows, [](const TEntry &AEntry) { return AEntry.Window.isNull(); });
    for (int i = 0; i < int(FWindows.size()); ++i)
        FWindows[i].Window->MoveTo(SlotPosition(i, FWindows[i].Window->size()));
}

void TNotifyQueue::Add(qint64 AOrderID, TNotifyWindow *AWindow)
{
    if (!AWindow)
        return;
    for (TEntry &entry : FWindows)
        if (entry.OrderID == AOrderID && entry.Window) {
            // The entry is cleared and the signal cut before HideNow. Otherwise Hidden would run
            // Restack, which erases from FWindows while this loop still walks it.
            TNotifyWindow *old = entry.Window;
            entry.Window = nullptr;
            old->disconnect(this);
            old->HideNow();
        }
    std::erase_if(FWindows, [](const TEntry &AEntry) { return AEntry.Window.isNull(); });
    FWindows.push_back({AOrderID, AWindow});
    connect(AWindow, &TNotifyWindow::Hidden, this, [this, AWindow] {
        for (TEntry &entry : FWindows)
            if (entry.Window == AWindow)
                entry.Window = nullptr;
        Restack();
    });
    Restack();
    AWindow->SlideIn(SlotPosition(int(FWindows.size()) - 1, AWindow->size()));
}

// ---- TNotificManager ----

TNotificManager &NotificManager()
{
    static TNotificManager instance;
    return instance;
}

TNotificManager::~TNotificManager() { Stop(); }

void TNotificManager::Start()
{
    // A call made too early leaves FStarted false and can be repeated; after a success, further
    // calls do not subscribe again.
    if (FStarted || !DMM || !DMM->EntityBus())
        return;
    DMM->EntityBus()->Subscribe(TkvtEntityChangeHandler(this, &TNotificManager::HandleEntityChanged), DMM);
    FStarted = true;
}

void TNotificManager::Stop()
{
    if (!FStarted)
        return;
    // The destructor of the static instance also comes here, at process exit, hence the test of
    // DMM before its bus is used.
    if (DMM && DMM->EntityBus())
        DMM->EntityBus()->Unsubscribe(TkvtEntityChangeHandler(this, &TNotificManager::HandleEntityChanged));
    FStarted = false;
}

// Calls nest: two Suspends need two Resumes. Messages arriving meanwhile are dropped without being
// marked, and nothing here replays them later.
void TNotificManager::Suspend() { ++FSuspendCount; }

void TNotificManager::Resume()
{
    if (FSuspendCount > 0)
        --FSuspendCount;
}

void TNotificManager::MarkAsShown(qint64 AMessageID) { FShownMessageIDs.insert(AMessageID, true); }

bool TNotificManager::ConcernsUser(const TkvtDataRecord &AMessage, qint64 AUserID)
{
    if (AMessage.GetInt64(QStringLiteral("AUTHOR_ID")) == AUserID)
        return false;
    // Whole elements are compared, so user 7 matches in "3,7" but not in "17".
    const QString user = QString::number(AUserID);
    // The elements are compared as they are: " 7" is not user 7.
    if (AMessage.GetStr(QStringLiteral("PERFORMERS")).split(QLatin1Char(',')).contains(user))
        return true;
    return AMessage.GetInt64(QStringLiteral("MANAGER_ID")) == AUserID;
}

int TNotificManager::ShowTimeMs(const QString &AOption)
{
    bool ok = false;
    const int n = AOption.trimmed().toInt(&ok);
    if (!ok || n <= 0)
        return 0;
    // Options 1 to 3 give 10, 20 or 30 seconds; a larger number gives 86400000 ms, a full day.
    // Empty or non-numeric text and values below 1 have ended above with 0, which shows no window.
    return n <= 3 ? n * 10000 : 86400000;
}

QString TNotificManager::PlainMessageText(const QString &AHtml)
{
    return QTextDocumentFragment::fromHtml(AHtml).toPlainText();
}

// Text from a user goes into its literal with the last arg() of that chain, so a "%1" typed in a
// name or message is not replaced by a later value.
QString TNotificManager::NotificationHtml(qint64 AOrderID, const QString &AAuthorName, int AAvatar,
                                          const QString &AText)
{
    // Names and texts of other users are data: escaped, so markup in them stays text.
    return QStringLiteral("<div class=\"container\">\r\n") +
           QStringLiteral("<h3 class=\"title\"><img src=\"_forms/DMM/svg_vil_18_18/94\"/> Заказ %1. %2: </h3>")
               .arg(AOrderID)
               .arg(AAuthorName.toHtmlEscaped()) +
           QStringLiteral("\r\n") +
           QStringLiteral("<p class=\"block-with-text\"><img class=\"avatar\" src=\"_forms/DMM/ilAVATAR_ICONS/%1\"/> "
                          "%2</p></div>")
               .arg(AAvatar)
               .arg(AText.toHtmlEscaped());
}

QString TNotificManager::NotificationStyleSheet()
{
    // The box adds up to the window: 496 + 2 x 2 of border is kWindowWidth 500, and 130 + 2 x 2 is
    // kWindowHeight 134. Change them together.
    return QStringLiteral(
        "body { margin: 0; padding: 0; background-color: white; border: 2px solid #263042; border-radius: 0; "
        "width: 496px; height: 130px; }\n"
        ".container { width: 492px; height: 130px; font-family: \"Fira Sans\"; overflow: hidden; }\n"
        ".title { color: brown; font-size: 20px; text-align: left; margin: 4px 4px 2px 0; }\n"
        ".avatar { float: left; margin: 0 8px 25px 0; }\n"
        ".block-with-text { color: black; font-size: 18px; font-weight: normal; line-height: 1.3em; "
        "text-align: left; margin: 4px; overflow: hidden; }\n");
}

void TNotificManager::HandleEntityChanged(const TkvtEntityChangeInfo &AInfo)
{
    // CloneInProgress is tested before the call because calling an empty std::function throws.
    if (FSuspendCount > 0 || (CloneInProgress && CloneInProgress()) || !gPrimary.AllDataLoaded)
        return;
    if (AInfo.TableName.compare(kMessagesTable, Qt::CaseInsensitive) != 0 || AInfo.Action != TkvtChangeAction::caInsert)
        return;
    if (!AInfo.SourceDataList || AInfo.RecordID <= 0 || FShownMessageIDs.contains(AInfo.RecordID))
        return;
    const TkvtDataRecord *message =
        AInfo.SourceDataList->FindByField(QStringLiteral("ID"), TFieldValue(AInfo.RecordID));
    // A row not found leaves the ID unmarked, so a later insert event for it is considered again.
    if (!message || !DMM)
        return;
    const bool concerns = ConcernsUser(*message, DMM->USER_ID);
    // Marked whether or not it concerns the user, and before the window is made: a repeated insert
    // event for the same ID stops at the test above, even when ShowNotification showed nothing.
    MarkAsShown(AInfo.RecordID);
    if (concerns)
        ShowNotification(*message);
}

void TNotificManager::ShowNotification(const TkvtDataRecord &AMessage)
{
    if (!gShell.MainForm || !FQueue || !DMM || !DMM->kvtHB_USERS)
        return;
    const TkvtDataRecord *author =
        DMM->kvtHB_USERS->FindByField(QStringLiteral("ID"), TFieldValue(AMessage.GetInt64(QStringLiteral("AUTHOR_ID"))));
    if (!author)
        return;
    const int showTime = ShowTimeMs(DMM->GetUserRights(QStringLiteral("OPT_NOTIFIC_WINDOW_ID")).ToString());
    if (showTime <= 0)
        return;
    // The order number is the queue's key: a second message in the same order replaces the first
    // window instead of adding one.
    const qint64 orderID = AMessage.GetInt64(QStringLiteral("PARENT_ID"));
    const QString html = NotificationHtml(orderID, author->GetStr(QStringLiteral("NAME")),
                                          author->GetInt(QStringLiteral("SEX")),
                                          PlainMessageText(AMessage.GetStr(QStringLiteral("STR_MESSAGE"))));
    FQueue->Add(orderID, new TNotifyWindow(html, NotificationStyleSheet(), showTime, kWindowWidth, kWindowHeight));
}
