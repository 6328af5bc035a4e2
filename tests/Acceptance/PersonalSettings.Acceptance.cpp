// The service section's personal settings as the user first sees them: every drop-down shows the
// user's current choice, and the melodies read in their natural order.

#include "Acceptance.Scenario.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QWidget>

namespace Acceptance {
namespace {

using PersonalSettings = TScenario;

const QString kSounds = QStringLiteral("cbbOPT_NOTIFIC_SOUND_ID");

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
    if (!lookup || !lookup->DroppedDown() || !lookup->DropDownForm())
        return names;
    for (const TkvtDataRecord *record : lookup->DropDownForm()->FilteredRecords())
        names << record->GetField(QStringLiteral("NAME")).AsString();
    return names;
}

TEST_F(PersonalSettings, TheDropDownsShowTheUsersChoicesAndTheMelodiesReadInOrder)
{
    // The administrator's own choices, one that is not the first of its list among them.
    ServerRows(QStringLiteral("UPDATE HB_USERS SET OPT_NOTIFIC_SOUND_ID = 12, OPT_AFTER_CREATE_ORDER_ID = 1, "
                              "OPT_SELECT_PRODUCT_ID = 0, OPT_NOTIFIC_WINDOW_ID = 2 WHERE ID = 1"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionService);
        const std::pair<QString, QString> expected[] = {
            {kSounds, QStringLiteral("Звонок 2")},
            {QStringLiteral("cbbOPT_AFTER_CREATE_ORDER_ID"), QStringLiteral("Перейти в Параметры заказа")},
            {QStringLiteral("cbbOPT_SELECT_PRODUCT_ID"), QStringLiteral("Не применять")},
            {QStringLiteral("cbbOPT_NOTIFIC_WINDOW_ID"), QStringLiteral("Показывать 20 сек.")},
        };
        for (const auto &[lookup, text] : expected)
            EXPECT_TRUE(user.WaitFor(QStringLiteral("%1 showing \"%2\"").arg(lookup, text), [&](QString &ASeen) {
                ASeen = LookupText(lookup);
                return ASeen == text;
            }, 10000));
        user.Shot(QStringLiteral("personal settings"));

        user.Click(kSounds);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the melodies in their natural order"), [](QString &ASeen) {
            const QStringList names = OfferedNames(kSounds);
            ASeen = names.join(QStringLiteral(", "));
            QStringList natural{QStringLiteral("Системный звук")};
            for (const QString &kind : {QStringLiteral("Сигнал"), QStringLiteral("Звонок")})
                for (int i = 1; i <= 10; ++i)
                    natural << QStringLiteral("%1 %2").arg(kind).arg(i);
            return names == natural;
        }, 10000));
        user.Shot(QStringLiteral("melodies"));
        user.Key(Qt::Key_Escape);
    });
}

} // namespace
} // namespace Acceptance
