// The demo print shop a new firm database is filled with: the same seed gives the same rows, every
// reference finds its row, every device is priced, its handbook ids are those the client's page
// markup and price calculation use, and the firm's version is the system's release.
#include "TestServer.h"

#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Requisites.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

// The demo as a new firm database holds it, on a server of these tests' own: the other tests
// write orders and documents into the shared server's firm.
struct TDemoServer {
    QTemporaryDir Folder;
    TServerThread Server;
};

quint16 DemoPort()
{
    static const TDemoServer &server = KeepUntilTearDown([] {
        SharedServer();
        auto own = std::make_unique<TDemoServer>();
        QString error;
        if (!FillFromTemplate(own->Folder.path(), error) || !own->Server.Start(TestOptions(own->Folder.path()), error))
            ADD_FAILURE() << "the demo's server did not start: " << error.toStdString();
        return own;
    }());
    return server.Server.Port();
}

TFirmSession &Admin()
{
    static TFirmSession session(kAdministrator, DemoPort());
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
        TReferenceCase{"TemplateComponentColour", "HB_PRODUCTION_COMP", "COLOR_ID", "HB_ST_COLORS"},
        TReferenceCase{"TemplateComponentWorkType", "HB_PRODUCTION_COMP", "WORK_TYPE_ID", "HB_ST_WORK_TYPES"},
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
        TReferenceCase{"ComponentColour", "WO_PRODUCTION_COMP", "COLOR_ID", "HB_ST_COLORS"},
        TReferenceCase{"ComponentWorkType", "WO_PRODUCTION_COMP", "WORK_TYPE_ID", "HB_ST_WORK_TYPES"},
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

TEST(DemoShopPrices, EveryDeviceHasAPriceListAboveZero)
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

// The ties of the demo shop to the client: its page markup gives the buttons of a
// component's colour row fixed element ids, and a click writes the number in the id into the
// component's COLOR_ID; the price calculation then reads the colour scheme of that id:
// for ids 1 to 99 its NAME ("4+1": 4 colours on the front, 1 on the back, and the names "4+1",
// "1+0", "1+1" choose the digital price rows), above 300 the id itself (id - 300 strikes).

struct TColourButton {
    const char *Element;
    const char *Caption;
};

// The buttons of one colour row whose element ids carry a colour scheme id.
struct TColourRow {
    const char *Name;
    std::vector<int> DeviceTypes;
    std::vector<TColourButton> Buttons;
};

void PrintTo(const TColourRow &row, std::ostream *out)
{
    *out << row.Name;
}

const std::vector<TColourButton> kOffsetButtons = {
    {"colors_3", "4+0"}, {"colors_4", "4+4"}, {"colors_7", "1+0"}, {"colors_8", "1+1"}, {"colors_9", "4+1"}};
const std::vector<TColourButton> kBlackButtons = {{"colors_7", "1+0"}, {"colors_8", "1+1"}};
const std::vector<TColourButton> kSpotButtons = {
    {"colors_11", "2+0"}, {"colors_20", "2+1"}, {"colors_28", "2+2"}, {"colors_12", "3+0"}, {"colors_21", "3+1"},
    {"colors_29", "3+2"}, {"colors_36", "3+3"}, {"colors_30", "4+2"}, {"colors_37", "4+3"}, {"colors_58", "5+0"},
    {"colors_65", "5+1"}, {"colors_73", "5+2"}, {"colors_79", "5+3"}};
const std::vector<TColourButton> kStrikeButtons = {
    {"hit_300", "0"}, {"hit_301", "1"}, {"hit_302", "2"}, {"hit_303", "3"}, {"hit_304", "4"},
    {"hit_305", "5"}, {"hit_306", "6"}, {"hit_307", "7"}, {"hit_308", "8"}};

std::vector<TColourButton> Joined(std::vector<TColourButton> first, const std::vector<TColourButton> &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The page markup's colour row by device type, the buttons "colors_<id>" and "hit_<id>".
const TColourRow kColourRows[] = {
    {"DigitalColour", {1}, kOffsetButtons},
    {"DigitalBlack", {2}, kBlackButtons},
    {"SilkPadOffset", {4, 5, 6}, Joined(kOffsetButtons, kSpotButtons)},
    {"Laminator", {20}, kBlackButtons},
    {"Embossing", {21}, kStrikeButtons},
};

int ButtonId(const TColourButton &button)
{
    const QString element = QString::fromLatin1(button.Element);
    return element.mid(element.indexOf(u'_') + 1).toInt();
}

QString IdList(const std::vector<int> &ids)
{
    QStringList items;
    for (int id : ids)
        items << QString::number(id);
    return items.join(QStringLiteral(", "));
}

// The NAME of a colour scheme; "(none)" when the handbook has no row of that id.
QString SchemeName(int id)
{
    const Json::Value rows = Admin().Rows(QStringLiteral("SELECT NAME FROM HB_ST_COLORS WHERE ID = ?"), JsonArray({id}));
    return rows.Count() == 1 ? rows[0].Find("NAME")->AsString() : QStringLiteral("(none)");
}

// Front plus back colours of a scheme of ids 1 to 99, read from its name as the calculation does.
int ColourCount(const QString &name)
{
    if (name.size() <= 2)
        return 0;
    return (name[0].isDigit() ? name[0].digitValue() : 0) + (name[2].isDigit() ? name[2].digitValue() : 0);
}

class DemoColourRowTest : public ::testing::TestWithParam<TColourRow> {};

TEST_P(DemoColourRowTest, EveryButtonNamesTheSchemeOfItsCaption)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TColourRow &row = GetParam();
    EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM HB_DEVICES WHERE PARENT_ID IN (%1)").arg(IdList(row.DeviceTypes))), 0)
        << "a row no demo device shows proves nothing";
    for (const TColourButton &button : row.Buttons) {
        const QString caption = QString::fromUtf8(button.Caption);
        const QString name = SchemeName(ButtonId(button));
        if (QByteArrayView(button.Element).startsWith("hit_"))
            EXPECT_TRUE(name.startsWith(caption + u' ')) << button.Element << " is named " << name.toStdString();
        else
            EXPECT_EQ(name.toStdString(), caption.toStdString()) << button.Element;
    }
}

// Every demo device of the row's types has a price above zero for every scheme of its buttons,
// in the rows and columns the calculation reads for it.
TEST_P(DemoColourRowTest, EverySchemeIsPricedOnEveryDeviceOfTheRow)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TColourRow &row = GetParam();
    const Json::Value devices = Admin().Rows(
        QStringLiteral("SELECT ID, PARENT_ID FROM HB_DEVICES WHERE PARENT_ID IN (%1) AND DELETED = FALSE ORDER BY ID").arg(IdList(row.DeviceTypes)));
    ASSERT_GT(devices.Count(), 0);
    for (qsizetype d = 0; d < devices.Count(); ++d) {
        const qint64 device = devices[d].Find("ID")->AsInt64();
        const int type = int(devices[d].Find("PARENT_ID")->AsInt64());
        for (const TColourButton &button : row.Buttons) {
            const int id = ButtonId(button);
            const QString name = SchemeName(id);
            SCOPED_TRACE(QStringLiteral("device %1, %2 (%3)").arg(device).arg(QLatin1String(button.Element), name).toStdString());
            // The price table and the column pair the calculation reads of the component cost.
            QString table, first, retail;
            std::vector<int> baseColours;
            switch (type) {
            case 1:
            case 2:
                table = QStringLiteral("HB_PRICE_1_DIGITAL");
                first = QStringLiteral("FIRST_PRICE");
                retail = QStringLiteral("RET_PRICE");
                if (name == QLatin1String("4+1"))
                    baseColours = {1, 2};
                else if (name == QLatin1String("1+0") || name == QLatin1String("1+1"))
                    baseColours = {2};
                else
                    baseColours = {1};
                break;
            case 4:
            case 5: {
                const int count = ColourCount(name);
                ASSERT_TRUE(count >= 1 && count <= 8) << "no price column for " << count << " colours";
                table = type == 4 ? QStringLiteral("HB_PRICE_3_SILK") : QStringLiteral("HB_PRICE_4_TAMPO");
                first = QStringLiteral("FIRST_PRICE_COLOR_%1").arg(count);
                retail = QStringLiteral("RET_PRICE_COLOR_%1").arg(count);
                break;
            }
            case 20: {
                const int count = ColourCount(name);
                ASSERT_TRUE(count == 1 || count == 2) << "no price column for " << count << " sides";
                table = QStringLiteral("HB_PRICE_13_LAMIN");
                first = QStringLiteral("FIRST_PRICE_%1").arg(count);
                retail = QStringLiteral("RET_PRICE_%1").arg(count);
                break;
            }
            case 21:
                // No strike is no price.
                if (id == 300)
                    continue;
                table = QStringLiteral("HB_PRICE_10_EMBOSS");
                first = QStringLiteral("FIRST_PRICE_HIT_%1").arg(id - 300);
                retail = QStringLiteral("RET_PRICE_HIT_%1").arg(id - 300);
                break;
            default:
                // The offset press has no price list.
                continue;
            }
            const QString priced = QStringLiteral("(%1 > 0 AND %2 > %1)").arg(first, retail);
            if (baseColours.empty()) {
                EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE DEVICE_PAR_ID = ? AND DELETED = FALSE").arg(table),
                                         JsonArray({device})), 0);
                EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE DEVICE_PAR_ID = ? AND DELETED = FALSE AND NOT %2")
                                             .arg(table, priced), JsonArray({device})), 0);
                continue;
            }
            // Every format the device is priced on has rows of each base colour the scheme reads.
            const qint64 formats = Admin().Number(
                QStringLiteral("SELECT COUNT(DISTINCT FORMAT_PAR_ID) FROM %1 WHERE DEVICE_PAR_ID = ? AND DELETED = FALSE").arg(table),
                JsonArray({device}));
            EXPECT_GT(formats, 0);
            for (int base : baseColours) {
                EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(DISTINCT FORMAT_PAR_ID) FROM %1 WHERE DEVICE_PAR_ID = ? AND "
                                                        "BASE_COLORF_ID = ? AND DELETED = FALSE AND %2").arg(table, priced),
                                         JsonArray({device, base})), formats) << "base colour " << base;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoColourRowTest, ::testing::ValuesIn(kColourRows),
                         [](const auto &info) { return info.param.Name; });

