#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"

#include "kvtControlsTestSupport.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Application.h"

#include <QAction>

#include <cmath>
#include <memory>

namespace {

using namespace ControlsTest;

Rtl::TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0)
{
    return Rtl::TDateTime(Rtl::EncodeDate(AYear, AMonth, ADay).Value() +
                          Rtl::EncodeTime(AHour, AMinute, ASecond, 0).Value());
}

std::string Show(Rtl::TDateTime AValue)
{
    return Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), AValue).toStdString();
}

bool SameMoment(Rtl::TDateTime A, Rtl::TDateTime B) { return std::abs(A.Value() - B.Value()) < 1e-7; }

// A date edit and a plain edit of one owner on a shown window; today is 15 January 2026, 10:30
// by the test clock, and the client's format settings hold.
class DateEdit : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        FSavedSettings = Rtl::FormatSettings();
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
        Clock.SetNow(QDateTime(QDate(2026, 1, 15), QTime(10, 30)));
        Window = std::make_unique<QWidget>();
        Window->setGeometry(40, 40, 500, 400);
        Edit = new TkvtDateEdit(Window.get(), &Owner);
        Edit->Label().SetPosition(TkvtLabelPosition::lpNone);
        Edit->SetBounds(10, 10, 200, 30);
        Edit->SetTabOrder(0);
        Edit->OnDateChange = [this](QObject *) { ++Changes; };
        Other = new TkvtEdit(Window.get(), &Owner);
        Other->Label().SetPosition(TkvtLabelPosition::lpNone);
        Other->SetBounds(10, 300, 150, 30);
        Other->SetTabOrder(1);
        Window->show();
    }
    void TearDown() override
    {
        Edit->CloseUp();
        Settle();
        Window.reset();
        Settle();
        Rtl::FormatSettings() = FSavedSettings;
        TControlsTest::TearDown();
    }
    static void Settle()
    {
        Threading::ProcessPendingCalls();
        QCoreApplication::sendPostedEvents();
    }
    void Type(const QString &AText) { PlatformType(Window.get(), AText); }
    void Key(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier, const QString &AText = QString())
    {
        PlatformKey(Window.get(), AKey, AModifiers, AText);
    }
    // Focus into the edit with its whole text selected, so typing replaces it.
    void EnterAndSelectAll()
    {
        Edit->SetFocus();
        Edit->SelectAll();
    }
    void Leave() { Key(Qt::Key_Tab); }
    TkvtMonthCalendar *Calendar() const { return Edit->DropDownCalendar(); }
    void PickDay(int ADay)
    {
        TkvtMonthCalendar *calendar = Calendar();
        ASSERT_NE(calendar, nullptr);
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 7; ++col)
                if (calendar->CellDay(col, row) == ADay) {
                    Click(calendar, calendar->CellRect(col, row).center().toPoint());
                    return;
                }
        ADD_FAILURE() << "no cell for day " << ADay;
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    TkvtDateEdit *Edit = nullptr;
    TkvtEdit *Other = nullptr;
    int Changes = 0;

private:
    Rtl::TFormatSettings FSavedSettings;
};

