#pragma once

#include "TovrinUtils/Components/kvtControls/kvtManager.h"

#include "Platform/Threading/Threading.Timer.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Toasts: short notices in coloured cards that slide and fade in at an edge of the screen, stack,
// and fade out after a time that depends on their type. One engine owns every toast window, the
// queue of waiting toasts and one 16 ms timer; every look value is read from the default
// manager's Toast and Shadow settings when it is needed. Texts are drawn as plain text, never as
// markup: they are often server error texts. Main thread only.

using TToastCallback = std::function<void()>;

// One waiting toast.
struct TQueuedToast {
    QString Title; // may be empty: the type's default title
    QString Message;
    TkvtToastType ToastType = TkvtToastType::ttInfo;
    TToastCallback Callback;
    bool ManualProgress = false;
    // No countdown: it stays until the user clicks it.
    bool Waits = false;
};

// The title of a toast created with an empty one.
QString ToastTypeTitle(TkvtToastType AType);

class TkvtToastEngine;

// One toast: a frameless, never activated, always-on-top tool window of the card's size plus a
// shadow border on every side. With a compositing manager the window is translucent and fades;
// without one it is masked to its card and shows neither shadow nor fade.
class TkvtToastWindow : public QWidget {
    Q_OBJECT

public:
    // Made by the engine only.
    TkvtToastWindow(TkvtToastEngine *AEngine, const QString &ATitle, const QString &AMessage, TkvtToastType AType,
                    TToastCallback ACallback, bool AManualProgress, bool AWaits = false);
    ~TkvtToastWindow() override;

    const QString &Title() const { return FTitle; }
    // A changed text is drawn and shown at once; the card keeps the height measured at creation.
    void SetTitle(const QString &AValue);
    const QString &Message() const { return FMessage; }
    void SetMessage(const QString &AValue);
    // Stores both texts; the card is drawn again at the next tick.
    void UpdateContent(const QString &ATitle, const QString &AMessage);
    TkvtToastType ToastType() const { return FType; }

    quint8 AlphaValue() const { return FAlphaValue; }
    int TargetTop() const { return FTargetTop; }
    void SetTargetTop(int AValue) { FTargetTop = AValue; }
    bool IsInitialized() const { return FInitialized; }
    int ContentHeight() const { return FContentHeight; }
    // Only a manual-progress toast stores a value, clamped to 0..1, drawn and shown at once.
    float ProgressValue() const { return FProgressValue; }
    void SetProgressValue(float AValue);
    bool IsManualProgress() const { return FManualProgress; }
    // Stays until the user clicks it; its card shows a close mark.
    bool Waits() const { return FWaits; }
    bool IsClosing() const { return FClosing; }
    bool IsEntranceComplete() const { return FEntranceComplete; }
    bool IsPaused() const { return FPaused; }
    // The part of the display time still to run, from 1 down to 0.
    float RemainingFraction() const { return FRemaining; }
    quint32 DisplayDuration() const { return FDisplayDuration; }
    // The card's rectangle in window coordinates.
    QRect CardRect() const;
    // The card as last drawn, with its shadow, before the window's alpha.
    const QImage &Canvas() const { return FCanvas; }