// The digital price rows are keyed by the client's base colour schemes, 1 "4+0" and 2 "1+0".
TEST(DemoShopPrices, DigitalRowsAreKeyedByTheClientsBaseColours)
{
    ASSERT_TRUE(Admin().IsOpen());
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM HB_PRICE_1_DIGITAL WHERE BASE_COLORF_ID NOT IN (1, 2)")), 0);
}

// The multi-select buttons of wide-format, UV and sublimation printers (wide_colors_<six digits>:
// CMYK, W, G on the face, then on the back) and of the risograph (riso_colors_<four digits>) make
// their colour ids from the buttons checked; every id they can make has its scheme, named after
// the inks, and a risograph scheme names the counts the calculation reads.
TEST(DemoColours, EveryIdTheInkButtonsMakeHasItsScheme)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString inks[] = {QStringLiteral("CMYK"), QStringLiteral("белый"), QStringLiteral("лак")};
    auto side = [&](int bits) {
        QStringList names;
        for (int ink = 0; ink < 3; ++ink) {
            if (bits & (1 << ink))
                names << inks[ink];
        }
        return names.join(QStringLiteral(" + "));
    };
    // "10" in front of the six digits read as binary: 128 + the checked buttons.
    for (int buttons = 1; buttons < 64; ++buttons) {
        const QString face = side(buttons & 7);
        const QString back = side(buttons >> 3);
        const QString expected = (face.isEmpty() ? QStringLiteral("—") : face) + (back.isEmpty() ? QString() : QStringLiteral(" / ") + back);
        EXPECT_EQ(SchemeName(128 + buttons).toStdString(), expected.toStdString()) << 128 + buttons;
    }
    // "1000" in front of the four digits, read as binary and doubled; the calculation's counts.
    const std::map<int, std::pair<int, int>> risoCounts = {
        {258, {0, 1}}, {260, {0, 1}}, {262, {0, 2}}, {264, {1, 0}}, {266, {1, 1}}, {268, {1, 1}}, {270, {1, 2}}, {272, {1, 0}},
        {274, {1, 1}}, {276, {1, 1}}, {278, {1, 2}}, {280, {2, 0}}, {282, {2, 1}}, {284, {2, 1}}, {286, {2, 2}}};
    for (int buttons = 1; buttons < 16; ++buttons) {
        const int id = 2 * (128 + buttons);
        ASSERT_TRUE(risoCounts.contains(id)) << id;
        const auto [front, back] = risoCounts.at(id);
        const QString name = SchemeName(id);
        EXPECT_TRUE(name.startsWith(QStringLiteral("Ризо %1+%2:").arg(front).arg(back))) << id << " is named " << name.toStdString();
    }
    EXPECT_EQ(SchemeName(272).toStdString(), "Ризо 1+0: ч/б") << "black on the face alone";
    EXPECT_EQ(SchemeName(264).toStdString(), "Ризо 1+0: цвет") << "colour on the face alone";
    EXPECT_EQ(SchemeName(274).toStdString(), "Ризо 1+1: ч/б / цвет") << "black face, colour back";
}