TEST_F(DateEdit, ParseTable)
{
    struct TCase {
        const char *Name;
        QString Format;
        QString Text;
        bool Ok;
        Rtl::TDateTime Expected;
    } cases[] = {
        {"ShortPartsAndTime", "dd.mm.yy - hh:nn", "5.3.26 14:7", true, At(2026, 3, 5, 14, 7)},
        {"BlanksTrimmed", "dd.mm.yy - hh:nn", "  05.03.26 - 14:07 ", true, At(2026, 3, 5, 14, 7)},
        {"MissingMinuteIsZero", "dd.mm.yy - hh:nn", "5.3.26 14", true, At(2026, 3, 5, 14, 0)},
        {"MonthFindsNoDigit", "dd.mm.yyyy", "15", false, {}},
        {"DayAndMonthOnlyTakeThisYear", "dd.mm", "15.3", true, At(2026, 3, 15)},
        {"NoThirtyFirstOfFebruary", "dd.mm.yyyy", "31.02.2026", false, {}},
        {"LeapDay", "dd.mm.yyyy", "29.02.2024", true, At(2024, 2, 29)},
        {"YearFortyNineIs2049", "dd.mm.yy", "1.1.49", true, At(2049, 1, 1)},
        {"YearFiftyIs1950", "dd.mm.yy", "1.1.50", true, At(1950, 1, 1)},
        {"HourTwentyFourRejected", "dd.mm.yyyy hh:nn", "12.05.2026 24:00", false, {}},
        {"MinuteSixtyRejected", "dd.mm.yyyy hh:nn", "12.05.2026 10:60", false, {}},
        {"YearFirst", "yyyy.mm.dd", "2026.3.5", true, At(2026, 3, 5)},
        {"Seconds", "dd.mm.yyyy hh:nn:ss", "1.2.2026 3:4:5", true, At(2026, 2, 1, 3, 4, 5)},
        {"Empty", "dd.mm.yyyy", "   ", false, {}},
        {"Letters", "dd.mm.yyyy", "abc", false, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Edit->SetDisplayFormat(c.Format);
        Rtl::TDateTime date, time;
        ASSERT_EQ(Edit->TryParseDateText(c.Text, date, time), c.Ok);
        if (c.Ok)
            EXPECT_TRUE(SameMoment(Rtl::TDateTime(date.Value() + time.Value()), c.Expected))
                << Show(Rtl::TDateTime(date.Value() + time.Value()));
    }
}

TEST_F(DateEdit, EffectiveFormat_FollowsDateFormatWhenNoDisplayFormat)
{
    EXPECT_EQ(Edit->GetEffectiveFormat(), QStringLiteral("dd.mm.yy - hh:nn"));
    EXPECT_TRUE(Edit->FormatHasTime());
    Edit->SetDisplayFormat(QString());
    const std::pair<TkvtDateFormat, QString> cases[] = {{TkvtDateFormat::kdfDDMMYYYY, QStringLiteral("dd.mm.yyyy")},
                                                        {TkvtDateFormat::kdfMMDDYYYY, QStringLiteral("mm.dd.yyyy")},
                                                        {TkvtDateFormat::kdfYYYYMMDD, QStringLiteral("yyyy.mm.dd")}};
    for (const auto &[format, text] : cases) {
        Edit->SetDateFormat(format);
        EXPECT_EQ(Edit->GetEffectiveFormat(), text);
    }
    EXPECT_FALSE(Edit->FormatHasTime());
    Edit->SetDateTime(At(2026, 3, 5, 14, 7));
    EXPECT_EQ(Edit->Text(), QStringLiteral("2026.03.05"));
}

TEST_F(DateEdit, TypedAndLeft_StoresShowsAndAnnouncesOnce)
{
    EnterAndSelectAll();
    Type(QStringLiteral("5.3.26 14:7"));
    EXPECT_EQ(Changes, 0) << "typing announces nothing";
    Leave();
    EXPECT_EQ(FocusedInput(), Other);
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 3, 5, 14, 7))) << Show(Edit->DateTime());
    EXPECT_EQ(Edit->Text(), QStringLiteral("05.03.26 - 14:07"));
    EXPECT_EQ(Changes, 1);
}

TEST_F(DateEdit, PassingThroughWithoutTyping_KeepsWhatTheFormatDoesNotShow)
{
    // "dd.mm.yy - hh:nn" shows neither the seconds nor the century.
    Edit->SetDateTime(At(1949, 1, 1, 12, 30, 45));
    ASSERT_EQ(Edit->Text(), QStringLiteral("01.01.49 - 12:30"));
    Edit->SetFocus();
    Leave();
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(1949, 1, 1, 12, 30, 45))) << Show(Edit->DateTime());

    EnterAndSelectAll();
    Type(QStringLiteral("01.01.49 - 12:31"));
    Leave();
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2049, 1, 1, 12, 31))) << "a typed text is read as typed";
}

