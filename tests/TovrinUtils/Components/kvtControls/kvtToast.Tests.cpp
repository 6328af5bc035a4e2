/*
 * Follows toasts through their whole life: entrance, countdown, exit, queueing, handles, mouse
 * input, drawing and placement. Showing a toast either opens a window at once or puts it in the
 * engine's queue, and each Tick then moves windows, runs countdowns, removes faded toasts and lets
 * queued ones in. Settings are changed through Manager() before the toasts they are meant for are
 * shown. The tests work on the fixture's own engine, except the last one, which goes through the
 * free functions and their shared engine.
 */
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "kvtControlsTestSupport.h"

#include <QBitmap>

#include <memory>

namespace {

using namespace ControlsTest;

// Toasts in the client's look, on an engine of the test's own (its timer is the test's).
class Toasts : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        // The look is set on the manager before the engine exists. The widths, positions and tick
        // counts expected below hold for this look only.
        SetClientLook(Manager());
        Engine = std::make_unique<TkvtToastEngine>();
    }
    void TearDown() override
    {
        // The engine and its windows go before the base fixture is torn down.
        Engine.reset();
        TControlsTest::TearDown();
    }

    // Toasts are indexed in the order shown, oldest first. AIndex must be below ToastCount(), and
    // the engine owns the window, so the pointer is good only until the toast is removed.
    TkvtToastWindow *Toast(int AIndex) const { return Engine->Toasts()[size_t(AIndex)]; }
    // Ticks until the window has entered; returns how many it took.
    int TicksUntilEntered(TkvtToastWindow *AWindow)
    {
        int ticks = 0;
        // The limit of 1000 turns an entrance that never ends into a wrong count instead of a
        // hang.
        while (!AWindow->IsEntranceComplete() && ticks < 1000) {
            Tick();
            ++ticks;
        }
        return ticks;
    }

    std::unique_ptr<TkvtToastEngine> Engine;
};

TEST_F(Toasts, ClientLook_EntersInEightTicksStaysAboutThreeSecondsAndLeavesInThree)
{
    Engine->ShowToast(QStringLiteral("Заказ сохранён"), TkvtToastType::ttSuccess);
    TkvtToastWindow *toast = Toast(0);
    // ShowToast takes only a message, so the title comes from the toast's type.
    EXPECT_EQ(toast->Title(), QStringLiteral("Готово"));
    EXPECT_EQ(toast->width(), 490);
    // The window is centred on a work area 800 wide, which gives x = 155. Its top of 30 plus the
    // card's offset of 20 makes the 50 named below.
    EXPECT_EQ(toast->x(), (800 - 490) / 2);
    EXPECT_EQ(toast->TargetTop(), 30);
    EXPECT_EQ(toast->CardRect().topLeft(), QPoint(20, 20)) << "the card sits 50 below the work area's top";
    EXPECT_LT(toast->y(), 0) << "it starts above the screen";
    EXPECT_EQ(toast->AlphaValue(), 0);

    // The countdown is counted apart from the entrance, so the toast has to be fully in before the
    // next loop starts.
    EXPECT_EQ(TicksUntilEntered(toast), 8);
    EXPECT_EQ(toast->AlphaValue(), 255);
    EXPECT_EQ(toast->y(), 30);

    int shown = 0;
    while (!toast->IsClosing() && shown < 1000) {
        Tick();
        ++shown;
    }
    // 3000 / 16 is 187.5, so the 188th tick is the first to reach the full time.
    EXPECT_EQ(shown, 188) << "3000 ms in 16 ms steps";
    int leaving = 0;
    while (Engine->ToastCount() > 0 && leaving < 100) {
        // The window is read before the tick, while the loop condition has just shown that the
        // engine still holds it. After the third tick the pointer must not be used.
        EXPECT_EQ(toast->y(), 30) << "a closing toast does not move";
        Tick();
        ++leaving;
    }
    EXPECT_EQ(leaving, 3);
    EXPECT_FALSE(Engine->IsTimerActive()) << "the timer stops with the last toast";
}

TEST_F(Toasts, Queue_TheSixthWaitsAndShowsTheTickAfterOneStartsClosing)
{
    // Five toasts may show at a time, so the sixth goes to the queue.
    for (int i = 0; i < 6; ++i)
        Engine->ShowToast(QStringLiteral("Сообщение %1").arg(i), TkvtToastType::ttInfo);
    EXPECT_EQ(Engine->ToastCount(), 5);
    EXPECT_EQ(Engine->QueueCount(), 1);
    // Newest nearest the edge, older ones away from it.
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(Toast(i)->TargetTop(), Toast(i + 1)->TargetTop());

    // Index 4 is the newest toast and so the one at the edge. The queued toast will want the very
    // place that the closing one still holds.
    TkvtToastWindow *closing = Toast(4);
    const int place = closing->TargetTop();
    closing->CloseToast();
    EXPECT_EQ(Engine->QueueCount(), 1) << "nothing happens before the next tick";
    Tick();
    EXPECT_EQ(Engine->QueueCount(), 0);
    // The limit counts toasts that are not closing, while ToastCount() counts every window: four
    // staying, one fading and one new make six.
    EXPECT_EQ(Engine->ToastCount(), 6) << "the closing one still counts while it fades";
    EXPECT_EQ(closing->TargetTop(), place) << "and keeps its place";
    EXPECT_EQ(Toast(5)->Message(), QStringLiteral("Сообщение 5"));
    EXPECT_EQ(Toast(5)->TargetTop(), 30) << "the new one takes the edge";
}