// The colour of every template and order component is one the buttons of its device's colour
// row make (0 is "Без печати"); devices without a colour row may hold any.
TEST(DemoColours, EveryComponentHasAColourItsDevicesButtonsMake)
{
    ASSERT_TRUE(Admin().IsOpen());
    auto ids = [](const std::vector<TColourButton> &buttons, bool none) {
        std::set<int> result;
        if (none)
            result.insert(0);
        for (const TColourButton &button : buttons)
            result.insert(ButtonId(button));
        return result;
    };
    std::map<int, std::set<int>> made = {{1, ids(kOffsetButtons, true)}, {2, ids(kBlackButtons, true)},
                                         {4, ids(Joined(kOffsetButtons, kSpotButtons), true)}, {20, ids(kBlackButtons, false)},
                                         {21, ids(kStrikeButtons, false)}};
    made[5] = made[6] = made[4];
    made[3] = made[10] = made[11] = {0, 129};
    for (int buttons = 0; buttons < 64; ++buttons)
        made[8].insert(buttons == 0 ? 0 : 128 + buttons);
    made[9] = made[8];
    for (int buttons = 0; buttons < 16; ++buttons)
        made[7].insert(buttons == 0 ? 0 : 2 * (128 + buttons));
    qsizetype checked = 0;
    for (const char *table : {"HB_PRODUCTION_COMP", "WO_PRODUCTION_COMP"}) {
        const Json::Value rows = Admin().Rows(QStringLiteral("SELECT DISTINCT d.PARENT_ID, c.COLOR_ID FROM %1 c JOIN HB_DEVICES d ON d.ID = c.DEVICE_ID")
                                                  .arg(QLatin1String(table)));
        for (qsizetype i = 0; i < rows.Count(); ++i) {
            const int type = int(rows[i].Find("PARENT_ID")->AsInt64());
            const int colour = int(rows[i].Find("COLOR_ID")->AsInt64());
            if (!made.contains(type))
                continue;
            ++checked;
            EXPECT_TRUE(made.at(type).contains(colour)) << table << ": device type " << type << " with colour " << colour;
        }
    }
    EXPECT_GT(checked, 0);
}

