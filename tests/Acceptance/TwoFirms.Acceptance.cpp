// Two firms on one data server, as a shop's administrator sets them up: the second firm is added
// with `dataserver add-firm` while the server serves the first, and the two administrators, both
// named "Администратор", work at once, each in a client of their own, and see nothing of the
// other firm: not its customers, orders, journal, mailbox settings or messages.

#include "Acceptance.Customers.h"
#include "Acceptance.Mail.h"
#include "Acceptance.Setup.h"

#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QComboBox>
#include <QDir>
#include <QFile>

namespace Acceptance {
namespace {

const QString kCustomerGrid = QStringLiteral("vtaContragents");
const QString kFirstFirmsCustomer = QStringLiteral("ООО «Первый цех»");
const QString kSecondFirm = QStringLiteral("Типография «Второй цех»");
const QString kSecondCode = QStringLiteral("3333-4444");
const TDemoLogin kSecondAdministrator{QStringLiteral("Администратор"), QStringLiteral("second42")};
const QString kFirstMailbox = QStringLiteral("orders@first.example");
const QString kFirstBroadcast = QStringLiteral("Первая типография: планёрка в 15:00");
const QString kSecondBroadcast = QStringLiteral("Второй цех: планёрка в 16:00");

class TwoFirms : public TCustomerScenario {
protected:
    // `dataserver COMMAND ARGUMENTS` as the administrator types it; empty when it succeeded.
    QString Run(const QString &ACommand, const QStringList &AArguments)
    {
        return RunDataServer(*DataServer(), ACommand, AArguments);
    }

    // The second client's home knows the server but not the firm's code, as a new workstation.
    void WriteSecondWorkstationSettings()
    {
        const QString folder = QDir(RootFolder()).filePath(QStringLiteral("client-2/config/Velmora_2"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QString text = QStringLiteral("[SETUP]\r\nLastSessionIsLocal=0\r\n");
        for (const char *key : {"Common_Server", "ERP_Server", "CRM_Server"})
            text += QStringLiteral("%1=%2\r\n").arg(QLatin1String(key), DataServer()->Url());
        text += QStringLiteral("CurrencyRatesUrl=http://127.0.0.1:9/\r\n");
        ASSERT_TRUE(UpdateTest::WriteFile(QDir(folder).filePath(QStringLiteral("settings.ini")), text.toUtf8()));
    }

    // The customers section's search for "цех": whether the first firm's customer shows.
    bool FindsFirstFirmsCustomer(TUser &AUser)
    {
        OpenSection(AUser, kSectionCustomers);
        AUser.Click(QStringLiteral("edSearch"));
        AUser.Key(Qt::Key_A, Qt::ControlModifier);
        AUser.Type(QStringLiteral("цех"));
        AUser.WaitUntilIdle();
        return AUser.Get<bool>([] {
            TkvtVTAdapter *grid = TUser::Grid(kCustomerGrid);
            return grid && TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), kFirstFirmsCustomer);
        });
    }

