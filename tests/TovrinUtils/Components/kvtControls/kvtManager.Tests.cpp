/*
 * Checks how changes to the settings objects travel and what the manager answers from them. A
 * setter that really alters a value raises OnChange on its object, a sub-object hands the change
 * to its parent, and the manager passes it on to registered components and then to
 * OnSettingsChanged. The tests count or log these calls, so both the number and the order of
 * notifications are part of what is fixed here. Other tests pin down stored values after clamping,
 * copying, resetting and applying the client look.
 */
#include "TovrinUtils/Components/kvtControls/kvtManager.h"

#include "kvtControlsTestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QWidget>

#include <string>
#include <vector>

namespace {

using namespace ControlsTest;

// A managed component that writes its name into a shared log when it hears of a change.
class TListener : public QObject, public IkvtManagedComponent {
public:
    // Keeps a reference to the log, so the log must outlive the listener. The tests declare the
    // log first for that reason.
    TListener(std::string AName, std::vector<std::string> &ALog) : FName(std::move(AName)), FLog(ALog) {}
    void SettingsChanged() override { FLog.push_back(FName); }

private:
    std::string FName;
    std::vector<std::string> &FLog;
};

// A plain widget without IkvtManagedComponent: it has no SettingsChanged to call, so a repaint is
// the only sign that a broadcast reached it.
class PaintCounter : public QWidget {
public:
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++Paints; }
};

class ManagerTest : public TControlsTest {};

TEST_F(ManagerTest, SameValueRaisesNothingAndAChangeClimbsToEveryListenerNewestFirst)
{
    TkvtManager manager;
    std::vector<std::string> log;
    TListener first("first", log), second("second", log), third("third", log);
    manager.RegisterComponent(&first);
    manager.RegisterComponent(&second);
    manager.RegisterComponent(&third);
    manager.OnSettingsChanged = [&](TkvtManager *ASender) {
        EXPECT_EQ(ASender, &manager);
        log.push_back("OnSettingsChanged");
    };

    // 14 and 10 are what a new manager already holds. If those defaults change, these two calls
    // become real changes and the log is no longer empty.
    manager.Toast().TitleFont().SetSize(14);
    manager.Shadow().SetBlur(10);
    EXPECT_TRUE(log.empty()) << "values already held raise nothing";

    // Three registrations and one handler give four entries for one change; the components come in
    // reverse order of registration and the handler last.
    manager.Toast().TitleFont().SetSize(20);
    EXPECT_EQ(log, (std::vector<std::string>{"third", "second", "first", "OnSettingsChanged"}));
}

TEST_F(ManagerTest, SubSettingsPassTheirChangeUpThroughTheirParent)
{
    // No manager is involved: the parent's own OnChange is enough to see what its sub-objects
    // report.
    TkvtToastSettings toast;
    std::vector<std::string> log;
    toast.OnChange = [&](TkvtSettings *ASender) {
        EXPECT_EQ(ASender, &toast);
        log.push_back("toast");
    };
    toast.TitleFont().SetSize(21);
    // Error() lies two levels below the toast, yet the change arrives once and with the toast
    // itself as sender, not the object that was altered.
    toast.Colors().Error().SetBackground(0x123456);
    toast.Sound().Error = QStringLiteral("SystemHand");
    EXPECT_EQ(log.size(), 2u) << "the sound names are plain fields";
    EXPECT_EQ(toast.TitleFont().Size(), 21);
    EXPECT_EQ(toast.TitleFont().Style(), Widgets::TFontStyle::fsBold);
    EXPECT_EQ(toast.MessageFont().Size(), 12);
}

TEST_F(ManagerTest, Registry_KeepsOneEntryIgnoresStrangersAndSkipsTheDestroyed)
{
    TkvtManager manager;
    std::vector<std::string> log;
    TListener listener("listener", log);
    manager.RegisterComponent(&listener);
    // A second registration of the same object and a null one both leave the count at 1.
    manager.RegisterComponent(&listener);
    manager.RegisterComponent(nullptr);
    EXPECT_EQ(manager.RegisteredCount(), 1);
    QObject stranger;
    manager.UnregisterComponent(&stranger);
    EXPECT_EQ(manager.RegisteredCount(), 1);

    auto *gone = new TListener("gone", log);
    manager.RegisterComponent(gone);
    // Deleted while still registered, and as the newest entry it would be the first one visited.
    // The broadcast below must pass over it and still reach the older listener.
    delete gone;
    manager.Animation().SetDuration(300);
    EXPECT_EQ(log, (std::vector<std::string>{"listener"}));

    manager.UnregisterComponent(&listener);
    EXPECT_FALSE(manager.IsRegistered(&listener));
}