// The page markup builds a component's rows by its work type: only a laminator (10)
// and a thermo-press (15) can pick the component they follow, only the crucible press (14) takes
// the pieces per die, the embossing press (16) its strikes, a cutter (7) its cut length, the
// engraver (8) its area and price factor. Every work type offers only the device types its page
// serves, and every device type of the demo is offered.
TEST(DemoWorkTypes, EachOffersTheDeviceTypesItsPageServes)
{
    ASSERT_TRUE(Admin().IsOpen());
    const std::set<int> sheets = {1, 2, 4, 5, 6, 7, 8, 10};
    const std::map<int, std::set<int>> serves = {{1, sheets}, {2, sheets}, {3, {3, 9, 11}}, {7, {16, 17}}, {8, {12}},
                                                 {10, {20}}, {14, {18}}, {15, {19}}, {16, {21}}};
    std::set<int> offered;
    const Json::Value workTypes = Admin().Rows(QStringLiteral("SELECT ID, DEVICE_TYPES FROM HB_ST_WORK_TYPES ORDER BY ID"));
    ASSERT_GT(workTypes.Count(), 0);
    for (qsizetype i = 0; i < workTypes.Count(); ++i) {
        const int workType = int(workTypes[i].Find("ID")->AsInt64());
        const QString types = workTypes[i].Find("DEVICE_TYPES")->AsString();
        for (const QString &text : types.split(u',', Qt::SkipEmptyParts)) {
            const int type = text.trimmed().toInt();
            offered.insert(type);
            EXPECT_TRUE(serves.contains(workType) && serves.at(workType).contains(type))
                << "work type " << workType << " offers device type " << type;
        }
    }
    const Json::Value deviceTypes = Admin().Rows(QStringLiteral("SELECT DISTINCT PARENT_ID FROM HB_DEVICES"));
    for (qsizetype i = 0; i < deviceTypes.Count(); ++i)
        EXPECT_TRUE(offered.contains(int(deviceTypes[i].Find("PARENT_ID")->AsInt64())))
            << "device type " << deviceTypes[i].Find("PARENT_ID")->AsInt64() << " is offered by no work type";
    // The component types name work types that exist (0: none).
    const Json::Value componentTypes = Admin().Rows(QStringLiteral("SELECT ID, WORK_TYPES FROM HB_ST_COMPONENT_TYPES ORDER BY ID"));
    for (qsizetype i = 0; i < componentTypes.Count(); ++i) {
        for (const QString &text : componentTypes[i].Find("WORK_TYPES")->AsString().split(u',', Qt::SkipEmptyParts)) {
            const int workType = text.trimmed().toInt();
            EXPECT_TRUE(workType == 0 || serves.contains(workType))
                << "component type " << componentTypes[i].Find("ID")->AsInt64() << " names work type " << workType;
        }
    }
}