TEST_F(DateEdit, TimeSeparator_IsTheProcessSetting)
{
    Rtl::FormatSettings().TimeSeparator = u'.';
    Edit->SetDateTime(At(2026, 3, 5, 14, 7));
    EXPECT_EQ(Edit->Text(), QStringLiteral("05.03.26 - 14.07"));
}

TEST_F(DateEdit, InvalidDate_OnLeaving_ShowsThePreviousValueWithoutEvent)
{
    Edit->SetDisplayFormat(QStringLiteral("dd.mm.yyyy"));
    Edit->SetDate(At(2026, 1, 10));
    Changes = 0;
    EnterAndSelectAll();
    Type(QStringLiteral("31.02.2026"));
    Leave();
    EXPECT_EQ(Edit->Text(), QStringLiteral("10.01.2026"));
    EXPECT_EQ(Edit->DateTime(), At(2026, 1, 10));
    EXPECT_EQ(Changes, 0);
}

TEST_F(DateEdit, FailedCommit_RestoresTheLastAnnouncedValue_NotAHalfTypedOne)
{
    Edit->SetDateTime(At(2026, 1, 1, 10, 0));
    Changes = 0;
    EnterAndSelectAll();
    Type(QStringLiteral("15.01.26 - 2"));
    EXPECT_EQ(Edit->Date(), At(2026, 1, 15)) << "typing stores each parse";
    Type(QStringLiteral("5:00"));
    ASSERT_EQ(Edit->Text(), QStringLiteral("15.01.26 - 25:00"));
    Leave();
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 1, 1, 10, 0))) << Show(Edit->DateTime());
    EXPECT_EQ(Edit->Text(), QStringLiteral("01.01.26 - 10:00"));
    EXPECT_EQ(Changes, 0);

    // Out of enabled bounds is a failed commit too.
    Edit->UseMaxDate = true;
    Edit->MaxDate = At(2026, 12, 31);
    EnterAndSelectAll();
    Type(QStringLiteral("05.03.27 - 11:00"));
    Leave();
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 1, 1, 10, 0))) << Show(Edit->DateTime());
    EXPECT_EQ(Changes, 0);
}

TEST_F(DateEdit, ErasedAndLeft_ClearsTheValueAndAnnouncesIt_OnceOnly)
{
    Edit->SetDateTime(At(2026, 1, 1, 10, 0));
    Changes = 0;
    EnterAndSelectAll();
    Key(Qt::Key_Delete);
    Leave();
    EXPECT_EQ(Edit->DateTime().Value(), 0);
    EXPECT_EQ(Edit->Text(), QString());
    EXPECT_EQ(Changes, 1) << "a binding writes the field on this event";

    Edit->SetFocus();
    Leave();
    EXPECT_EQ(Changes, 1) << "an empty field left empty announces nothing";
}

TEST_F(DateEdit, Clear_FiresOnce_EvenReadOnly)
{
    Edit->SetDateTime(At(2026, 1, 1, 10, 0));
    Edit->SetReadOnly(true);
    Changes = 0;
    Edit->Clear();
    EXPECT_EQ(Edit->DateTime().Value(), 0);
    EXPECT_EQ(Edit->Text(), QString());
    EXPECT_EQ(Changes, 1);
}

TEST_F(DateEdit, DateOnlyFormat_GivesNoFraction_ShowTimeDoes)
{
    Edit->SetDisplayFormat(QStringLiteral("dd.mm.yyyy"));
    Edit->SetDate(At(2026, 2, 3));
    Edit->SetTime(Rtl::EncodeTime(12, 0, 0, 0));
    EXPECT_EQ(Edit->DateTime(), At(2026, 2, 3));
    Edit->CalendarSettings().SetShowTime(true);
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 2, 3, 12, 0)));
}