TEST_F(ManagerTest, Broadcast_RepaintsAWidgetThatIsNoManagedComponent)
{
    TkvtManager manager;
    PaintCounter widget;
    widget.resize(20, 20);
    widget.show();
    // Lets the paints caused by showing the widget happen now, so that they are counted in the
    // starting value and not taken for the broadcast's repaint.
    QCoreApplication::processEvents();
    const int before = widget.Paints;
    manager.RegisterComponent(&widget);
    manager.Render().SetEngine(TkvtRenderEngine::reGDIPlus);
    // A repaint that is only scheduled is delivered by the event loop, so the count is read after
    // it has run.
    QCoreApplication::processEvents();
    EXPECT_GT(widget.Paints, before);
}

TEST_F(ManagerTest, Queries_DirectTwoDShadowAnimationAndScale)
{
    TkvtManager manager;
    for (TkvtRenderEngine engine : {TkvtRenderEngine::reAuto, TkvtRenderEngine::reGDIPlus, TkvtRenderEngine::reDirect2D}) {
        manager.Render().SetEngine(engine);
        EXPECT_FALSE(manager.ShouldUseD2D()) << "no Direct2D here";
    }
    const std::pair<TkvtShadowQuality, int> layers[] = {{TkvtShadowQuality::sqNone, 0},
                                                        {TkvtShadowQuality::sqFast, 4},
                                                        {TkvtShadowQuality::sqNormal, 8},
                                                        {TkvtShadowQuality::sqHigh, 15}};
    for (auto [quality, count] : layers) {
        manager.Shadow().SetQuality(quality);
        EXPECT_EQ(manager.Shadow().GetLayerCount(), count);
        EXPECT_EQ(manager.GetShadowLayers(), count);
        // sqNone alone switches the shadow off, even while its Enabled flag is still set.
        EXPECT_EQ(manager.IsShadowEnabled(), count > 0);
    }
    // The loop left the quality at sqHigh, so without the flag taking precedence this would still
    // answer 15 layers.
    manager.Shadow().SetEnabled(false);
    EXPECT_EQ(manager.GetShadowLayers(), 0);
    EXPECT_FALSE(manager.IsShadowEnabled());

    EXPECT_TRUE(manager.IsRippleEnabled());
    // Ripple depends on the animation settings: turning those off takes the ripple with it.
    manager.Animation().SetEnabled(false);
    EXPECT_FALSE(manager.IsRippleEnabled());
    EXPECT_FALSE(manager.IsAnimationEnabled());

    QWidget control;
    Widgets::SetScaleFactor(1.5);
    // Without a control the answer is 1.0, even though the scale factor is 1.5.
    EXPECT_EQ(manager.GetDPIScale(nullptr), 1.0);
    EXPECT_EQ(manager.GetDPIScale(&control), 1.5);
    // 5 * 1.5 is 7.5 and becomes 8, while ScaleFloat keeps the fraction: 3 * 1.5 stays 4.5.
    EXPECT_EQ(manager.ScaleInt(5, &control), 8);
    EXPECT_DOUBLE_EQ(manager.ScaleFloat(3, &control), 4.5);
    manager.Render().SetHighDPIAware(false);
    EXPECT_EQ(manager.GetDPIScale(&control), 1.0);
}

TEST_F(ManagerTest, Setters_ClampAsTheirSettingsSay)
{
    TkvtLabelGradientSettings gradient;
    // Whole turns are removed and the sign is kept: 725 - 720 gives 5, -400 + 360 gives -40, and
    // -30 is not turned into 330.
    const std::pair<int, int> angles[] = {{370, 10}, {725, 5}, {-30, -30}, {-400, -40}, {360, 0}};
    for (auto [value, stored] : angles) {
        gradient.SetAngle(value);
        EXPECT_EQ(gradient.Angle(), stored) << value;
    }
    TkvtCardStyleSettings card;
    card.SetCornerRadius(-3);
    card.SetShadowBlur(-1);
    card.SetButtonCornerRadius(-9);
    EXPECT_EQ(card.CornerRadius(), 0);
    EXPECT_EQ(card.ShadowBlur(), 0);
    EXPECT_EQ(card.ButtonCornerRadius(), 0);

    TkvtToastDurations durations;
    durations.SetSuccess(1);
    EXPECT_EQ(durations.GetDuration(TkvtToastType::ttProgress), 0u);
    EXPECT_EQ(durations.GetDuration(TkvtToastType::ttError), 5000u);
    EXPECT_EQ(durations.GetDuration(TkvtToastType::ttSuccess), 1u);
    TkvtToastColors colors;
    EXPECT_EQ(colors.GetColors(TkvtToastType::ttError).Background(), TColor(0x4F4FFF));
    EXPECT_EQ(Widgets::ColorToQColor(colors.GetColors(TkvtToastType::ttWarning).Background()), QColor(15, 196, 241));
}