// The roll laminator on SRA3 for 60 sheets, one side or both: the price row of 50 sheets and up,
// the column of the scheme's number of sides.
struct TLaminatingCase {
    const char *Name;
    const char *Element;
    double Retail;
};

TEST(DemoShopPrices, TheRollLaminatorChargesSixtySheetsOfSra3)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TLaminatingCase cases[] = {{"OneSide", "colors_7", 665.40}, {"BothSides", "colors_8", 1140.60}};
    for (const TLaminatingCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const int sides = ColourCount(SchemeName(ButtonId({c.Element, ""})));
        ASSERT_TRUE(sides == 1 || sides == 2) << sides;
        const Json::Value rows = Admin().Rows(QStringLiteral(
            "SELECT FIRST 1 p.RET_PRICE_%1 AS PRICE FROM HB_PRICE_13_LAMIN p JOIN HB_DEVICES d ON d.ID = p.DEVICE_PAR_ID "
            "JOIN HB_FORMATS f ON f.ID = p.FORMAT_PAR_ID WHERE d.NAME = 'Ламинатор рулонный 330' AND f.NAME STARTING WITH 'SRA3' "
            "AND p.LISTING <= 60 AND p.DELETED = FALSE ORDER BY p.LISTING DESC").arg(sides));
        ASSERT_EQ(rows.Count(), 1);
        EXPECT_DOUBLE_EQ(std::round(rows[0].Find("PRICE")->AsDouble() * 60 * 100) / 100, c.Retail);
    }
}

// A material whose name gives its grammage ("130 г/м2") carries it in its card; no sheet or roll
// material is left without one.
TEST(DemoMaterials, CarryTheGrammageTheirNamesGive)
{
    ASSERT_TRUE(Admin().IsOpen());
    const Json::Value rows = Admin().Rows(QStringLiteral("SELECT NAME, DENSITY, WIDTH FROM HB_STORAGE WHERE DELETED = FALSE"));
    ASSERT_GT(rows.Count(), 0);
    const QRegularExpression grammage(QStringLiteral("(\\d+) г/м2"));
    int named = 0;
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        const QString name = rows[i].Find("NAME")->AsString();
        SCOPED_TRACE(name.toStdString());
        const qint64 density = rows[i].Find("DENSITY")->AsInt64();
        if (const QRegularExpressionMatch match = grammage.match(name); match.hasMatch()) {
            ++named;
            EXPECT_EQ(density, match.captured(1).toLongLong());
        } else if (rows[i].Find("WIDTH")->AsDouble() > 0) {
            EXPECT_GT(density, 0);
        }
    }
    EXPECT_GE(named, 4);
}

