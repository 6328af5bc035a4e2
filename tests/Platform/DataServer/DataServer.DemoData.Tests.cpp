// The demo print shop a new firm database is filled with: the same seed gives the same rows, every
// reference finds its row, every device is priced, and the firm's version is the system's release.
#include "TestServer.h"

#include "Platform/Json/Json.Writer.h"

#include <QTemporaryDir>

#include <map>
#include <ostream>

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

TFirmSession &Admin()
{
    static TFirmSession session;
    return session;
}

struct TReferenceCase {
    const char *Name;
    const char *Table;
    const char *Column;
    const char *Target;
    // Which rows hold a reference: sentinels such as 0 or -1 name no row.
    const char *Holds = "c.%1 > 0";
};

void PrintTo(const TReferenceCase &reference, std::ostream *out)
{
    *out << reference.Table << '.' << reference.Column;
}

class DemoReferenceTest : public ::testing::TestWithParam<TReferenceCase> {};

TEST_P(DemoReferenceTest, FindsItsRow)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TReferenceCase &reference = GetParam();
    const QString holds = QString::fromLatin1(reference.Holds).arg(QLatin1String(reference.Column));
    EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1 c WHERE %2").arg(QLatin1String(reference.Table), holds)), 0)
        << "a reference no row holds proves nothing";
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1 c WHERE %2 AND NOT EXISTS (SELECT 1 FROM %3 p WHERE p.ID = c.%4)")
                                 .arg(QLatin1String(reference.Table), holds, QLatin1String(reference.Target),
                                      QLatin1String(reference.Column))),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoReferenceTest,
    ::testing::Values(
        TReferenceCase{"UserRole", "HB_USERS", "ROLE_ID", "HB_ST_USERS_ROLES", "c.ID > 0"},
        TReferenceCase{"ContactCustomer", "HB_CONTACTS", "PARENT_ID", "HB_CUSTOMERS"},
        TReferenceCase{"DeviceType", "HB_DEVICES", "PARENT_ID", "HB_ST_DEVICE_TYPES"},
        TReferenceCase{"MaterialFolder", "HB_STORAGE", "PARENT_ID", "HB_STORAGE_FOLDERS"},
        TReferenceCase{"AddWorkFolder", "HB_ADDWORKS", "PARENT_ID", "HB_ADDWORKS_FOLDERS"},
        TReferenceCase{"AddWorkPrice", "HB_ADDWORKS_PRICE", "PARENT_ID", "HB_ADDWORKS"},
        TReferenceCase{"TemplateFolder", "HB_PRODUCTION", "PARENT_ID", "HB_PRODUCTION_FOLDERS"},
        TReferenceCase{"TemplateComponent", "HB_PRODUCTION_COMP", "PARENT_ID", "HB_PRODUCTION"},
        TReferenceCase{"TemplateComponentDevice", "HB_PRODUCTION_COMP", "DEVICE_ID", "HB_DEVICES"},
        TReferenceCase{"DigitalPriceDevice", "HB_PRICE_1_DIGITAL", "DEVICE_PAR_ID", "HB_DEVICES"},
        TReferenceCase{"WidePriceDevice", "HB_PRICE_2_WIDE", "DEVICE_PAR_ID", "HB_DEVICES"},
        TReferenceCase{"OrderCustomer", "WO_ORDERS", "CUSTOMER_ID", "HB_CUSTOMERS"},
        TReferenceCase{"OrderContact", "WO_ORDERS", "CONTACT_ID", "HB_CONTACTS"},
        TReferenceCase{"OrderManager", "WO_ORDERS", "MANAGER_ID", "HB_USERS"},
        TReferenceCase{"OrderStatus", "WO_ORDERS", "STATUS_ID", "HB_ST_ORDERS_STATUSES"},
        TReferenceCase{"OrderCompany", "WO_ORDERS", "OUR_COMPANY_ID", "HB_OUR_COMPANIES"},
        TReferenceCase{"OrderWarehouse", "WO_ORDERS", "STORAGE_ID", "HB_WAREHOUSES"},
        TReferenceCase{"OrderDelivery", "WO_ORDERS", "DELIVERY_TYPE_ID", "HB_DELIVERY"},
        TReferenceCase{"ItemOrder", "WO_PRODUCTION", "PARENT_ID", "WO_ORDERS"},
        TReferenceCase{"ItemFormat", "WO_PRODUCTION_FORM", "PARENT_ID", "WO_PRODUCTION"},
        TReferenceCase{"ComponentItem", "WO_PRODUCTION_COMP", "PARENT_ID", "WO_PRODUCTION"},
        TReferenceCase{"ComponentDevice", "WO_PRODUCTION_COMP", "DEVICE_ID", "HB_DEVICES"},
        TReferenceCase{"ComponentMaterial", "WO_PRODUCTION_COMP", "MATERIAL_ID", "HB_STORAGE"},
        TReferenceCase{"MaterialComponent", "WO_PRODUCTION_COMP_MAT", "PARENT_ID", "WO_PRODUCTION_COMP"},
        TReferenceCase{"MaterialOfComponent", "WO_PRODUCTION_COMP_MAT", "MATERIAL_ID", "HB_STORAGE"},
        TReferenceCase{"PrePressComponent", "WO_PRODUCTION_COMP_PREPR", "PARENT_ID", "WO_PRODUCTION_COMP"},
        TReferenceCase{"PrePressWork", "WO_PRODUCTION_COMP_PREPR", "ADDWORK_ID", "HB_ADDWORKS"},
        TReferenceCase{"PostPressComponent", "WO_PRODUCTION_COMP_POSTP", "PARENT_ID", "WO_PRODUCTION_COMP"},
        TReferenceCase{"PostPressWork", "WO_PRODUCTION_COMP_POSTP", "ADDWORK_ID", "HB_ADDWORKS"},
        TReferenceCase{"TaskOfPrePress", "WO_PRODUCTION_COMP_PERFO", "PARENT_ID_PREPR", "WO_PRODUCTION_COMP_PREPR", "c.TABLE_ID = 1"},
        TReferenceCase{"TaskOfComponent", "WO_PRODUCTION_COMP_PERFO", "PARENT_ID_COMP", "WO_PRODUCTION_COMP", "c.TABLE_ID = 2"},
        TReferenceCase{"TaskOfPostPress", "WO_PRODUCTION_COMP_PERFO", "PARENT_ID_POSTP", "WO_PRODUCTION_COMP_POSTP", "c.TABLE_ID = 3"},
        TReferenceCase{"TaskPerformer", "WO_PRODUCTION_COMP_PERFO", "PERFORMER_ID", "HB_USERS"},
        TReferenceCase{"UnreadItem", "WO_PRODUCTION_UNREAD", "PARENT_ID", "WO_PRODUCTION"},
        TReferenceCase{"PriorityItem", "WO_PRODUCTION_PRIORITY", "PARENT_ID", "WO_PRODUCTION"},
        TReferenceCase{"MessageOrder", "WO_MESSAGES", "PARENT_ID", "WO_ORDERS"},
        TReferenceCase{"MessageAuthor", "WO_MESSAGES", "AUTHOR_ID", "HB_USERS"},
        TReferenceCase{"PaymentOrder", "WO_PAYMENTS", "PARENT_ID", "WO_ORDERS"},
        TReferenceCase{"LabelOrder", "WO_LABELS", "ORDER_ID", "WO_ORDERS"},
        TReferenceCase{"LabelItem", "WO_LABELS", "PRODUCTION_ID", "WO_PRODUCTION"},
        TReferenceCase{"BillOrder", "BK_DOCS_1_SCH", "ORDER_ID", "WO_ORDERS"},
        TReferenceCase{"BillCustomer", "BK_DOCS_1_SCH", "CONTRACTOR_ID", "HB_CUSTOMERS"},
        TReferenceCase{"BillVat", "BK_DOCS_1_SCH", "VAT_VALUE_ID", "HB_ST_VAT_VALUES", "c.%1 >= 0"},
        TReferenceCase{"BillCompany", "BK_DOCS_1_SCH", "OUR_COMPANY_ID", "HB_OUR_COMPANIES"},
        TReferenceCase{"ActBill", "BK_DOCS_2_ACT", "PARENT_ID", "BK_DOCS_1_SCH"},
        TReferenceCase{"WaybillBill", "BK_DOCS_3_NAK", "PARENT_ID", "BK_DOCS_1_SCH"},
        TReferenceCase{"BillPosition", "BK_DOCS_1_SCH_ITEMS", "PARENT_ID", "BK_DOCS_1_SCH"},
        TReferenceCase{"ActPosition", "BK_DOCS_2_ACT_ITEMS", "PARENT_ID", "BK_DOCS_2_ACT"},
        TReferenceCase{"WaybillPosition", "BK_DOCS_3_NAK_ITEMS", "PARENT_ID", "BK_DOCS_3_NAK"},
        TReferenceCase{"TransferPosition", "BK_DOCS_4_FAC_ITEMS", "PARENT_ID", "BK_DOCS_4_FAC"}),
    [](const auto &info) { return info.param.Name; });