    // Starts the exit once; the engine frees the window when it has faded.
    void CloseToast();
    // Engine only: the first call places the window off screen and shows it without activation.
    void ShowToast();
    // Engine only: one animation step of ADeltaTime milliseconds.
    void UpdateAnimation(int ADeltaTime);

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void enterEvent(QEnterEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;

private:
    friend class TkvtToastEngine;
    friend class TkvtToastHandle;
    const TkvtToastSettings &Settings() const;
    int MeasureContentHeight() const;
    void RenderContent();
    void RenderShadow();
    void RenderIcon(QPainter &APainter, const QRectF &ACard);
    void UpdateLayered();
    void Detach();

    QString FTitle;
    QString FMessage;
    TkvtToastType FType;
    TkvtToastEngine *FEngine;
    TToastCallback FCallback;
    quint8 FAlphaValue = 0;
    QImage FCanvas;
    QImage FShadow;
    bool FShadowRendered = false;
    bool FTranslucent;
    int FTargetTop = 0;
    float FCurrentTop = 0;
    bool FBottom;
    bool FInitialized = false;
    float FRemaining = 1.0f;
    bool FPaused = false;
    int FContentHeight = 0;
    bool FManualProgress;
    bool FWaits;
    float FProgressValue = 0;
    float FPhase = 0;
    bool FEntranceComplete = false;
    quint32 FDisplayDuration = 0;
    bool FNeedsRedraw = false;
    bool FClosing = false;
};

// What a caller keeps of a progress toast. Weak: once the toast has faded or CloseAll ran it
// reads null and every call through it does nothing.
class TkvtToastHandle {
public:
    TkvtToastHandle() = default;
    explicit TkvtToastHandle(TkvtToastWindow *AWindow) : FWindow(AWindow) {}

    TkvtToastWindow *Window() const;
    explicit operator bool() const { return Window() != nullptr; }
    // True also for a toast that is gone.
    bool IsClosing() const;
    void SetProgressValue(float AValue);
    void SetMessage(const QString &AValue);
    void SetTitle(const QString &AValue);
    void CloseToast();

private:
    QPointer<TkvtToastWindow> FWindow;
};

class TkvtToastEngine {
public:
    static constexpr int kTickMs = 16;

    TkvtToastEngine();
    ~TkvtToastEngine();
    TkvtToastEngine(const TkvtToastEngine &) = delete;
    TkvtToastEngine &operator=(const TkvtToastEngine &) = delete;

    TkvtToastSettings &Settings() const;

    // Shown at once while fewer than Queue.MaxVisible toasts are on screen and not closing (or
    // the queue is off), else queued.
    void ShowToast(const QString &AMessage, TkvtToastType AType, TToastCallback ACallback = {});
    void ShowToast(const QString &ATitle, const QString &AMessage, TkvtToastType AType,
                   TToastCallback ACallback = {});
    // A ttProgress toast that the caller updates and closes; shown at once whatever the limit,
    // and counting towards it. Null while the engine is being destroyed.
    TkvtToastHandle ShowProgress(const QString &ATitle, const QString &AMessage);
    // Shown or queued as ShowToast, but without a countdown: it closes when the user clicks it.
    void ShowWaitingToast(const QString &ATitle, const QString &AMessage, TkvtToastType AType);
    // Removes every toast at once, without a fade, and empties the queue.
    void CloseAll();

    // Toast windows held, fading ones included, and waiting toasts.
    int ToastCount() const { return int(FToasts.size()); }
    int QueueCount() const { return int(FQueue.size()); }
    // The toast windows, oldest first.
    const std::vector<TkvtToastWindow *> &Toasts() const { return FToasts; }
    bool IsTimerActive() const { return FTimer->IsActive(); }

    bool CanShowMore() const;
    void LayoutToasts();
    void AnimationTick();
    void ProcessQueue();

private:
    // Shown at once or queued, as the limit allows.
    void Enqueue(TQueuedToast AToast);
    TkvtToastWindow *CreateWindow(const TQueuedToast &AToast);
    void Present(TkvtToastWindow *AWindow);
    void StartTimer();
    void Free(TkvtToastWindow *AWindow);

    std::vector<TkvtToastWindow *> FToasts;
    std::deque<TQueuedToast> FQueue;
    bool FDestroying = false;
    bool FProcessingQueue = false;
    std::unique_ptr<Threading::ITimer> FTimer;
};

// The process-wide engine, made on first use and freed before the application object goes.
TkvtToastEngine &ToastEngine();
void ShowToast(const QString &AMessage, TkvtToastType AType, TToastCallback ACallback = {});
void ShowToastTitled(const QString &ATitle, const QString &AMessage, TkvtToastType AType,
                     TToastCallback ACallback = {});
TkvtToastHandle ShowProgressToast(const QString &ATitle, const QString &AMessage);
void ShowWaitingToast(const QString &ATitle, const QString &AMessage, TkvtToastType AType);