TEST_F(Toasts, Queue_ProgressToastsPassTheLimitAndCountTowardsIt)
{
    for (int i = 0; i < 5; ++i)
        Engine->ShowToast(QStringLiteral("x"), TkvtToastType::ttWarning);
    // The five places are taken, yet the progress toast opens at once instead of being queued.
    TkvtToastHandle progress = Engine->ShowProgress(QStringLiteral("Выгрузка"), QStringLiteral("0 из 10"));
    EXPECT_EQ(Engine->ToastCount(), 6);
    ASSERT_TRUE(progress);
    Toast(0)->CloseToast();
    Tick();
    // The closed toast is still fading, so the total has not dropped yet.
    EXPECT_EQ(Engine->ToastCount(), 6);
    Engine->ShowToast(QStringLiteral("y"), TkvtToastType::ttInfo);
    EXPECT_EQ(Engine->QueueCount(), 1) << "four others and the progress toast fill the five places";

    Manager().Toast().Queue().SetEnabled(false);
    Engine->ShowToast(QStringLiteral("z"), TkvtToastType::ttInfo);
    // The seven are the fading toast, four warnings, the progress toast and "z". Turning the queue
    // off lets "z" in at once.
    EXPECT_EQ(Engine->ToastCount(), 7) << "without the queue every toast shows";
}

TEST_F(Toasts, Handle_ReadsNullAfterTheFadeAndAfterCloseAll)
{
    TkvtToastHandle handle = Engine->ShowProgress(QString(), QStringLiteral("Загрузка"));
    ASSERT_TRUE(handle);
    TkvtToastWindow *window = handle.Window();
    // An empty title falls back to the default title of progress toasts.
    EXPECT_EQ(window->Title(), QStringLiteral("Прогресс"));
    // A duration of 0 means that the toast has no countdown at all.
    EXPECT_EQ(window->DisplayDuration(), 0u);
    // Progress is held between 0 and 1: 1.5 becomes 1 and -0.2 becomes 0.
    handle.SetProgressValue(1.5f);
    EXPECT_FLOAT_EQ(window->ProgressValue(), 1.0f);
    handle.SetProgressValue(-0.2f);
    EXPECT_FLOAT_EQ(window->ProgressValue(), 0.0f);
    Ticks(500);
    EXPECT_FALSE(handle.IsClosing()) << "a progress toast never closes by itself";

    handle.CloseToast();
    EXPECT_TRUE(handle.IsClosing());
    // Three ticks are the length of the fade. The handle still answers during it and reads null
    // once the window is gone.
    Ticks(3);
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle.Window(), nullptr);
    // Calls through a handle whose toast is gone must do nothing. The raw window pointer taken
    // earlier is not used again.
    handle.SetMessage(QStringLiteral("после"));
    handle.SetProgressValue(0.5f);
    handle.CloseToast();

    TkvtToastHandle second = Engine->ShowProgress(QStringLiteral("Ещё"), QStringLiteral("..."));
    Engine->ShowToast(QStringLiteral("a"), TkvtToastType::ttError);
    // CloseAll drops everything at once, without a fade, so the handle is null and the timer
    // stopped with no tick in between.
    Engine->CloseAll();
    EXPECT_FALSE(second);
    EXPECT_EQ(Engine->ToastCount(), 0);
    EXPECT_EQ(Engine->QueueCount(), 0);
    EXPECT_FALSE(Engine->IsTimerActive());
    second.SetProgressValue(0.3f);

    Engine->ShowToast(QStringLiteral("b"), TkvtToastType::ttInfo);
    EXPECT_TRUE(Engine->IsTimerActive()) << "a later toast starts the timer again";
}

TEST_F(Toasts, Hover_PausesTheCountdownAndLeavingResumesIt)
{
    Engine->ShowToast(QStringLiteral("Наведите"), TkvtToastType::ttInfo);
    TkvtToastWindow *toast = Toast(0);
    // The countdown starts only after the entrance, so the ten ticks below all count against the
    // display time.
    TicksUntilEntered(toast);
    Ticks(10);
    const float before = toast->RemainingFraction();
    EXPECT_LT(before, 1.0f);
    Enter(toast);
    EXPECT_TRUE(toast->IsPaused());
    // 400 ticks are 6.4 s, and the remaining fraction must not move at all while the pointer is
    // over the toast.
    Ticks(400);
    EXPECT_FLOAT_EQ(toast->RemainingFraction(), before);
    Leave(toast);
    Tick();
    EXPECT_LT(toast->RemainingFraction(), before);
}