TEST_F(DateEdit, Enter_ClosedCommitsAndIsLeftToTheForm_OpenOnlyCloses)
{
    int defaults = 0;
    auto *action = new QAction(Window.get());
    action->setShortcut(QKeySequence(Qt::Key_Return));
    Window->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++defaults; });

    EnterAndSelectAll();
    Type(QStringLiteral("5.3.26 9:15"));
    Key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 3, 5, 9, 15)));
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(defaults, 1) << "the form's default action still gets Enter";

    Key(Qt::Key_F4);
    ASSERT_TRUE(Edit->DroppedDown());
    Key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_FALSE(Edit->DroppedDown());
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(Changes, 1);

    Key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(Edit->DroppedDown());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(Edit->DroppedDown());
}

TEST_F(DateEdit, PickWithoutTime_SetsAnnouncesClosesAndGivesTheFocusBack)
{
    Edit->SetDisplayFormat(QStringLiteral("dd.mm.yyyy"));
    Other->SetFocus();
    Click(Edit, Edit->GetButtonRect().center());
    ASSERT_TRUE(Edit->DroppedDown());
    EXPECT_EQ(FocusedInput(), Other) << "the button opens without taking the focus";
    EXPECT_EQ(Calendar()->Date(), At(2026, 1, 15)) << "no date: the calendar shows today";
    PickDay(20);
    EXPECT_EQ(Edit->DateTime(), At(2026, 1, 20));
    EXPECT_EQ(Edit->Text(), QStringLiteral("20.01.2026"));
    EXPECT_EQ(Changes, 1);
    EXPECT_FALSE(Edit->DroppedDown());
    EXPECT_FALSE(Edit->DropDownForm()->isVisible());
    EXPECT_EQ(FocusedInput(), Edit);
}

TEST_F(DateEdit, PickWithTime_StaysOpen_AndEveryTimeChangeAnnounces)
{
    Edit->CalendarSettings().SetShowTime(true);
    Edit->SetDateTime(At(2026, 1, 5, 8, 30));
    Changes = 0;
    Edit->ShowDropDown();
    TkvtTimePanel *panel = Edit->TimePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->Hour(), 8);
    EXPECT_EQ(panel->Minute(), 30);
    PickDay(20);
    EXPECT_TRUE(Edit->DroppedDown());
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 1, 20, 8, 30)));
    Click(panel, panel->GetSpinRect(TkvtTimeSpinPart::tspHourUp).center());
    Click(panel, panel->GetSpinRect(TkvtTimeSpinPart::tspMinDown).center());
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 1, 20, 9, 29))) << Show(Edit->DateTime());
    EXPECT_EQ(Changes, 3);
    EXPECT_EQ(Edit->Text(), QStringLiteral("20.01.26 - 09:29"));
    EXPECT_EQ(Edit->DropDownForm()->height(),
              Calendar()->height() + panel->height()) << "the calendar over the panel";
}

TEST_F(DateEdit, WhileATimeFieldIsTyped_TheEditHandsThePanelItsKeys)
{
    Edit->CalendarSettings().SetShowTime(true);
    Edit->SetDateTime(At(2026, 1, 5, 8, 30));
    Other->SetFocus();
    Click(Edit, Edit->GetButtonRect().center());
    TkvtTimePanel *panel = Edit->TimePanel();
    ASSERT_NE(panel, nullptr);
    Click(panel, panel->GetFieldRect(0).center());
    ASSERT_EQ(panel->EditPart(), 0);
    EXPECT_EQ(FocusedInput(), Edit) << "typing into a field takes the focus into the edit";
    Changes = 0;
    Type(QStringLiteral("15"));
    EXPECT_EQ(panel->EditPart(), 1);
    Key(Qt::Key_Up);
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 1, 5, 15, 31))) << Show(Edit->DateTime());
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(Edit->Text(), QStringLiteral("05.01.26 - 15:31")) << "the typed digits went to the panel, not the text";
    Key(Qt::Key_Escape);
    EXPECT_EQ(panel->EditPart(), -1);
    EXPECT_TRUE(Edit->DroppedDown()) << "Escape ended the field's typing only";
    Key(Qt::Key_Escape);
    EXPECT_FALSE(Edit->DroppedDown());
}