// The additional-work card breaks a work's sum down by the terms of its algorithm's short name,
// blank apart: a name of other words shows the word and the sum, no count and no price.
TEST(DemoWorks, EveryAlgorithmsShortNameIsAFormulaOfTheCardsTerms)
{
    ASSERT_TRUE(Admin().IsOpen());
    static const QStringList kTerms = {QStringLiteral("ФС"), QStringLiteral("ПЛМ"), QStringLiteral("ЛМ"), QStringLiteral("Л"),
                                       QStringLiteral("ПК"), QStringLiteral("К1"),  QStringLiteral("ПЕЧ"), QStringLiteral("МАТ"),
                                       QStringLiteral("ПРМ"), QStringLiteral("ШМ"), QStringLiteral("ВМ"), QStringLiteral("РЛ"),
                                       QStringLiteral("СК"), QStringLiteral("КПФ"), QStringLiteral("Ц"),  QStringLiteral("Т"),
                                       QStringLiteral("х"),  QStringLiteral("/"),  QStringLiteral("("),  QStringLiteral(")"),
                                       QStringLiteral("+")};
    const Json::Value rows = Admin().Rows(QStringLiteral(
        "SELECT a.ID, a.NAME_SHORT FROM HB_ST_ALGORITHMS a WHERE EXISTS (SELECT 1 FROM HB_ADDWORKS w WHERE w.ALG_ID = a.ID)"));
    ASSERT_GT(rows.Count(), 0);
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        const QString name = rows[i].Find("NAME_SHORT")->AsString();
        SCOPED_TRACE(name.toStdString());
        const QStringList terms = name.split(u' ');
        for (const QString &term : terms)
            EXPECT_TRUE(kTerms.contains(term)) << term.toStdString();
        // A fixed sum has no factors; any other formula names the price it multiplies.
        if (terms.contains(QStringLiteral("ФС")))
            EXPECT_EQ(terms.size(), 1);
        else
            EXPECT_TRUE(terms.contains(QStringLiteral("Ц")) || terms.contains(QStringLiteral("ПЕЧ")) ||
                        terms.contains(QStringLiteral("МАТ")));
    }
}

// A material one component of a template charges is not charged again by another: the stickers'
// cut lists the film the print pays for.
TEST(DemoTemplates, NoMaterialIsChargedTwiceInOneProduct)
{
    ASSERT_TRUE(Admin().IsOpen());
    for (const char *table : {"HB_PRODUCTION_COMP", "WO_PRODUCTION_COMP"}) {
        SCOPED_TRACE(table);
        const Json::Value twice = Admin().Rows(
            QStringLiteral("SELECT PARENT_ID, MATERIAL_ID FROM %1 WHERE MATERIAL_ID > 0 AND MATERIAL_CONTRA_FL = FALSE "
                           "AND DELETED = FALSE GROUP BY PARENT_ID, MATERIAL_ID HAVING COUNT(*) > 1")
                .arg(QLatin1String(table)));
        EXPECT_EQ(twice.Count(), 0) << Json::Write(twice).toStdString();
    }
    const Json::Value cut = Admin().Rows(QStringLiteral(
        "SELECT c.MATERIAL_ID FROM HB_PRODUCTION_COMP c JOIN HB_PRODUCTION p ON p.ID = c.PARENT_ID "
        "WHERE p.NAME = 'Наклейки с контурной резкой' AND c.COMP_TYPE_ID = 7 AND c.MATERIAL_CONTRA_FL = TRUE"));
    ASSERT_EQ(cut.Count(), 1) << "the cut takes the print's film";
    EXPECT_GT(cut[0].Find("MATERIAL_ID")->AsDouble(), 0) << "and lists it";
}

