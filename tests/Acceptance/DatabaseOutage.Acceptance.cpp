// The firm's database stops under the data server while users work, and starts again: what was
// edited meanwhile is kept, told in Russian, and saved once, whole, when the database is back.

#include "Acceptance.Customers.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QWidget>

#include <algorithm>

namespace Acceptance {
namespace {

class DatabaseOutage : public TCustomerScenario {
protected:
    DatabaseOutage() { FOnFirebirdServer = true; }

    // The database server stopped as a crash or a pulled plug stops it, and started again.
    void StopDatabase()
    {
        ASSERT_NE(Firebird(), nullptr);
        Firebird()->Stop();
    }
    void StartDatabase()
    {
        ASSERT_NE(Firebird(), nullptr);
        QString error;
        ASSERT_TRUE(Firebird()->Start(error)) << error.toStdString();
    }

    // The error toasts and warnings the user was shown so far.
    static int ErrorsShown(TUser &AUser)
    {
        const std::vector<TToastSeen> toasts = AUser.Toasts();
        return int(std::count_if(toasts.begin(), toasts.end(), [](const TToastSeen &AToast) {
            return AToast.Type == int(TkvtToastType::ttError) || AToast.Type == int(TkvtToastType::ttWarning);
        }));
    }

    // "Сохранить" clicked while the database is down: one more error is shown.
    void SaveAndSeeItFail(TUser &AUser)
    {
        const int before = ErrorsShown(AUser);
        AUser.Click(kSave);
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the failed save told"), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1 errors shown").arg(ErrorsShown(AUser));
            return ErrorsShown(AUser) > before;
        }, 60000));
    }
};

// "+ Контрагент", a name, the database stopped, "Сохранить" (an error), the name changed and a
// phone typed, "Сохранить" (an error), the database back, Ctrl+S: the server and the other
// workstation hold the last name and the phone, in one new row.
TEST_F(DatabaseOutage, ANewCustomersEditsMadeWhileItsFirstSaveFailedAreSavedOnceWhenTheDatabaseIsBack)
{
    const QString firstName = QStringLiteral("Перебойный первый");
    const QString lastName = QStringLiteral("Перебойный последний");
    const QString phone = QStringLiteral("+7 (495) 600-70-80");
    const QString rowsOfIt = QStringLiteral("SELECT ID, ORG_SHORT_NAME, ORG_PHONE FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME STARTING WITH 'Перебойный'");
    PlayTogether(
        [&](TUser &admin) {
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-ready"), 150000));
            OpenSection(admin, kSectionCustomers);
            admin.ClickElement(QStringLiteral("paTOP_ITEM_TOOLS"), QStringLiteral("new_customer"));
            ASSERT_TRUE(admin.WaitFor(QStringLiteral("the new customer's card"), [](QString &ASeen) {
                ASeen = EditText(QStringLiteral("edORG_SHORT_NAME"));
                return ASeen == QStringLiteral("Новый клиент");
            }));
            Retype(admin, QStringLiteral("edORG_SHORT_NAME"), firstName);
            ASSERT_NO_FATAL_FAILURE(StopDatabase());
            TUser::ExpectError(QStringLiteral("Ошибка сохранения"));
            ASSERT_NO_FATAL_FAILURE(SaveAndSeeItFail(admin));
            admin.Shot(QStringLiteral("the first save failed"));
            Retype(admin, QStringLiteral("edORG_SHORT_NAME"), lastName);
            Retype(admin, QStringLiteral("edORG_PHONE"), phone);
            ASSERT_NO_FATAL_FAILURE(SaveAndSeeItFail(admin));
            ASSERT_NO_FATAL_FAILURE(StartDatabase());
            admin.Key(Qt::Key_S, Qt::ControlModifier);
            ExpectNothingToSave(admin);
            EXPECT_TRUE(Eventually(QStringLiteral("the customer on the server with the last name and the phone"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(rowsOfIt);
                ASeen = QString::fromUtf8(Json::Write(rows));
                return rows.Count() == 1 && Text(rows.At(0), "ORG_SHORT_NAME") == lastName && Text(rows.At(0), "ORG_PHONE") == phone;
            }, 20000));
            admin.Shot(QStringLiteral("saved when the database was back"));
            Signal(QStringLiteral("saved"));
            WaitForSignal(QStringLiteral("manager-checked"), 150000);
        },
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            OpenSection(manager, kSectionCustomers);
            Signal(QStringLiteral("manager-ready"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("saved"), 200000));
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the customer with the last name and the phone in the grid"), [&](QString &ASeen) {
                TkvtVTAdapter *grid = TUser::Grid(kCustomers);
                TreeGrid::TTreeNode *row = grid ? TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), lastName) : nullptr;
                TreeGrid::TTreeNode *first = grid ? TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), firstName) : nullptr;
                ASeen = row ? QStringLiteral("its phone \"%1\"").arg(TUser::CellText(grid, row, QStringLiteral("ORG_PHONE")))
                            : first ? QStringLiteral("the first name, phone \"%1\"").arg(TUser::CellText(grid, first, QStringLiteral("ORG_PHONE")))
                                    : QStringLiteral("no such row");
                return row && TUser::CellText(grid, row, QStringLiteral("ORG_PHONE")) == phone;
            }, kSlowCycleMs));
            manager.Shot(QStringLiteral("the other workstation sees the customer"));
            Signal(QStringLiteral("manager-checked"));
        });
    if (!Firebird())
        return;
    const Json::Value rows = ServerRows(rowsOfIt);
    ASSERT_EQ(rows.Count(), 1) << Json::Write(rows).toStdString();
    // One row, written by one insert and, at most, one update after it.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE TABLEID = 'HB_CUSTOMERS' AND FTYPE = 'I' AND FINDEX = %1")
                              .arg(Integer(rows.At(0), "ID"))),
              1);
}

} // namespace
} // namespace Acceptance