TEST_F(DateEdit, TimeChangeOnAnEmptyEdit_TakesTheCalendarsDateOrToday)
{
    Edit->CalendarSettings().SetShowTime(true);
    Edit->ShowDropDown();
    TkvtTimePanel *panel = Edit->TimePanel();
    Click(panel, panel->GetSpinRect(TkvtTimeSpinPart::tspHourUp).center());
    EXPECT_TRUE(SameMoment(Edit->DateTime(), At(2026, 1, 15, 1, 0))) << Show(Edit->DateTime());

    Edit->Clear();
    Calendar()->SetDate(At(2026, 2, 7));
    Click(panel, panel->GetSpinRect(TkvtTimeSpinPart::tspMinUp).center());
    EXPECT_EQ(Edit->Date(), At(2026, 2, 7));
}

TEST_F(DateEdit, TodayLineInTheDropDown_LeavesTheEditAlone)
{
    Edit->SetDisplayFormat(QStringLiteral("dd.mm.yyyy"));
    Edit->SetDate(At(2025, 6, 3));
    Changes = 0;
    Edit->ShowDropDown();
    Click(Calendar(), Calendar()->TodayRect().center().toPoint());
    EXPECT_EQ(Calendar()->Date(), At(2026, 1, 15));
    EXPECT_EQ(Edit->Date(), At(2025, 6, 3));
    EXPECT_EQ(Changes, 0);
    EXPECT_TRUE(Edit->DroppedDown());
}

TEST_F(DateEdit, Presses_ButtonToggles_TextKeepsOpen_ElsewhereClosesAfterTheEvent)
{
    Edit->SetFocus();
    Click(Edit, Edit->GetButtonRect().center());
    ASSERT_TRUE(Edit->DroppedDown());
    EXPECT_EQ(TkvtDateDropDownForm::ActiveDateDropDown(), Edit->DropDownForm());
    Click(Edit, QPoint(20, 15));
    Settle();
    EXPECT_TRUE(Edit->DroppedDown()) << "a press on the text";
    Click(Edit, Edit->GetButtonRect().center());
    Settle();
    EXPECT_FALSE(Edit->DroppedDown()) << "the button toggles";
    EXPECT_EQ(TkvtDateDropDownForm::ActiveDateDropDown(), nullptr);

    Click(Edit, Edit->GetButtonRect().center());
    ASSERT_TRUE(Edit->DroppedDown());
    Press(Window.get(), QPoint(400, 200));
    EXPECT_TRUE(Edit->DroppedDown()) << "closed after the event";
    Settle();
    EXPECT_FALSE(Edit->DroppedDown());
    EXPECT_FALSE(Edit->DropDownForm()->isVisible());
    EXPECT_EQ(FocusedInput(), Edit);

    Edit->DropDownOnClick = true;
    Click(Edit, QPoint(20, 15));
    EXPECT_TRUE(Edit->DroppedDown()) << "any press with DropDownOnClick";
}

TEST_F(DateEdit, CalendarInsideAnOpenDropDownForm_KeepsThatFormOpenWhenClicked)
{
    auto *content = new QWidget(Window.get());
    content->setGeometry(0, 0, 260, 80);
    content->hide();
    auto *inner = new TkvtDateEdit(content, &Owner);
    inner->Label().SetPosition(TkvtLabelPosition::lpNone);
    inner->SetBounds(10, 10, 200, 30);
    TkvtDropDownForm::Show(Other, content);
    ASSERT_TRUE(TkvtDropDownForm::IsActive());
    inner->ShowDropDown();
    TkvtMonthCalendar *calendar = inner->DropDownCalendar();
    const QPoint day = calendar->CellRect(3, 2).center().toPoint();
    Press(calendar, day);
    Release(calendar, day);
    Settle();
    EXPECT_TRUE(TkvtDropDownForm::IsActive()) << "the calendar counts as inside the drop-down form";
    EXPECT_FALSE(inner->DroppedDown()) << "the pick closed the calendar";
    EXPECT_NE(inner->Date().Value(), 0);
    TkvtDropDownForm::CloseActive();
    Settle();
}

