// Two users of the office sections at once: a customer's card, a material's card and a new bill
// that one of them saves reach the other's customers, storage and documents sections through
// polling, while the other keeps working; the same customer and material edited by both at once
// keep each one's field, and of one field the later save.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

namespace Acceptance {
namespace {

const QString kCustomers = QStringLiteral("vtaContragents");
const QString kMaterials = QStringLiteral("vtaHB_STORAGE");
const QString kBills = QStringLiteral("vtaBK_DOCS_1_SCH");
const QString kPaper = QStringLiteral("Бумага мелованная 130 г/м2, SRA3");
const QString kSite = QStringLiteral("www.kontur-print.example");
// The shop's head, who sees the office sections the storage included.
const TDemoLogin kHead{QStringLiteral("Кузнецов Андрей"), QStringLiteral("1234")};

// The text of a shown edit of the library; "<none>" when it is not shown.
QString Shown(const QString &AEdit)
{
    auto *edit = qobject_cast<TkvtEdit *>(TUser::Widget(AEdit));
    return edit ? edit->Text() : QStringLiteral("<none>");
}

// One card edited by two users at once, in the order the scenario gives it.
struct TCardEdits {
    QString What;
    QString Table;
    // The field each of them types while the other types too, then the field both type.
    QString FirstEdit, FirstColumn, FirstValue;
    QString SecondEdit, SecondColumn, SecondValue;
    QString BothEdit, BothColumn, FirstBoth, SecondBoth;
};

class SharedSections : public TOrderScenario {
protected:
    void EditTogether(const TCardEdits &ACard, qint64 AId, const std::function<void(TUser &)> &AOpen);

    // A customer of the demo shop the search box finds alone: id, short name, search text.
    struct TCustomer {
        qint64 Id = 0;
        QString Name;
        QString Search;
    };
    TCustomer PickCustomer()
    {
        const Json::Value row = OneRow(QStringLiteral(
            "SELECT FIRST 1 ID, ORG_SHORT_NAME FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ORG_SHORT_NAME LIKE '%«Вектор-%' "
            "ORDER BY ID"));
        TCustomer customer{Integer(row, "ID"), Text(row, "ORG_SHORT_NAME"), {}};
        customer.Search = customer.Name.section(u'«', 1).section(u'»', 0, 0);
        return customer;
    }

    // The customers section, the customer found by the search box and clicked: its card shown.
    void OpenCustomer(TUser &AUser, const TCustomer &ACustomer)
    {
        OpenSection(AUser, kSectionCustomers);
        AUser.Click(QStringLiteral("edSearch"));
        AUser.Type(ACustomer.Search);
        AUser.ClickCell(kCustomers, QStringLiteral("ORG_SHORT_NAME"), ACustomer.Name);
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the card of ") + ACustomer.Name, [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kCustomers);
            const TkvtDataRecord *row = grid ? grid->CurrentRecord() : nullptr;
            ASeen = row ? row->GetStr(QStringLiteral("ORG_SHORT_NAME")) : QStringLiteral("no customer focused");
            return row && row->GetInt64(QStringLiteral("ID")) == ACustomer.Id;
        }));
    }

    // The storage section with the coated paper's card.
    void OpenPaper(TUser &AUser)
    {
        OpenSection(AUser, kSectionStorage);
        AUser.ClickCell(kMaterials, QStringLiteral("NAME"), kPaper);
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the card of ") + kPaper, [](QString &ASeen) {
            ASeen = Shown(QStringLiteral("edtNAME"));
            return ASeen == kPaper;
        }));
    }

    bool OnServer(const QString &AWhat, const QString &ASQL, const QString &AExpected)
    {
        return Eventually(AWhat, [&](QString &ASeen) {
            const Json::Value rows = ServerRows(ASQL);
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.IsArray() && rows.Count() == 1 && Text(rows.At(0), "V") == AExpected;
        });
    }

    // An order of the journal's first page without a bill: "Счет" makes it. The bill's id, 0 on a
    // failure.
    qint64 BillAnOrder(TUser &AUser)
    {
        const QList<qint64> billable = FirstColumnIds(ServerRows(QStringLiteral(
            "SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE "
            "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID) "
            "AND EXISTS (SELECT 1 FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE)")));
        OpenSection(AUser, kSectionOrders);
        const qint64 order = AUser.Get<qint64>([&] { return FirstJournalOrderOf(billable); });
        if (order <= 0) {
            ADD_FAILURE() << "an order without a bill on the journal's first page";
            return 0;
        }
        AUser.ClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(order));
        AUser.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
        qint64 bill = 0;
        Eventually(QStringLiteral("the order's bill on the server"), [&](QString &ASeen) {
            const Json::Value rows =
                ServerRows(QStringLiteral("SELECT d.ID FROM BK_DOCS_1_SCH d WHERE d.ORDER_ID = %1 AND "
                                          "EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = d.ID)")
                               .arg(order));
            ASeen = QString::fromUtf8(Json::Write(rows));
            const QList<qint64> ids = FirstColumnIds(rows);
            bill = ids.size() == 1 ? ids.first() : 0;
            return bill > 0;
        });
        AUser.WaitForToast(QStringLiteral("Счет успешно создан"));
        return bill;
    }
};