TEST(DemoPrices, EveryDeviceHasAPriceListAboveZero)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QStringList lists{QStringLiteral("HB_PRICE_1_DIGITAL"), QStringLiteral("HB_PRICE_2_WIDE"), QStringLiteral("HB_PRICE_3_SILK"),
                            QStringLiteral("HB_PRICE_4_TAMPO"), QStringLiteral("HB_PRICE_6_RISO"), QStringLiteral("HB_PRICE_7_UV"),
                            QStringLiteral("HB_PRICE_8_SUBLIM"), QStringLiteral("HB_PRICE_9_GRAVER"), QStringLiteral("HB_PRICE_10_EMBOSS"),
                            QStringLiteral("HB_PRICE_11_CUTTER"), QStringLiteral("HB_PRICE_12_CRUCIBLE"), QStringLiteral("HB_PRICE_13_LAMIN"),
                            QStringLiteral("HB_PRICE_14_TPRESS")};
    QStringList priced;
    for (const QString &list : lists) {
        EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(list)), 0) << list.toStdString();
        priced << QStringLiteral("SELECT DEVICE_PAR_ID FROM %1").arg(list);
    }
    EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM HB_DEVICES")), 0);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM HB_DEVICES d WHERE d.ID NOT IN (%1)").arg(priced.join(QStringLiteral(" UNION "))) ), 0)
        << "a device without a price list";
    // The retail prices of the one-column lists are all above zero.
    for (const QString &list : {QStringLiteral("HB_PRICE_1_DIGITAL"), QStringLiteral("HB_PRICE_2_WIDE"), QStringLiteral("HB_PRICE_9_GRAVER"),
                                QStringLiteral("HB_PRICE_11_CUTTER"), QStringLiteral("HB_PRICE_12_CRUCIBLE")})
        EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE NOT RET_PRICE > 0").arg(list)), 0) << list.toStdString();
}