TEST_F(DateEdit, DropDown_GoesAboveNearTheScreenBottom_AndLeftNearTheRightEdge)
{
    const QRect area = Widgets::WorkAreaAt(QPoint(1, 1));
    Window->setGeometry(area.right() - 300, area.bottom() - 120, 300, 100);
    Edit->SetBounds(150, 60, 140, 30);
    Edit->ShowDropDown();
    const QRect drop = Edit->DropDownForm()->geometry();
    const QPoint editTop = Window->mapToGlobal(Edit->pos());
    EXPECT_EQ(drop.bottom() + 1, editTop.y()) << "above the edit";
    EXPECT_EQ(drop.right(), area.right()) << "shifted left to the work area's right";
    EXPECT_EQ(drop.width(), 240);
    EXPECT_EQ(drop.height(), Calendar()->GetMinHeight());
    Edit->CloseUp();

    Window->setGeometry(area.left() + 20, area.top() + 20, 300, 100);
    Edit->SetBounds(10, 10, 260, 30);
    Edit->ShowDropDown();
    const QRect below = Edit->DropDownForm()->geometry();
    EXPECT_EQ(below.topLeft(), Window->mapToGlobal(QPoint(10, 40)));
    EXPECT_EQ(below.width(), 260) << "as wide as the edit when wider than 240";
}

TEST_F(DateEdit, RemovedFromItsParent_ClosesUp)
{
    Edit->ShowDropDown();
    ASSERT_TRUE(Edit->DroppedDown());
    Edit->setParent(nullptr);
    EXPECT_FALSE(Edit->DroppedDown());
    delete Edit;
    Edit = new TkvtDateEdit(Window.get(), &Owner);
}

TEST_F(DateEdit, CalendarSettings_AssignRebuildsNoText_SettingShowTimeDoes)
{
    Edit->SetDisplayFormat(QStringLiteral("dd.mm.yyyy"));
    EnterAndSelectAll();
    Type(QStringLiteral("5.3.2026"));
    ASSERT_EQ(Edit->Date(), At(2026, 3, 5));
    TkvtCalendarSettings other;
    other.SetShowTime(true);
    other.ColorSelectedBg = Widgets::RGBColor(0x112233);
    int settingsChanges = 0;
    Edit->CalendarSettings().OnChange = [&](TkvtSettings *) { ++settingsChanges; };
    Edit->CalendarSettings().Assign(other);
    EXPECT_TRUE(Edit->CalendarSettings().ShowTime());
    EXPECT_EQ(Edit->CalendarSettings().ColorSelectedBg, Widgets::RGBColor(0x112233));
    EXPECT_EQ(settingsChanges, 1);
    EXPECT_EQ(Edit->Text(), QStringLiteral("5.3.2026")) << "Assign leaves the text";
    Edit->CalendarSettings().SetShowTime(false);
    EXPECT_EQ(Edit->Text(), QStringLiteral("05.03.2026")) << "ShowTime rebuilds it";
    EXPECT_EQ(settingsChanges, 1) << "and raises no OnChange";
}

// ---------------------------------------------------------------------------------------------
// The time panel

class TimePanel : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Panel = std::make_unique<TkvtTimePanel>();
        Panel->resize(400, 40);
        Panel->OnTimeChange = [this](QObject *) { ++Changes; };
    }
    void TypeDigits(const QString &ADigits)
    {
        for (const QChar ch : ADigits)
            EXPECT_TRUE(Panel->HandleCharKey(ch));
    }

    std::unique_ptr<TkvtTimePanel> Panel;
    int Changes = 0;
};