// The shop's head watches a customer's card in the customers section; the administrator changes
// the customer's site and a material's grammage and bills an order. The head's card shows the new
// site without leaving it, the storage section the new grammage and the documents section the new
// bill.
TEST_F(SharedSections, ACustomerAMaterialAndABillSavedByOneUserReachTheOthersSections)
{
    const TCustomer customer = PickCustomer();
    ASSERT_GT(customer.Id, 0) << "a customer named «Вектор-N» in the demo shop";
    PlayTogether(
        [&](TUser &writer) {
            ASSERT_NO_FATAL_FAILURE(LogIn(writer, kAdministrator));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("watching"), 120000));
            OpenCustomer(writer, customer);
            Retype(writer, QStringLiteral("edWEB_SITE"), kSite);
            writer.ClickButton(QStringLiteral("Сохранить"));
            ASSERT_TRUE(OnServer(
                QStringLiteral("the site on the server"),
                QStringLiteral("SELECT WEB_SITE AS V FROM HB_CUSTOMERS WHERE ID = %1").arg(customer.Id), kSite));

            OpenPaper(writer);
            Retype(writer, QStringLiteral("edtDENSITY"), QStringLiteral("135"));
            writer.Key(Qt::Key_S, Qt::ControlModifier);
            ASSERT_TRUE(
                OnServer(QStringLiteral("grammage 135 on the server"),
                         QStringLiteral("SELECT CAST(DENSITY AS VARCHAR(20)) AS V FROM HB_STORAGE WHERE NAME = '%1'")
                             .arg(kPaper),
                         QStringLiteral("135")));

            const qint64 bill = BillAnOrder(writer);
            ASSERT_GT(bill, 0);
            Signal(QStringLiteral("made"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), 3 * kSlowCycleMs));
        },
        [&](TUser &watcher) {
            ASSERT_NO_FATAL_FAILURE(LogIn(watcher, kHead));
            OpenCustomer(watcher, customer);
            watcher.Shot(QStringLiteral("the customer before"));
            Signal(QStringLiteral("watching"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made"), 3 * kSlowCycleMs));
            EXPECT_TRUE(watcher.WaitFor(
                QStringLiteral("the new site on the customer's card"),
                [](QString &ASeen) {
                    ASeen = Shown(QStringLiteral("edWEB_SITE"));
                    return ASeen == kSite;
                },
                kSlowCycleMs));
            watcher.Shot(QStringLiteral("the customer's new site"));

            OpenPaper(watcher);
            EXPECT_TRUE(watcher.WaitFor(
                QStringLiteral("grammage 135 in the grid and the card"),
                [](QString &ASeen) {
                    TkvtVTAdapter *grid = TUser::Grid(kMaterials);
                    TreeGrid::TTreeNode *row =
                        grid ? TUser::RowWithText(grid, QStringLiteral("NAME"), kPaper) : nullptr;
                    const QString cell = row ? TUser::CellText(grid, row, QStringLiteral("DENSITY")).trimmed()
                                             : QStringLiteral("<no row>");
                    ASeen = cell + QStringLiteral(" / ") + Shown(QStringLiteral("edtDENSITY"));
                    return ASeen == QStringLiteral("135 / 135");
                },
                kSlowCycleMs));
            watcher.Shot(QStringLiteral("the paper's new grammage"));

            const qint64 bill = ServerCount(QStringLiteral("SELECT MAX(ID) FROM BK_DOCS_1_SCH"));
            OpenSection(watcher, kSectionDocs);
            EXPECT_TRUE(watcher.WaitFor(
                QStringLiteral("the other desk's bill %1 among the bills").arg(bill),
                [&](QString &ASeen) {
                    TkvtVTAdapter *grid = TUser::Grid(kBills);
                    ASeen =
                        grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no bills grid");
                    return grid && RowOfRecord(grid, bill) != nullptr;
                },
                kSlowCycleMs));
            watcher.Shot(QStringLiteral("the other desk's bill"));
            Signal(QStringLiteral("seen"));
        });
}

