// The service section's personal settings: the choices made in the drop-downs and saved are what
// every drop-down shows after a restart, and the melodies read in their natural order.

#include "Acceptance.Orders.h"
#include "Acceptance.Scenario.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QWidget>

namespace Acceptance {
namespace {

using PersonalSettings = TOrderScenario;

const QString kSounds = QStringLiteral("cbbOPT_NOTIFIC_SOUND_ID");

// The placeholder stands for a widget that is absent or of another type. It equals none of the
// expected texts, so a wait comparing against it goes on, and its report tells a missing drop-down
// from an empty one.
QString LookupText(const QString &AName)
{
    auto *lookup = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(AName));
    return lookup ? lookup->Text() : QStringLiteral("<not shown>");
}

// The names the shown drop-down offers, top to bottom.
QStringList OfferedNames(const QString &AName)
{
    QStringList names;
    auto *lookup = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(AName));
    // The checks run left to right, so the form is touched only on an open lookup. A closed one
    // gives an empty list, which a polling caller takes as "not yet".
    if (!lookup || !lookup->DroppedDown() || !lookup->DropDownForm())
        return names;
    for (const TkvtDataRecord *record : lookup->DropDownForm()->FilteredRecords())
        names << record->GetField(QStringLiteral("NAME")).AsString();
    return names;
}

TEST_F(PersonalSettings, TheDropDownsShowTheUsersChoicesAndTheMelodiesReadInOrder)
{
    // The administrator's own choices, one that is not the first of its list among them, by id
    // and by the text the drop-down then shows.
    struct TChoice {
        QString Lookup;
        qint64 Id;
        QString Text;
    };
    // Id is what the server's record must hold, Text what the closed drop-down must show. Id 0 is
    // a real choice here, not a missing one.
    const TChoice choices[] = {
        {kSounds, 12, QStringLiteral("Звонок 2")},
        {QStringLiteral("cbbOPT_AFTER_CREATE_ORDER_ID"), 1, QStringLiteral("Перейти в Параметры заказа")},
        {QStringLiteral("cbbOPT_SELECT_PRODUCT_ID"), 0, QStringLiteral("Не применять")},
        {QStringLiteral("cbbOPT_NOTIFIC_WINDOW_ID"), 2, QStringLiteral("Показывать 20 сек.")},
    };
    Play([&](TUser &user) {
        // A failed login returns from this lambda only, not from the test body.
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionService);
        for (const TChoice &choice : choices) {
            user.Click(choice.Lookup);
            // The record is found by its id; the text only names the step.
            user.ClickOn(choice.Text, [&choice] { return AtOfferedRecord(choice.Lookup, choice.Id); });
            user.WaitUntilIdle();
        }
        user.ClickButton(QStringLiteral("Сохранить"));
        // Polled inside the first session, so the save has reached the server before the program
        // is started again. ASeen keeps the last row read for the failure report.
        EXPECT_TRUE(Eventually(QStringLiteral("the choices in the administrator's record"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral("SELECT OPT_NOTIFIC_SOUND_ID, OPT_AFTER_CREATE_ORDER_ID, "
                                                          "OPT_SELECT_PRODUCT_ID, OPT_NOTIFIC_WINDOW_ID FROM HB_USERS WHERE ID = 1"));
            ASeen = QString::fromUtf8(Json::Write(row));
            // These numbers repeat the ids in choices, so a change to one needs the other.
            return Integer(row, "OPT_NOTIFIC_SOUND_ID") == 12 && Integer(row, "OPT_AFTER_CREATE_ORDER_ID") == 1 &&
                   Integer(row, "OPT_SELECT_PRODUCT_ID") == 0 && Integer(row, "OPT_NOTIFIC_WINDOW_ID") == 2;
        }));
    });
    // The program started again shows them.
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionService);
        for (const TChoice &choice : choices)
            EXPECT_TRUE(user.WaitFor(QStringLiteral("%1 showing \"%2\"").arg(choice.Lookup, choice.Text), [&](QString &ASeen) {
                ASeen = LookupText(choice.Lookup);
                return ASeen == choice.Text;
            }, 10000));
        user.Shot(QStringLiteral("personal settings"));

        // The list has to be open first, since OfferedNames reads only a dropped-down lookup.
        user.Click(kSounds);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the melodies in their natural order"), [](QString &ASeen) {
            const QStringList names = OfferedNames(kSounds);
            ASeen = names.join(QStringLiteral(", "));
            // The system sound, then two kinds numbered 1 to 10, makes 21 names. Sorted as plain
            // text, "Сигнал 10" would come right after "Сигнал 1"; here it follows "Сигнал 9".
            QStringList natural{QStringLiteral("Системный звук")};
            for (const QString &kind : {QStringLiteral("Сигнал"), QStringLiteral("Звонок")})
                for (int i = 1; i <= 10; ++i)
                    natural << QStringLiteral("%1 %2").arg(kind).arg(i);
            // Whole lists are compared, so an extra, missing or repeated melody fails as well as a
            // misplaced one.
            return names == natural;
        }, 10000));
        user.Shot(QStringLiteral("melodies"));
        user.Key(Qt::Key_Escape);
    });
}

} // namespace
} // namespace Acceptance