TEST_F(Toasts, Click_CallsTheCallbackAndStartsTheExitExceptOnAProgressToast)
{
    int calls = 0;
    Engine->ShowToast(QStringLiteral("Нажмите"), TkvtToastType::ttInfo, [&] { ++calls; });
    TkvtToastHandle progress = Engine->ShowProgress(QStringLiteral("Идёт"), QStringLiteral("..."));
    Click(Toast(0), QPoint(40, 40));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Toast(0)->IsClosing());
    // A click on a progress toast must not close it, since the work it reports is still going on.
    Click(progress.Window(), QPoint(40, 40));
    EXPECT_FALSE(progress.IsClosing());

    // A callback that closes every toast, its own one included.
    Engine->ShowToast(QStringLiteral("Закрыть всё"), TkvtToastType::ttInfo, [&] { Engine->CloseAll(); });
    // The callback closes the very window whose click is being handled. The engine must be empty
    // as soon as the click returns, although the window's own code is still running when CloseAll
    // is called.
    Click(Engine->Toasts().back(), QPoint(40, 40));
    EXPECT_EQ(Engine->ToastCount(), 0);
    // Deferred deletes normally wait for the event loop. Sending them here destroys any window put
    // off in that way inside the test, where a second delete would show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A waiting toast keeps its place well past every type's time, counts towards the limit, and
// goes at the user's click.
TEST_F(Toasts, Waiting_StaysUntilClickedAndCountsTowardsTheLimit)
{
    Engine->ShowWaitingToast(QStringLiteral("Персональное сообщение"), QStringLiteral("Администратор: зайдите"), TkvtToastType::ttInfo);
    TkvtToastWindow *toast = Toast(0);
    EXPECT_TRUE(toast->Waits());
    EXPECT_EQ(toast->DisplayDuration(), 0u);
    for (int i = 0; i < 1000; ++i)
        Tick();
    EXPECT_FALSE(toast->IsClosing()) << "16 s later it still waits";
    // The fraction stays at exactly 1 because nothing is counted down.
    EXPECT_EQ(toast->RemainingFraction(), 1.0f);
    // Four more waiting toasts fill the five places, so the ordinary toast after them has to
    // queue.
    for (int i = 0; i < 4; ++i)
        Engine->ShowWaitingToast(QString(), QStringLiteral("ещё"), TkvtToastType::ttInfo);
    Engine->ShowToast(QStringLiteral("шестой"), TkvtToastType::ttSuccess);
    EXPECT_EQ(Engine->QueueCount(), 1);
    Click(toast, QPoint(40, 40));
    EXPECT_TRUE(toast->IsClosing());
    Tick();
    EXPECT_EQ(Engine->QueueCount(), 0) << "the queued toast shows once one waiting toast goes";
    EXPECT_FALSE(Engine->Toasts().back()->Waits());
}

TEST_F(Toasts, Height_IsMeasuredOnceBetweenMinAndMaxHeight)
{
    Engine->ShowToast(QStringLiteral("Коротко"), TkvtToastType::ttInfo);
    QString longText;
    // Sixty words of six characters each, spaces included, make 360 characters, enough to run past
    // the maximum height.
    for (int i = 0; i < 60; ++i)
        longText += QStringLiteral("слово ");
    Engine->ShowToast(longText, TkvtToastType::ttError);
    EXPECT_EQ(Toast(0)->ContentHeight(), 80);
    EXPECT_EQ(Toast(1)->ContentHeight(), 200);
    // The window is 20 larger than the card above and below, which gives 240 here.
    EXPECT_EQ(Toast(1)->height(), 200 + 2 * 20);

    // QImage shares its pixels until one side changes, so this copy keeps the old picture when the
    // toast draws itself again.
    const QImage before = Toast(0)->Canvas();
    Toast(0)->SetMessage(QStringLiteral("Совсем другое сообщение"));
    EXPECT_NE(Toast(0)->Canvas(), before) << "drawn again at once";
    // The new message is drawn into the height measured when the toast was shown.
    EXPECT_EQ(Toast(0)->ContentHeight(), 80);
    Toast(0)->SetProgressValue(0.5f);
    EXPECT_FLOAT_EQ(Toast(0)->ProgressValue(), 0.0f) << "only progress toasts take a value";
}