// The shop's books add up: each order's total is its items and delivery, what was paid is its
// payments, what is left is the rest; done orders are paid in full, none is paid beyond its
// total, and a bill is what its positions add up to.
TEST(DemoOrders, TotalsPaymentsAndBalancesAgree)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString items = QStringLiteral(
        "(SELECT COALESCE(SUM(p.RET_TOTAL_COST), 0) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID) + COALESCE(o.DELIVERY_COST, 0)");
    const QString paid = QStringLiteral("(SELECT COALESCE(SUM(p.PAYMENT_SUM), 0) FROM WO_PAYMENTS p WHERE p.PARENT_ID = o.ID)");
    const struct {
        const char *Rule;
        QString Breaks;
    } rules[] = {
        {"the total is the items and delivery",
         QStringLiteral("ABS(o.RETAIL_SUM - IIF(o.PAYMENT_TYPE_ID IN (0, 1, 3), TRUNC(%1), %1)) > 0.005").arg(items)},
        {"the paid sum is the payments", QStringLiteral("ABS(o.PAYMENT_SUM - %1) > 0.005").arg(paid)},
        {"the balance is the rest", QStringLiteral("ABS(o.BALANCE_SUM - (o.RETAIL_SUM - o.PAYMENT_SUM)) > 0.005")},
        {"a done order is paid in full", QStringLiteral("o.STATUS_ID >= 8 AND ABS(o.BALANCE_SUM) > 0.005")},
        {"nothing is paid beyond the total", QStringLiteral("o.PAYMENT_SUM > o.RETAIL_SUM + 0.005")},
        {"the income is the total less the shop's cost", QStringLiteral("ABS(o.INCOME_SUM - (o.RETAIL_SUM - o.FIRST_SUM)) > 0.005")},
    };
    EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS o WHERE o.PAYMENT_SUM > 0 AND o.BALANCE_SUM > 0")), 0)
        << "some orders are part-paid";
    for (const auto &rule : rules) {
        const Json::Value broken = Admin().Rows(
            QStringLiteral("SELECT FIRST 5 o.ID, o.STATUS_ID, o.PAYMENT_TYPE_ID, o.RETAIL_SUM, o.PAYMENT_SUM, o.BALANCE_SUM "
                           "FROM WO_ORDERS o WHERE %1 ORDER BY o.ID").arg(rule.Breaks));
        EXPECT_EQ(broken.Count(), 0) << rule.Rule << ": " << Json::Write(broken).toStdString();
    }
    const Json::Value bills = Admin().Rows(QStringLiteral(
        "SELECT FIRST 5 b.ID, b.RETAIL_SUM FROM BK_DOCS_1_SCH b WHERE ABS(b.RETAIL_SUM - "
        "(SELECT COALESCE(SUM(i.TOTAL_COST), 0) FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID)) > 0.005"));
    EXPECT_EQ(bills.Count(), 0) << "a bill is its positions: " << Json::Write(bills).toStdString();
}