TEST(DemoVersion, TheFirmIsAtTheSystemsRelease)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TFirmSession system(std::nullopt, SharedServer().Port(), QStringLiteral("COMM"));
    ASSERT_TRUE(system.IsOpen());
    const Json::Value firm = Admin().Rows(QStringLiteral("SELECT APP_MAJOR, APP_MINOR, APP_RELEASE FROM DB_VERSION"));
    const Json::Value releases = system.Rows(QStringLiteral("SELECT APP_MAJOR, APP_MINOR, APP_RELEASE FROM APPLICATION"));
    ASSERT_EQ(firm.Count(), 1);
    ASSERT_GE(releases.Count(), 1);
    bool found = false;
    for (qsizetype i = 0; i < releases.Count(); ++i)
        found = found || Json::Write(releases[i]) == Json::Write(firm[0]);
    EXPECT_TRUE(found) << Json::Write(firm[0]).toStdString();
}

// The tables the generator fills, each read whole in id order. Users 1 to 3 come from the
// scripts and carry the moment the database was made.
std::map<QString, QByteArray> DemoRows(const TFirmSession &session)
{
    std::map<QString, QByteArray> rows;
    rows[QStringLiteral("HB_USERS")] = Json::Write(session.Rows(QStringLiteral("SELECT * FROM HB_USERS WHERE ID > 3 ORDER BY ID")));
    for (const char *table : {"HB_OUR_COMPANIES", "HB_DEVICES", "HB_STORAGE", "HB_PRICE_1_DIGITAL", "HB_ADDWORKS", "HB_PRODUCTION",
                              "HB_CUSTOMERS", "HB_CONTACTS", "WO_ORDERS", "WO_PRODUCTION", "WO_PRODUCTION_COMP",
                              "WO_PRODUCTION_COMP_PERFO", "WO_MESSAGES", "WO_PAYMENTS", "BK_DOCS_1_SCH", "BK_DOCS_1_SCH_ITEMS",
                              "BK_DOCS_4_FAC"})
        rows[QLatin1String(table)] = Json::Write(session.Rows(QStringLiteral("SELECT * FROM %1 ORDER BY ID").arg(QLatin1String(table))));
    return rows;
}

// A new data folder with the demo of that seed; its rows.
std::map<QString, QByteArray> FreshDemo(quint32 seed)
{
    QTemporaryDir folder;
    DataServer::TServerOptions options = TestOptions(folder.path());
    options.DemoSeed = seed;
    TServerThread server;
    QString error;
    if (!server.Start(options, error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    const TFirmSession session(kAdministrator, server.Port());
    if (!session.IsOpen()) {
        ADD_FAILURE() << "no session on the new demo";
        return {};
    }
    return DemoRows(session);
}

TEST(DemoGenerator, TheSameSeedGivesTheSameRowsAndAnotherSeedOthers)
{
    const std::map<QString, QByteArray> first = FreshDemo(DataServer::kDefaultDemoSeed);
    ASSERT_FALSE(first.empty());
    const std::map<QString, QByteArray> again = FreshDemo(DataServer::kDefaultDemoSeed);
    for (const auto &[table, rows] : first) {
        EXPECT_GT(rows.size(), 2) << table.toStdString() << " is empty";
        EXPECT_EQ((again.contains(table) ? again.at(table) : QByteArray()).toStdString(), rows.toStdString()) << table.toStdString();
    }
    const std::map<QString, QByteArray> other = FreshDemo(DataServer::kDefaultDemoSeed + 1);
    EXPECT_NE(other.at(QStringLiteral("WO_ORDERS")), first.at(QStringLiteral("WO_ORDERS")));
}

} // namespace
} // namespace DataServerTests
