// The lock of a blocked order on the server: whoever sends the batch, a blocked order and
// everything below it keep their rows and all but the open fields; only an administrator or a
// director clears the flag; messages, payments and the works' statuses stay free.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.OrderLock_p.h"

#include "Velmora_2/Model/umBlockedOrder.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

using DataServer::Provisioning::IsAllowedOnBlockedOrder;

// The session is made on the first call and then shared by the tests that follow in the same
// process, so a failed login shows up in each of them. That is why SetUp() and the plain field
// test both assert IsOpen() before they use it.
TFirmSession &Admin()
{
    static TFirmSession session;
    return session;
}

TFirmSession &Manager()
{
    static TFirmSession session(kManager);
    return session;
}

// The outcome of one SP_WO_BATCH_SAVE call: the error, or empty.
QString Save(const TFirmSession &session, const QStringList &lines)
{
    // The whole batch travels as one parameter, one record to a line, with a line break after the
    // last as well. A record reads I|table|id|parent|fields, U|table|id|fields or D|table|id.
    const TResponse response = session.Query(QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE(?)"),
                                             JsonArray({lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")}));
    // An empty result has to mean success, so a failure that brings no error text is turned into
    // "failed".
    if (!response.Success())
        return response.Error().isEmpty() ? QStringLiteral("failed") : response.Error();
    return QString();
}

// A blocked order with an item, its component and a pre-press work, made by the administrator.
class OrderLock : public ::testing::Test {
protected:
    // Builds a fresh order for each test, since the tests lock it, change it and unlock it. A
    // fatal assertion here keeps the test body from running on ids that were not found.
    void SetUp() override
    {
        ASSERT_TRUE(Admin().IsOpen());
        ASSERT_TRUE(Manager().IsOpen());
        // Eight hex digits of a random UUID mark this test's rows, so they can be told from rows
        // that other tests or earlier runs left in the database.
        Tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        // New rows carry negative ids, and a child names its parent by that id: the item -2 hangs
        // on the order -1, the component -3 on -2, the work -4 on -3. A parent's line therefore
        // comes before its children's.
        const TResponse made = Admin().Query(
            QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE(?)"),
            JsonArray({QStringLiteral("I|WO_ORDERS|-1|0|COMMENT=%1;STATUS_ID=5\r\n"
                                      "I|WO_PRODUCTION|-2|-1|NAME=%1\r\n"
                                      "I|WO_PRODUCTION_COMP|-3|-2|NAME=%1\r\n"
                                      "I|WO_PRODUCTION_COMP_PREPR|-4|-3|ADDWORK_ID=%2;STATUS_ID=1\r\n")
                           .arg(Tag)
                           .arg(Admin().Number(QStringLiteral("SELECT MIN(ID) FROM HB_ADDWORKS")))}));
        ASSERT_TRUE(made.Success()) << made.Error().toStdString();
        // The real ids are read back from the top down: the order by its unique comment, then each
        // row by the parent just found. Changing the order of these four lookups would search
        // under an id still at 0.
        Order = Admin().Number(QStringLiteral("SELECT ID FROM WO_ORDERS WHERE COMMENT = ?"), JsonArray({Tag}));
        Item = Admin().Number(QStringLiteral("SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID = ?"), JsonArray({Order}));
        Component = Admin().Number(QStringLiteral("SELECT ID FROM WO_PRODUCTION_COMP WHERE PARENT_ID = ?"), JsonArray({Item}));
        Work = Admin().Number(QStringLiteral("SELECT ID FROM WO_PRODUCTION_COMP_PREPR WHERE PARENT_ID = ?"), JsonArray({Component}));
        // Each id was looked up through the one before it, so this last one stands for the whole
        // chain.
        ASSERT_GT(Work, 0);
        // Anybody may lock an order that is not locked.
        ASSERT_EQ(Save(Manager(), {QStringLiteral("U|WO_ORDERS|%1|BLOCK_RECALC_FL=#TRUE#").arg(Order)}), QString());
    }

    // What a refused change must leave as it was.
    QString State() const
    {
        // Six numbers: the lock flag, then the counts of the order, items, components, works and
        // forms. The first four rows' worth of checks lean on the tag: a renamed item drops its
        // count from 1 to 0 just as a deleted one does, and an added item with the same tag raises
        // it to 2.
        return QStringLiteral("%1 %2 %3 %4 %5 %6")
            .arg(Admin().Number(QStringLiteral("SELECT IIF(BLOCK_RECALC_FL, 1, 0) FROM WO_ORDERS WHERE ID = ?"), JsonArray({Order})))
            .arg(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = ? AND COMMENT = ?"), JsonArray({Order, Tag})))
            .arg(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = ? AND NAME = ?"),
                                JsonArray({Order, Tag})))
            .arg(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_COMP WHERE PARENT_ID = ? AND NAME = ?"),
                                JsonArray({Item, Tag})))
            .arg(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_COMP_PREPR WHERE PARENT_ID = ?"),
                                JsonArray({Component})))
            .arg(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_FORM WHERE PARENT_ID = ?"), JsonArray({Item})));
    }
    // The text holds the order's id, so a refusal for another reason, or about another order, does
    // not pass for the lock's.
    QString Locked() const { return QStringLiteral("Заказ %1 заблокирован на изменения").arg(Order); }

    QString Tag;
    qint64 Order = 0;
    qint64 Item = 0;
    qint64 Component = 0;
    qint64 Work = 0;
};

// A forged batch of a manager's session (role 1) changes nothing, whatever its client allowed.
TEST_F(OrderLock, AManagersBatchOutsideTheOpenFieldsChangesNothing)
{
    const QString before = State();
    // Pins the starting point: locked, one each of order, item, component and work, and no form.
    // Without it the later comparisons could agree on a wrong state.
    ASSERT_EQ(before, u"1 1 1 1 1 0");
    // Each entry is one batch sent by itself. Where an open field stands beside a closed one, as
    // COMMENT beside NAME on the item, the closed one is enough to refuse the line.
    const QStringList refused[] = {
        {QStringLiteral("U|WO_ORDERS|%1|COMMENT=другой").arg(Order)},
        {QStringLiteral("U|WO_ORDERS|%1|BLOCK_RECALC_FL=#FALSE#").arg(Order)},
        {QStringLiteral("U|WO_ORDERS|%1|BLOCK_RECALC_FL=#FALSE#;COMMENT=другой").arg(Order)},
        {QStringLiteral("U|WO_ORDERS|%1|DELETED=#TRUE#").arg(Order)},
        {QStringLiteral("D|WO_ORDERS|%1").arg(Order)},
        {QStringLiteral("I|WO_PRODUCTION|-1|%1|NAME=%2").arg(Order).arg(Tag)},
        {QStringLiteral("U|WO_PRODUCTION|%1|NAME=другое;COMMENT=открыто").arg(Item)},
        {QStringLiteral("D|WO_PRODUCTION|%1").arg(Item)},
        {QStringLiteral("I|WO_PRODUCTION_FORM|-1|%1|FORMAT_ID=1").arg(Item)},
        {QStringLiteral("I|WO_PRODUCTION_COMP|-1|%1|NAME=%2").arg(Item).arg(Tag)},
        {QStringLiteral("U|WO_PRODUCTION_COMP|%1|NAME=другой").arg(Component)},
        {QStringLiteral("D|WO_PRODUCTION_COMP_PREPR|%1").arg(Work)},
        {QStringLiteral("U|WO_PRODUCTION_COMP_PREPR|%1|QUANTITY=5").arg(Work)},
        // An open field first: the whole batch goes.
        {QStringLiteral("U|WO_ORDERS|%1|STATUS_ID=6").arg(Order), QStringLiteral("D|WO_PRODUCTION|%1").arg(Item)},
    };
    // The batches run in turn against the same order, so a change that slipped through would also
    // show in the cases after it.
    for (const QStringList &lines : refused) {
        SCOPED_TRACE(lines.join(u' ').toStdString());
        const QString error = Save(Manager(), lines);
        EXPECT_TRUE(error.contains(Locked())) << error.toStdString();
        EXPECT_EQ(State(), before);
    }
    // State() leaves the status out, so it is read here: still 5 from SetUp(), although the last
    // batch began with a permitted change to 6.
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT STATUS_ID FROM WO_ORDERS WHERE ID = ?"), JsonArray({Order})), 5);
    // A plain statement meets the same lock.
    EXPECT_TRUE(Manager().Refusal(QStringLiteral("UPDATE WO_ORDERS SET COMMENT = 'x' WHERE ID = ?"), JsonArray({Order}))
                    .contains(Locked()));
}

TEST_F(OrderLock, TheOpenFieldsMessagesPaymentsAndWorkStatusesStayFree)
{
    // All of this goes in one batch while the order is locked, so a single field the server held
    // closed would refuse the lot.
    const QStringList lines = {
        QStringLiteral("U|WO_ORDERS|%1|STATUS_ID=6;PAYMENT_TYPE_ID=2;POSTPAY_FL=#TRUE#;MANAGER_ID=2;"
                       "DATI_MODIFIED=#DT#2026-01-02 03:04:05;PAYMENT_SUM=10;BALANCE_SUM=-10;MAIL_NOTIF_ST_6_ERRCODE=0")
            .arg(Order),
        QStringLiteral("U|WO_PRODUCTION|%1|COMMENT=открыто;COMPLETION_PERCENTAGE=50;URGENCY_ID=1").arg(Item),
        QStringLiteral("U|WO_PRODUCTION_COMP_PREPR|%1|STATUS_ID=2").arg(Work),
        QStringLiteral("U|WO_PRODUCTION_COMP|%1|STATUS_ID=2").arg(Component),
        QStringLiteral("I|WO_MESSAGES|-1|%1|STR_MESSAGE=сообщение %2;AUTHOR_ID=2").arg(Order).arg(Tag),
        QStringLiteral("I|WO_PAYMENTS|-2|%1|PAYMENT_SUM=10").arg(Order),
    };
    ASSERT_EQ(Save(Manager(), lines), QString());
    // An accepted batch is not yet a written one, so the values are read back: the order's status
    // went from 5 to 6 and the work's from 1 to 2.
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT STATUS_ID FROM WO_ORDERS WHERE ID = ?"), JsonArray({Order})), 6);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT STATUS_ID FROM WO_PRODUCTION_COMP_PREPR WHERE ID = ?"), JsonArray({Work})), 2);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COMPLETION_PERCENTAGE FROM WO_PRODUCTION WHERE ID = ?"), JsonArray({Item})), 50);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_MESSAGES WHERE PARENT_ID = ?"), JsonArray({Order})), 1);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PAYMENTS WHERE PARENT_ID = ?"), JsonArray({Order})), 1);
    // Deleting them is free too.
    EXPECT_EQ(Save(Manager(), {QStringLiteral("D|WO_MESSAGES|%1")
                                   .arg(Admin().Number(QStringLiteral("SELECT ID FROM WO_MESSAGES WHERE PARENT_ID = ?"),
                                                       JsonArray({Order})))}),
              QString());
}