// The administrator and the shop's head have the same card open: each types a field of their
// own at the same time, the administrator saves, then the head. Neither save loses the other's
// field, on the server or on either screen. Then both type the same field one after the other and
// save: the later value is what the server and both screens hold.
void SharedSections::EditTogether(const TCardEdits &ACard, qint64 AId, const std::function<void(TUser &)> &AOpen)
{
    const auto held = [&](const QString &AColumn, const QString &AValue) {
        return OnServer(QStringLiteral("%1 of %2 on the server").arg(AValue, ACard.What),
                        QStringLiteral("SELECT CAST(%1 AS VARCHAR(200)) AS V FROM %2 WHERE ID = %3").arg(AColumn, ACard.Table).arg(AId),
                        AValue);
    };
    const auto shows = [](TUser &AUser, const QString &AEdit, const QString &AValue) {
        return AUser.WaitFor(QStringLiteral("%1 showing \"%2\"").arg(AEdit, AValue), [&](QString &ASeen) {
            ASeen = Shown(AEdit);
            return ASeen == AValue;
        }, kSlowCycleMs);
    };
    PlayTogether(
        [&](TUser &first) {
            ASSERT_NO_FATAL_FAILURE(LogIn(first, kAdministrator));
            AOpen(first);
            Signal(QStringLiteral("first on"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second on")));
            Retype(first, ACard.FirstEdit, ACard.FirstValue);
            first.Key(Qt::Key_Tab);
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second typed")));
            first.ClickButton(QStringLiteral("Сохранить"));
            EXPECT_TRUE(held(ACard.FirstColumn, ACard.FirstValue));
            ASSERT_TRUE(first.WaitUntilIdle());
            Signal(QStringLiteral("first saved"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second saved")));
            // Back in the field of one's own: the edit left shows what came in meanwhile.
            first.Click(ACard.FirstEdit);
            EXPECT_TRUE(shows(first, ACard.SecondEdit, ACard.SecondValue));
            EXPECT_EQ(first.Get<QString>([&] { return Shown(ACard.FirstEdit); }), ACard.FirstValue);

            // One field typed by both, the first save earlier.
            Retype(first, ACard.BothEdit, ACard.FirstBoth);
            first.Key(Qt::Key_Tab);
            first.ClickButton(QStringLiteral("Сохранить"));
            EXPECT_TRUE(held(ACard.BothColumn, ACard.FirstBoth));
            ASSERT_TRUE(first.WaitUntilIdle());
            Signal(QStringLiteral("first saved both"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second saved both")));
            EXPECT_TRUE(shows(first, ACard.BothEdit, ACard.SecondBoth));
            first.Shot(QStringLiteral("the first user's ") + ACard.What);
            // No save lost a field of the other's.
            EXPECT_TRUE(held(ACard.FirstColumn, ACard.FirstValue));
            EXPECT_TRUE(held(ACard.SecondColumn, ACard.SecondValue));
            Signal(QStringLiteral("first done"));
        },
        [&](TUser &second) {
            ASSERT_NO_FATAL_FAILURE(LogIn(second, kHead));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first on")));
            AOpen(second);
            Signal(QStringLiteral("second on"));
            Retype(second, ACard.SecondEdit, ACard.SecondValue);
            second.Key(Qt::Key_Tab);
            Signal(QStringLiteral("second typed"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first saved")));
            second.ClickButton(QStringLiteral("Сохранить"));
            EXPECT_TRUE(held(ACard.SecondColumn, ACard.SecondValue));
            EXPECT_TRUE(held(ACard.FirstColumn, ACard.FirstValue)) << "the second save kept the first one's field";
            ASSERT_TRUE(second.WaitUntilIdle());
            Signal(QStringLiteral("second saved"));
            EXPECT_TRUE(shows(second, ACard.FirstEdit, ACard.FirstValue));
            EXPECT_EQ(second.Get<QString>([&] { return Shown(ACard.SecondEdit); }), ACard.SecondValue);

            ASSERT_TRUE(WaitForSignal(QStringLiteral("first saved both"), 2 * kSlowCycleMs));
            Retype(second, ACard.BothEdit, ACard.SecondBoth);
            second.Key(Qt::Key_Tab);
            second.ClickButton(QStringLiteral("Сохранить"));
            EXPECT_TRUE(held(ACard.BothColumn, ACard.SecondBoth));
            ASSERT_TRUE(second.WaitUntilIdle());
            Signal(QStringLiteral("second saved both"));
            EXPECT_EQ(second.Get<QString>([&] { return Shown(ACard.BothEdit); }), ACard.SecondBoth);
            second.Shot(QStringLiteral("the second user's ") + ACard.What);
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first done"), 2 * kSlowCycleMs));
        });
}

TEST_F(SharedSections, ACustomerEditedByTwoUsersAtOnceKeepsBothFieldsAndTheLaterOfOne)
{
    const TCustomer customer = PickCustomer();
    ASSERT_GT(customer.Id, 0) << "a customer named «Вектор-N» in the demo shop";
    EditTogether({QStringLiteral("the customer"), QStringLiteral("HB_CUSTOMERS"), QStringLiteral("edORG_PHONE"),
                  QStringLiteral("ORG_PHONE"), QStringLiteral("+7 495 111-22-33"), QStringLiteral("edORG_EMAIL"),
                  QStringLiteral("ORG_EMAIL"), QStringLiteral("office@vector.example"), QStringLiteral("edWEB_SITE"),
                  QStringLiteral("WEB_SITE"), QStringLiteral("www.first.example"), QStringLiteral("www.second.example")},
                 customer.Id, [&](TUser &AUser) { OpenCustomer(AUser, customer); });
}

TEST_F(SharedSections, AMaterialEditedByTwoUsersAtOnceKeepsBothFieldsAndTheLaterOfOne)
{
    EditTogether({QStringLiteral("the paper"), QStringLiteral("HB_STORAGE"), QStringLiteral("edtDENSITY"), QStringLiteral("DENSITY"),
                  QStringLiteral("140"), QStringLiteral("edtMIN_BALANCE"), QStringLiteral("MIN_BALANCE"), QStringLiteral("25"),
                  QStringLiteral("edtVENDOR_CODE"), QStringLiteral("VENDOR_CODE"), QStringLiteral("P-130-A"), QStringLiteral("P-130-B")},
                 IdWhere(QStringLiteral("HB_STORAGE"), QStringLiteral("NAME = '%1'").arg(kPaper)),
                 [&](TUser &AUser) { OpenPaper(AUser); });
}

} // namespace
} // namespace Acceptance