TEST_F(Toasts, Card_IsTheTypesColourOnItsShadow)
{
    Engine->ShowToast(QStringLiteral("Ошибка сервера"), TkvtToastType::ttError);
    const TkvtToastWindow *toast = Toast(0);
    const QImage canvas = toast->Canvas();
    const QRect card = toast->CardRect();
    // The sample lies inside the card, 12 from its right and 6 from its bottom, where the plain
    // card colour is expected.
    EXPECT_EQ(QColor(canvas.pixel(card.right() - 12, card.bottom() - 6)), QColor(255, 79, 79));
    EXPECT_GT(qAlpha(canvas.pixel(card.right() + 4, card.center().y())), 0) << "the shadow shows beside the card";
    // The outermost corner of the window is fully transparent, so the shadow has faded out by
    // there.
    EXPECT_EQ(qAlpha(canvas.pixel(0, 0)), 0);
}

TEST_F(Toasts, WithoutCompositor_TheWindowIsMaskedToItsCardWithoutShadow)
{
    // The override has to come before ShowToast, since the window checked below is made by that
    // call.
    Widgets::SetCompositorOverride(false);
    Engine->ShowToast(QStringLiteral("Без композитора"), TkvtToastType::ttError);
    const TkvtToastWindow *toast = Toast(0);
    const QRect card = toast->CardRect();
    EXPECT_FALSE(toast->testAttribute(Qt::WA_TranslucentBackground));
    const QRegion mask = toast->mask();
    EXPECT_TRUE(mask.contains(card.center()));
    // The point 4 px right of the card is where the shadow is drawn with a compositor. Here it is
    // cut off by the mask and left empty on the canvas.
    EXPECT_FALSE(mask.contains(QPoint(card.right() + 4, card.center().y())));
    EXPECT_FALSE(mask.contains(card.topLeft())) << "rounded corners";
    EXPECT_EQ(qAlpha(toast->Canvas().pixel(card.right() + 4, card.center().y())), 0);
}

TEST_F(Toasts, BottomPositions_RiseFromBelowAndBounceOvershoots)
{
    Manager().Toast().SetPosition(TkvtToastPosition::tpBottomRight);
    Engine->ShowToast(QStringLiteral("первый"), TkvtToastType::ttInfo);
    Engine->ShowToast(QStringLiteral("второй"), TkvtToastType::ttInfo);
    EXPECT_GT(Toast(1)->TargetTop(), Toast(0)->TargetTop()) << "the newest is the lowest";
    // At the bottom the window's own height counts too: a toast 120 high would have its top at 800
    // - 30 - 120 = 650.
    EXPECT_EQ(Toast(1)->TargetTop(), 800 - 30 - Toast(1)->height());
    EXPECT_EQ(Toast(1)->x(), 800 - 490 - 30);
    EXPECT_GT(Toast(1)->y(), 800) << "it starts below the screen";
    Tick();
    EXPECT_GT(Toast(1)->y(), Toast(1)->TargetTop());
    // One tick takes the toast from below the screen to at most 50 under its place.
    EXPECT_LE(Toast(1)->y(), Toast(1)->TargetTop() + 50);

    // The toasts on screen are cleared first, so the bounce is measured on a toast made with the
    // new settings. The position stays at the bottom right.
    Engine->CloseAll();
    Manager().Toast().SetAnimation(TkvtToastAnimation::taBounce);
    Manager().Toast().SetAnimationDuration(400);
    Engine->ShowToast(QStringLiteral("прыжок"), TkvtToastType::ttInfo);
    TkvtToastWindow *bounce = Engine->Toasts().back();
    // The smallest y is kept, which is the highest point on the screen because y grows downwards.
    // Rising from below, the toast must go above its place and then settle exactly on it.
    int lowest = bounce->y();
    while (!bounce->IsEntranceComplete()) {
        Tick();
        lowest = qMin(lowest, bounce->y());
    }
    EXPECT_LT(lowest, bounce->TargetTop()) << "it overshoots its place";
    EXPECT_EQ(bounce->y(), bounce->TargetTop());
}

TEST_F(Toasts, ProcessWideRoutines_UseOneEngine)
{
    ShowToast(QStringLiteral("один"), TkvtToastType::ttSuccess);
    ShowToastTitled(QStringLiteral("Заголовок"), QStringLiteral("два"), TkvtToastType::ttWarning);
    TkvtToastHandle handle = ShowProgressToast(QStringLiteral("Три"), QString());
    // The free functions do not use the fixture's Engine. The count of three relies on the shared
    // engine being empty when the test starts.
    EXPECT_EQ(ToastEngine().ToastCount(), 3);
    EXPECT_EQ(ToastEngine().Toasts()[1]->Title(), QStringLiteral("Заголовок"));
    EXPECT_TRUE(handle);
    EXPECT_EQ(ToastTypeTitle(TkvtToastType::ttWarning), QStringLiteral("Предупреждение"));
}

} // namespace