    void ExpectNoToast(TUser &AUser, const QString &AText)
    {
        for (const TToastSeen &toast : AUser.Toasts())
            EXPECT_FALSE(toast.Message.contains(AText) || toast.Title.contains(AText))
                << "shown: " << toast.Message.toStdString();
    }
};

TEST_F(TwoFirms, EachFirmsAdministratorSeesOnlyTheirOwnFirm)
{
    if (DataServer()) {
        const QString password = QDir(RootFolder()).filePath(QStringLiteral("second-firm-password"));
        ASSERT_TRUE(UpdateTest::WriteFile(password, kSecondAdministrator.Password.toUtf8() + '\n'));
        // Added while the server serves the first firm.
        ASSERT_EQ(Run(QStringLiteral("add-firm"), {QStringLiteral("--name"), kSecondFirm, QStringLiteral("--code"),
                                                   kSecondCode, QStringLiteral("--admin-password-file"), password})
                      .toStdString(),
                  "");
        ASSERT_NO_FATAL_FAILURE(WriteSecondWorkstationSettings());
    }
    // The new workstation is asked for its firm's code.
    TUser::ExpectError(QStringLiteral("Код авторизации отсутствует"));
    PlayTogether(
        [&](TUser &first) {
            ASSERT_NO_FATAL_FAILURE(LogIn(first, kAdministrator));
            // The first firm's own customer and mailbox.
            ASSERT_GT(AddCustomerOnScreen(first, {{QStringLiteral("ORG_SHORT_NAME"), kFirstFirmsCustomer}}), 0);
            OpenMailboxSettings(first);
            ASSERT_TRUE(first.WaitForWidget(QStringLiteral("edtMAIL_LOGIN")));
            Retype(first, QStringLiteral("edtMAIL_LOGIN"), kFirstMailbox);
            first.Key(Qt::Key_Tab);
            first.ClickButton(QStringLiteral("Сохранить"));
            ASSERT_TRUE(first.WaitForToast(QStringLiteral("Настройки сохранены")));
            ASSERT_TRUE(first.WaitUntilIdle());
            Signal(QStringLiteral("first firm in"));
            EXPECT_TRUE(FindsFirstFirmsCustomer(first)) << "the first firm's own customer";
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second firm in")));
            // A message for each firm's users.
            ASSERT_EQ(Run(QStringLiteral("message"),
                          {QStringLiteral("--db"), QStringLiteral("1"), QStringLiteral("--all"), kFirstBroadcast})
                          .toStdString(),
                      "");
            ASSERT_EQ(Run(QStringLiteral("message"),
                          {QStringLiteral("--db"), QStringLiteral("2"), QStringLiteral("--all"), kSecondBroadcast})
                          .toStdString(),
                      "");
            EXPECT_TRUE(first.WaitForToast(kFirstBroadcast));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second firm looked")));
            ExpectNoToast(first, kSecondBroadcast);
            first.Shot(QStringLiteral("the first firm"));
            CloseProgram(first);
        },
        [&](TUser &second) {
            ASSERT_TRUE(second.WaitForWidget(QStringLiteral("edtAUTH_CODE"), 60000));
            second.Click(QStringLiteral("edtAUTH_CODE"));
            second.Type(kSecondCode);
            second.Key(Qt::Key_Return);
            // Both administrators at once: the other firm's one online is no reason to refuse.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first firm in")));
            // The new firm's only user is its administrator.
            EXPECT_TRUE(second.WaitFor(
                QStringLiteral("the second firm's users"),
                [](QString &ASeen) {
                    auto *users = qobject_cast<QComboBox *>(TUser::Widget(QStringLiteral("cbbLOGIN")));
                    QStringList names;
                    for (int i = 0; users && i < users->count(); ++i)
                        names << users->itemText(i);
                    ASeen = names.join(QStringLiteral(", "));
                    return ASeen == kSecondAdministrator.Name;
                },
                60000));
            ASSERT_NO_FATAL_FAILURE(SubmitLogin(second, kSecondAdministrator));
            EXPECT_TRUE(second.WaitFor(
                QStringLiteral("the second firm's journal, empty"),
                [](QString &ASeen) {
                    TkvtVTAdapter *journal = TUser::Grid(kJournal);
                    ASeen = journal ? QStringLiteral("%1 orders").arg(TUser::RowCount(journal))
                                    : QStringLiteral("windows: ") + TUser::ShownWindows().join(QStringLiteral(", "));
                    return journal && journal->Tree()->isVisible();
                },
                120000));
            second.WaitUntilIdle();
            Signal(QStringLiteral("second firm in"));
            second.Shot(QStringLiteral("the second firm's journal"));
            EXPECT_EQ(second.Get<int>([] { return TUser::RowCount(TUser::Grid(kJournal)); }), 0)
                << "none of the first firm's orders";
            EXPECT_FALSE(FindsFirstFirmsCustomer(second)) << "the first firm's customer";
            EXPECT_EQ(second.Get<int>([] { return TUser::RowCount(TUser::Grid(kCustomerGrid)); }), 0);
            second.Shot(QStringLiteral("the second firm's customers"));
            OpenMailboxSettings(second);
            EXPECT_TRUE(second.WaitFor(QStringLiteral("the second firm's own mailbox settings"), [](QString &ASeen) {
                ASeen = EditText(QStringLiteral("edtMAIL_FROM")) + QStringLiteral(" / ") +
                        EditText(QStringLiteral("edtMAIL_LOGIN"));
                return EditText(QStringLiteral("edtMAIL_FROM")) == kSecondFirm &&
                       EditText(QStringLiteral("edtMAIL_LOGIN")).isEmpty();
            }));
            second.Shot(QStringLiteral("the second firm's mailbox"));
            // Its own message comes; the first firm's, sent before it, never does.
            EXPECT_TRUE(second.WaitForToast(kSecondBroadcast));
            ExpectNoToast(second, kFirstBroadcast);
            Signal(QStringLiteral("second firm looked"));
            CloseProgram(second);
        });
}

} // namespace
} // namespace Acceptance