TEST_F(OrderLock, OnlyAnAdministratorsUnlockMayCarryOtherFields)
{
    // Locked, the administrator is refused like anybody else.
    EXPECT_TRUE(Save(Admin(), {QStringLiteral("U|WO_ORDERS|%1|COMMENT=после").arg(Order)}).contains(Locked()));
    // The manager is refused this same pair of fields. Here the line itself clears the flag, so
    // the comment beside it passes although the order is still locked when the batch arrives.
    ASSERT_EQ(Save(Admin(), {QStringLiteral("U|WO_ORDERS|%1|BLOCK_RECALC_FL=#FALSE#;COMMENT=после").arg(Order)}), QString());
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT IIF(BLOCK_RECALC_FL, 1, 0) FROM WO_ORDERS WHERE ID = ?"), JsonArray({Order})), 0);
    // The comment no longer equals Tag, so from here on State() would count 0 for the order.
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = ? AND COMMENT = 'после'"), JsonArray({Order})), 1);
    // Unlocked, the manager changes the order again.
    EXPECT_EQ(Save(Manager(), {QStringLiteral("I|WO_PRODUCTION|-1|%1|NAME=новое").arg(Order)}), QString());
}

// The open fields are those of the client's field rules, column by column of every guarded table.
TEST(OrderLockFields, MirrorTheClientsRules)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The columns come from the live database, so one added to a table later is compared without
    // touching this test. TRIM is needed because Firebird pads the names in its system tables with
    // blanks.
    const Json::Value columns = Admin().Rows(QStringLiteral(
        "SELECT TRIM(RDB$RELATION_NAME), TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
        "WHERE RDB$RELATION_NAME STARTING WITH 'WO_' ORDER BY 1, 2"));
    int compared = 0;
    for (qsizetype i = 0; i < columns.Count(); ++i) {
        const QString table = columns[i][0].AsString();
        const QString column = columns[i][1].AsString();
        // The lock flag is left out because clearing it depends on the role, which is compared
        // separately below.
        if (!DataServer::Provisioning::IsOrderLockTable(table) || column == QLatin1String(BlockedOrder::kLockField))
            continue;
        EXPECT_EQ(IsAllowedOnBlockedOrder(table, column), BlockedOrder::IsAllowedOnServer(table, column, 1))
            << table.toStdString() << "." << column.toStdString();
        ++compared;
    }
    // Keeps the test from passing on nothing, should the query return no rows or the filter skip
    // them all.
    EXPECT_GT(compared, 200);
    for (const int role : {0, 1, 2, 6, 10})
        EXPECT_EQ(DataServer::Provisioning::MayUnlockOrders(role), BlockedOrder::IsUnlockRole(role)) << role;
    // A locked table the server did not know would be skipped by the filter above and never
    // compared, so the client's lists are checked on their own.
    for (const char *table : BlockedOrder::kLockedTables)
        EXPECT_TRUE(DataServer::Provisioning::IsOrderLockTable(QLatin1String(table))) << table;
    for (const char *table : BlockedOrder::kFreeTables)
        EXPECT_FALSE(DataServer::Provisioning::IsOrderLockTable(QLatin1String(table))) << table;
}

} // namespace
} // namespace DataServerTests