TEST_F(ManagerTest, Assign_CopiesTheSameClassOnceAndRefusesAnother)
{
    TkvtShadowSettings source, target;
    source.SetBlur(4);
    source.SetColor(Widgets::clRed);
    int changes = 0;
    target.OnChange = [&](TkvtSettings *) { ++changes; };
    // Blur and colour both differ, but the copy reports them as one change.
    target.Assign(source);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(target.Blur(), 4);
    EXPECT_EQ(target.Color(), Widgets::clRed);

    TkvtAnimationSettings other;
    try {
        target.Assign(other);
        FAIL() << "no conversion error";
    } catch (const Rtl::EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot assign a TkvtAnimationSettings to a TkvtShadowSettings"));
    }
    EXPECT_EQ(target.Blur(), 4);
    // The refused copy must leave the target as it was and raise nothing, so the count is still
    // the 1 from the first copy.
    EXPECT_EQ(changes, 1);

    // A whole toast settings object: one change per sub-settings object and sub-object, then one.
    TkvtManager manager;
    int broadcasts = 0;
    manager.OnSettingsChanged = [&](TkvtManager *) { ++broadcasts; };
    TkvtToastSettings toast;
    manager.SetToast(toast);
    // 13 in all: unlike the flat shadow settings, nested objects report their own copying, so a
    // new sub-object in the toast settings alters this sum.
    EXPECT_EQ(broadcasts, 2 + 6 + 1 + 1 + 1 + 1 + 1);
}

TEST_F(ManagerTest, LabelStyleReset_RaisesOneChangeForTheWhole)
{
    TkvtLabelSettings style;
    // Both sub-objects are altered before OnChange is attached, so only what Reset raises is
    // counted.
    style.Font().SetSize(30);
    style.Shadow().SetEnabled(true);
    int changes = 0;
    style.OnChange = [&](TkvtSettings *) { ++changes; };
    style.Reset();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(style.Font().Size(), 10);
    EXPECT_FALSE(style.Shadow().Enabled());
    EXPECT_EQ(style.Font().Name(), QStringLiteral("Segoe UI"));
}

TEST_F(ManagerTest, ClientLook_SetsTheToastsAndShadowOfTheClient)
{
    TkvtManager &manager = Manager();
    SetClientLook(manager);
    const TkvtToastSettings &toast = manager.Toast();
    EXPECT_EQ(toast.Width(), 450);
    EXPECT_EQ(toast.Margin(), 30);
    EXPECT_EQ(toast.ShadowSize(), 20);
    EXPECT_EQ(toast.AnimationDuration(), 120u);
    EXPECT_EQ(toast.Position(), TkvtToastPosition::tpTopCenter);
    EXPECT_FALSE(toast.ProgressBar().Visible());
    EXPECT_EQ(toast.TitleFont().Size(), 20);
    EXPECT_EQ(toast.MessageFont().Name(), QStringLiteral("Fira Sans"));
    EXPECT_EQ(toast.MessageFont().Size(), 17);
    EXPECT_FALSE(toast.Sound().Enabled());
    // The sound name is kept although sounds are switched off.
    EXPECT_EQ(toast.Sound().Success, QStringLiteral("SystemAsterisk"));
    EXPECT_EQ(manager.Shadow().Quality(), TkvtShadowQuality::sqHigh);
    EXPECT_EQ(manager.Shadow().OffsetX(), 3);
    EXPECT_EQ(manager.Render().Engine(), TkvtRenderEngine::reDirect2D);
}

TEST_F(ManagerTest, PlaySound_SaysANamedSoundCannotPlay)
{
    // Static because the message handler is a plain function pointer: its lambda cannot capture a
    // local. The list therefore survives a repeated run and is cleared first.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &AText) { warnings << AText; });
    TkvtToastSoundSettings sound;
    sound.Error = QStringLiteral("SystemHand");
    sound.PlaySound(TkvtToastType::ttError);
    EXPECT_TRUE(warnings.isEmpty()) << "sounds are off";
    sound.SetEnabled(true);
    sound.PlaySound(TkvtToastType::ttError);
    // The old handler goes back before the ASSERT, which leaves the test at once when it fails and
    // would otherwise keep this handler installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("SystemHand")));
}

} // namespace