TEST_F(TimePanel, Typing_AnOverLargeNumberRestartsWithTheDigit_TwoDigitsMoveOn)
{
    Panel->SetTime(8, 20, 0);
    Click(Panel.get(), Panel->GetFieldRect(0).center());
    ASSERT_EQ(Panel->EditPart(), 0);
    TypeDigits(QStringLiteral("7"));
    EXPECT_EQ(Panel->EditBuffer(), QStringLiteral("7"));
    TypeDigits(QStringLiteral("9"));
    EXPECT_EQ(Panel->EditBuffer(), QStringLiteral("9")) << "79 > 23";
    EXPECT_EQ(Panel->EditPart(), 0);
    EXPECT_EQ(Changes, 0);

    Panel->CancelFieldEdit();
    EXPECT_EQ(Panel->Hour(), 8) << "Escape stores nothing";
    Click(Panel.get(), Panel->GetFieldRect(0).center());
    TypeDigits(QStringLiteral("15"));
    EXPECT_EQ(Panel->Hour(), 15);
    EXPECT_EQ(Panel->EditPart(), 1) << "on to the minutes";
    EXPECT_EQ(Changes, 1);
    TypeDigits(QStringLiteral("45"));
    EXPECT_EQ(Panel->Minute(), 45);
    EXPECT_EQ(Panel->EditPart(), -1) << "the last field ends the editing";
    EXPECT_EQ(Panel->Hour(), 15);
    EXPECT_FALSE(Panel->HandleCharKey(u'1')) << "no field is edited";
}

TEST_F(TimePanel, Keys_UpAtFiftyNineWrapsWithoutTheHour_TabAndEnterMoveOn)
{
    Panel->SetTime(10, 59, 0);
    Panel->BeginFieldEdit(1);
    EXPECT_TRUE(Panel->HandleKeyDown(TkvtKey::Up));
    EXPECT_EQ(Panel->Minute(), 0);
    EXPECT_EQ(Panel->Hour(), 10);
    EXPECT_TRUE(Panel->HandleKeyDown(TkvtKey::Down));
    EXPECT_EQ(Panel->Minute(), 59);
    EXPECT_EQ(Changes, 2);
    Panel->SetShowSeconds(true);
    EXPECT_TRUE(Panel->HandleKeyDown(TkvtKey::Tab));
    EXPECT_EQ(Panel->EditPart(), 2);
    EXPECT_TRUE(Panel->HandleKeyDown(TkvtKey::Return));
    EXPECT_EQ(Panel->EditPart(), -1);
    EXPECT_FALSE(Panel->HandleKeyDown(TkvtKey::Up)) << "no field is edited";
    Panel->SetTime(0, 0, 0);
    Click(Panel.get(), Panel->GetSpinRect(TkvtTimeSpinPart::tspHourDown).center());
    EXPECT_EQ(Panel->Hour(), 23);
}

TEST_F(TimePanel, Groups_CentredInTheWidthAfterTheCaption)
{
    for (const bool seconds : {false, true}) {
        SCOPED_TRACE(seconds ? "three groups" : "two groups");
        Panel->SetShowSeconds(seconds);
        const int n = seconds ? 3 : 2;
        const int groupsLeft = Panel->GetSpinRect(TkvtTimeSpinPart::tspHourDown).left();
        const TkvtTimeSpinPart lastUp = seconds ? TkvtTimeSpinPart::tspSecUp : TkvtTimeSpinPart::tspMinUp;
        const int groupsRight = Panel->GetSpinRect(lastUp).right() + 1;
        EXPECT_EQ(groupsRight - groupsLeft, n * (30 + 2 * 16) + (n - 1) * 14);
        // The caption ends 6 pixels before the hours; the margins left and right are equal.
        const int caption = QFontMetrics(Widgets::TFont(QStringLiteral("Segoe UI"), 9).ToQFont())
                                .horizontalAdvance(Panel->Caption());
        EXPECT_EQ(Panel->CaptionPos().x() + caption + 6, groupsLeft);
        EXPECT_NEAR(Panel->CaptionPos().x(), Panel->width() - groupsRight, 1);
        EXPECT_EQ(Panel->HitSpin(Panel->GetSpinRect(lastUp).center()), lastUp);
        EXPECT_EQ(Panel->HitField(Panel->GetFieldRect(n - 1).center()), n - 1);
    }
    EXPECT_EQ(Panel->HitSpin(QPoint(1, 1)), TkvtTimeSpinPart::tspNone);
}

} // namespace
