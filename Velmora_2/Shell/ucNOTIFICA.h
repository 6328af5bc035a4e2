#pragma once

#include "Velmora_2/Model/uaShellServices.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QPropertyAnimation;
class QTimer;
class TkvtDataRecord;
struct TkvtEntityChangeInfo;
namespace Html {
class THtmlPanel;
}

// A frameless, always-on-top tool window that slides in from the screen's right edge, shows an
// HTML document for its show time and hides; it is deleted once hidden.
class TNotifyWindow final : public QWidget {
    Q_OBJECT

public:
    TNotifyWindow(const QString &AHtml, const QString &AStyleSheet, int AShowTimeMs, int AWidth, int AHeight);
    ~TNotifyWindow() override;

    int ShowTimeMs() const { return FShowTimeMs; }
    Html::THtmlPanel *Panel() const { return FPanel; }
    // Slides in to ATarget (top-left corner, screen coordinates) and starts the show time.
    void SlideIn(const QPoint &ATarget);
    // Moves to another place of the stack without animation.
    void MoveTo(const QPoint &ATarget);
    void HideNow();

signals:
    void Hidden();

private:
    Html::THtmlPanel *FPanel = nullptr;
    QTimer *FHideTimer = nullptr;
    QPropertyAnimation *FSlide = nullptr;
    int FShowTimeMs = 0;
};

// The windows on screen, one per order: a new window for an order replaces the one shown, and
// the windows stack upwards from the bottom-right corner of the primary screen.
class TNotifyQueue final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMargin = 8;

    explicit TNotifyQueue(QObject *AParent = nullptr);
    ~TNotifyQueue() override;

    void Add(qint64 AOrderID, TNotifyWindow *AWindow);
    int Count() const { return int(FWindows.size()); }
    TNotifyWindow *WindowOf(qint64 AOrderID) const;

private:
    QPoint SlotPosition(int AIndex, const QSize &ASize) const;
    void Restack();

    struct TEntry {
        qint64 OrderID;
        QPointer<TNotifyWindow> Window;
    };
    std::vector<TEntry> FWindows;
};

// Pops up the new chat messages of orders that concern the logged-in user.
class TNotificManager final : public INotificManager {
public:
    TNotificManager() = default;
    ~TNotificManager() override;
    TNotificManager(const TNotificManager &) = delete;
    TNotificManager &operator=(const TNotificManager &) = delete;

    void Start() override;
    void Stop();
    bool Started() const { return FStarted; }
    void Suspend() override;
    void Resume() override;
    void MarkAsShown(qint64 AMessageID);
    bool WasDecided(qint64 AMessageID) const { return FShownMessageIDs.contains(AMessageID); }

    // The entity bus's handler.
    void HandleEntityChanged(const TkvtEntityChangeInfo &AInfo);

    // Whether the message row concerns the user.
    static bool ConcernsUser(const TkvtDataRecord &AMessage, qint64 AUserID);
    // The window's show time for the user's option; 0 for none.
    static int ShowTimeMs(const QString &AOption);
    // The message's HTML as plain text.
    static QString PlainMessageText(const QString &AHtml);
    // The window's document; the name and text are plain and get escaped here.
    static QString NotificationHtml(qint64 AOrderID, const QString &AAuthorName, int AAvatar, const QString &AText);
    static QString NotificationStyleSheet();

    // Where the windows go; made by the shell next to the main window.
    void SetQueue(TNotifyQueue *AQueue) { FQueue = AQueue; }
    TNotifyQueue *Queue() const { return FQueue; }
    // Whether a paste clone runs now; empty reads as none.
    std::function<bool()> CloneInProgress;

private:
    void ShowNotification(const TkvtDataRecord &AMessage);

    bool FStarted = false;
    int FSuspendCount = 0;
    QHash<qint64, bool> FShownMessageIDs;
    QPointer<TNotifyQueue> FQueue;
};

// The process-wide instance.
TNotificManager &NotificManager();