// The shop's documents are made as the program makes them: a bill asks what its order asks, its
// lines at the price their sums give, with the VAT of the company that issues it, to the kopeck of
// its lines; a closing document asks what its bill asks.
TEST(DemoDocuments, BillsAskTheirOrdersSumWithTheirCompanysVat)
{
    ASSERT_TRUE(Admin().IsOpen());
    const struct {
        const char *Rule;
        QString Breaks;
    } rules[] = {
        {"a bill asks its order's sum",
         QStringLiteral("SELECT FIRST 5 b.ID, b.RETAIL_SUM, o.RETAIL_SUM FROM BK_DOCS_1_SCH b JOIN WO_ORDERS o ON o.ID = b.ORDER_ID "
                        "WHERE ABS(b.RETAIL_SUM - o.RETAIL_SUM) > 0.005")},
        {"a bill is its order's company's",
         QStringLiteral("SELECT FIRST 5 b.ID, b.OUR_COMPANY_ID FROM BK_DOCS_1_SCH b JOIN WO_ORDERS o ON o.ID = b.ORDER_ID "
                        "WHERE b.OUR_COMPANY_ID <> o.OUR_COMPANY_ID")},
        {"a line's price times its quantity is its sum",
         QStringLiteral("SELECT FIRST 5 i.ID, i.QUANTITY, i.ITEM_PRICE, i.TOTAL_COST FROM BK_DOCS_1_SCH_ITEMS i "
                        "WHERE i.QUANTITY > 0 AND ABS(i.ITEM_PRICE * i.QUANTITY - i.TOTAL_COST) > 0.005")},
        {"a document carries its company's VAT",
         QStringLiteral("SELECT FIRST 5 d.ID, d.VAT_VALUE_ID FROM BK_DOCS_1_SCH d JOIN HB_OUR_COMPANIES c ON c.ID = d.OUR_COMPANY_ID "
                        "WHERE d.VAT_VALUE_ID <> c.VAT_VALUE")},
        {"a bill's VAT is its lines'",
         QStringLiteral("SELECT FIRST 5 d.ID, d.VAT_SUM FROM BK_DOCS_1_SCH d WHERE ABS(d.VAT_SUM - "
                        "(SELECT COALESCE(SUM(i.VAT_COST), 0) FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = d.ID)) > 0.005")},
    };
    for (const auto &rule : rules) {
        const Json::Value broken = Admin().Rows(rule.Breaks);
        EXPECT_EQ(broken.Count(), 0) << rule.Rule << ": " << Json::Write(broken).toStdString();
    }
    for (const char *kind : {"BK_DOCS_2_ACT", "BK_DOCS_3_NAK", "BK_DOCS_4_FAC"}) {
        const Json::Value broken = Admin().Rows(
            QStringLiteral("SELECT FIRST 5 d.ID, d.RETAIL_SUM, d.VAT_SUM, b.RETAIL_SUM, b.VAT_SUM FROM %1 d "
                           "JOIN BK_DOCS_1_SCH b ON b.ID = d.PARENT_ID WHERE ABS(d.RETAIL_SUM - b.RETAIL_SUM) > 0.005 "
                           "OR ABS(d.VAT_SUM - b.VAT_SUM) > 0.005 OR d.VAT_VALUE_ID <> b.VAT_VALUE_ID").arg(QLatin1String(kind)));
        EXPECT_EQ(broken.Count(), 0) << kind << " asks what its bill asks: " << Json::Write(broken).toStdString();
        EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(kind))), 0) << kind;
    }
    EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM BK_DOCS_1_SCH WHERE OUR_COMPANY_ID = 2")), 0)
        << "the entrepreneur's company bills too";
    EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM BK_DOCS_1_SCH WHERE STATUS_ID = 3")), 0) << "some bills are paid";
    const Json::Value unpaid = Admin().Rows(QStringLiteral(
        "SELECT FIRST 5 b.ID, b.STATUS_ID FROM BK_DOCS_1_SCH b JOIN WO_ORDERS o ON o.ID = b.ORDER_ID "
        "WHERE b.STATUS_ID IN (1, 2) AND o.RETAIL_SUM > 0 AND o.PAYMENT_SUM >= o.RETAIL_SUM - 0.005"));
    EXPECT_EQ(unpaid.Count(), 0) << "a bill of an order paid in full is paid: " << Json::Write(unpaid).toStdString();
}

// The requisites of the shop's customers and companies carry their control digits, as a tax
// service checks them: an INN, an OGRN, a settlement account with its bank's BIC.
TEST(DemoCustomers, RequisitesCarryTheirControlDigits)
{
    ASSERT_TRUE(Admin().IsOpen());
    for (const char *table : {"HB_CUSTOMERS", "HB_OUR_COMPANIES"}) {
        const Json::Value rows = Admin().Rows(
            QStringLiteral("SELECT ID, TIN_INN, OGRN, CURR_ACCOUNT, CORR_ACCOUNT, BIC_BIK FROM %1 WHERE ID > 0").arg(QLatin1String(table)));
        ASSERT_GT(rows.Count(), 0) << table;
        for (qsizetype i = 0; i < rows.Count(); ++i) {
            const Json::Value &row = rows[i];
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(table)).arg(row[0].AsInt64()).toStdString());
            EXPECT_TRUE(Rtl::Requisites::InnControlMatches(row[1].AsString())) << row[1].AsString().toStdString();
            EXPECT_TRUE(Rtl::Requisites::OgrnControlMatches(row[2].AsString())) << row[2].AsString().toStdString();
            EXPECT_TRUE(Rtl::Requisites::AccountKeyMatches(row[3].AsString(), row[5].AsString())) << row[3].AsString().toStdString();
            EXPECT_TRUE(Rtl::Requisites::CorrAccountKeyMatches(row[4].AsString(), row[5].AsString())) << row[4].AsString().toStdString();
        }
    }
}

TEST(DemoVersion, TheFirmIsAtTheSystemsRelease)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TFirmSession system(std::nullopt, DemoPort(), QStringLiteral("COMM"));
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
