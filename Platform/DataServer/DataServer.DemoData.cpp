// The demo print shop's generator: handbooks, staff, devices, materials, price lists, additional
// works, templates, customers, orders and documents, the same rows for the same seed.

#include "Platform/DataServer/DataServer.DemoData_p.h"
#include "Platform/DataServer/DataServer.DemoPrices_p.h"

#include "Platform/DataServer/DataServer.Accounts.h"

#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Requisites.h"

#include <QStringList>

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace DataServer::Provisioning::Demo {

namespace {

// Fills a new demo firm's database with a reproducible print shop in one transaction. FillDemoFirm
// opens the transaction and runs a generator whose steps write through prepared inserts: first the
// fixed handbooks from constant tables, then randomly drawn customers, orders and documents. Steps
// hand results on through member lists: staff by kind of work, the contacts of each customer, the
// orders to bill. They must therefore run in the given order. One random stream feeds all draws,
// so an added, dropped or moved draw changes the rows that come after it.
constexpr int kLockTimeoutSeconds = 60;

// The same demo shop from a seed on every machine and library.
class TRandom {
public:
    // The seed alone decides the sequence of numbers. A caller's 32-bit seed is widened, so equal
    // seeds give equal sequences.
    explicit TRandom(quint64 seed) : FGenerator(seed) {}

    // Advances the generator by one step. The other methods all come down to this call, and each
    // of them uses up exactly one number.
    quint64 Next() { return FGenerator.Next(); }

    // low to high, both included.
    int Int(int low, int high) { return low + static_cast<int>(Next() % static_cast<quint64>(high - low + 1)); }
    // Draws from 1 to 100, so Chance(15) is true for 1 to 15, Chance(0) never and Chance(100)
    // always. The number is used up whatever the answer, which keeps later draws in step.
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    // The list must not be empty: Int would then divide by a range of 0. The index depends on the
    // list's length, so adding one entry to a list changes what the same seed picks from it, not
    // only at its end.
    template <typename T>
    const T &Pick(const std::vector<T> &items) { return items[static_cast<size_t>(Int(0, static_cast<int>(items.size()) - 1))]; }

private:
    // SplitMix64 is plain 64-bit integer arithmetic. The standard library's distributions may
    // differ between implementations, while this one and the modulo in Int give the same values
    // everywhere.
    Rtl::TSplitMix64 FGenerator;
};

// The text form in which timestamps are bound to statement parameters. An explicit format keeps it
// independent of the machine's locale; milliseconds are dropped.
QString Stamp(const QDateTime &value)
{
    return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The same for columns that take a day without a time.
QString Day(const QDate &value)
{
    return value.toString(QStringLiteral("yyyy-MM-dd"));
}

// Rounds to hundredths, halves away from zero: 9 * 0.88 * 1.8 = 14.256 becomes 14.26. Sums built
// from several amounts are passed through it again, since adding doubles can leave a tiny
// remainder.
double Money(double value)
{
    return std::round(value * 100.0) / 100.0;
}

// Inserts rows into one table through one prepared statement.
class TInserter {
public:
    // Builds the text once, for example INSERT INTO HB_TAGS (ID, NAME) VALUES (?, ?) for two
    // columns. The table and column names become part of the SQL, so they have to come from the
    // code; the values are bound as parameters, so a surname with an apostrophe needs no escaping.
    TInserter(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const QString &table, const QStringList &columns)
        : FColumns(columns.size()),
          FStatement(attachment, transaction,
                     QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(table, columns.join(QStringLiteral(", ")),
                              QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", "))))
    {
    }

    // Values are matched to columns by position alone: a value out of place goes into the wrong
    // column without a complaint here. The elements of a braced list are evaluated from left to
    // right, so random draws written inside a call happen in column order, and reordering them
    // changes the generated shop.
    void Add(std::initializer_list<Json::Value> values)
    {
        // Checks only the count, and only in builds with assertions on. When a column is added to
        // a list, each Add on that table needs its value too.
        Q_ASSERT(static_cast<qsizetype>(values.size()) == FColumns);
        Json::Value params = Json::Value::Array();
        for (const Json::Value &value : values)
            params.Add(value);
        // Runs the one prepared statement again with new parameters, so the SQL is not prepared
        // anew for each row.
        FStatement.Run(&params, {});
    }

private:
    // The number of columns the statement was built for, kept for the check in Add.
    qsizetype FColumns;
    Fb::TStatement FStatement;
};

// A device of the shop. Id is what templates and material bindings refer to; Type chooses the
// price table in Prices(). The two differ: device 6 has type 7.
struct TDevice {
    int Id;
    int Type;
    QString Name;
    // Values 2 and 3 mark a device fed from a roll, which in Devices() gets only its own format.
    int Units;
    int CalcMethod;
    // An id from kFormats. It goes into the print areas, into many of the price rows and into the
    // components that use the device.
    int Format;
};

// A material of the storage handbook. Its Id is what TComponentPlan::Material and the device
// bindings in Materials() refer to.
struct TMaterial {
    int Id;
    // The top-level folder, 1 to 4. Materials() moves the row to the subfolder beneath it by
    // adding 4.
    int Folder;
    QString Name;
    // An id from kFormats, or 0 for goods such as mugs, which Materials() stores with format 65.
    int Format;
    double Width;
    double Height;
    int Units;
    // Cost per unit. It must not be 0, because Materials() divides the retail price by it to get
    // the margin.
    double FirstPrice;
    double RetPrice;
    // Grammage, g/m2; 0 for goods that have none.
    int Density;
};

// An additional work. Its Id must equal its position in kWorks plus one, since works are looked up
// by index and not searched for.
struct TWork {
    int Id;
    int Folder;
    QString Name;
    QString Unit;
    // Decides how AddWorks() prices the work: 1 has a fixed cost, 5 a percentage, 22 is marked as
    // an account operation; the first two and 22 get one price row, the others three.
    int Algorithm;
    // The first cost before any quantity break; for algorithm 1 it is also written as the fixed
    // cost. It is 0 for the percentage work.
    double Base;
};

// One component of a template, copied into the template tables by Templates() and into each order
// item by Orders(). In Device, Material and Color, -1 stands for none.
struct TComponentPlan {
    QString Name;
    // The component type (90-demo.sql): 1 a cover, 2 a block, 4 a print of its own, 5 goods...
    int Type;
    // Stored with the component as it is; nothing here branches on it.
    int WorkType;
    int Device;
    int Material;
    int Color;
    // A width of 0 means that nothing is laid out on a sheet: Orders() then writes a listing of 0.
    double Width;
    double Height;
    double Margins;
    // Ids of kWorks. Their order matters: Orders() takes the calculated work prices one after
    // another, those of PrePress before those of PostPress.
    std::vector<int> PrePress;
    std::vector<int> PostPress;
    // Multi-page work: the imposition and the pages of the block.
    int Imposition = 0;
    // The fields from Imposition on have defaults, so a row of kTemplates may stop after
    // PostPress. A row that sets MaterialContra has to spell out both zeros before it.
    int Pages = 0;
    // The material is another component's: it is listed here and charged there.
    bool MaterialContra = false;
};

// A product template. Orders() multiplies Quantity by 1 to 10 to get an item's run and looks up
// the prices by Id and that multiple.
struct TTemplate {
    int Id;
    int Folder;
    QString Name;
    // Also chooses the template's tag in Templates(): 1 and 2 give tag 1, 3 gives tag 2, higher
    // values give tag 3.
    int Icon;
    int Layout;
    int Quantity;
    // Written only for design components (type 13), as their contra cost. The prices of order
    // items come from the table of calculated prices instead.
    double UnitPrice;
    std::vector<TComponentPlan> Components;
};

// The shop's fixed handbooks, the same at every scale.
const std::vector<TDevice> kDevices = {
    {1, 1, QStringLiteral("Konica Minolta AccurioPress C4070"), 1, 1, 65},
    {2, 2, QStringLiteral("Kyocera TASKalfa 8003i"), 1, 1, 65},
    {3, 3, QStringLiteral("Mimaki JV300-160"), 3, 1, 70},
    {4, 4, QStringLiteral("Шелкотрафаретный станок"), 1, 1, 62},
    {5, 5, QStringLiteral("Тампопечатная машина ТМ-150"), 1, 1, 72},
    {6, 7, QStringLiteral("Riso ComColor FT5430"), 1, 1, 62},
    {7, 8, QStringLiteral("УФ-принтер листовой A3"), 1, 1, 72},
    {8, 9, QStringLiteral("УФ-принтер рулонный 1600"), 3, 1, 70},
    {9, 10, QStringLiteral("Сублимационный принтер A3"), 1, 1, 62},
    {10, 11, QStringLiteral("Сублимационный принтер рулонный"), 3, 1, 71},
    {11, 12, QStringLiteral("Лазерный гравер 600x400"), 4, 1, 72},
    {12, 16, QStringLiteral("Режущий плоттер Graphtec"), 2, 6, 70},
    {13, 17, QStringLiteral("Фрезерный станок"), 3, 7, 72},
    {14, 18, QStringLiteral("Тигельный пресс"), 1, 1, 65},
    {15, 19, QStringLiteral("Термопресс 40x50"), 1, 1, 62},
    {16, 20, QStringLiteral("Ламинатор рулонный 330"), 2, 1, 65},
    {17, 21, QStringLiteral("Пресс для тиснения"), 5, 1, 62},
};

// Used for two separate handbooks: the print formats in kFormats and the product layouts in
// kLayouts. Their ids are independent, and sizes are in millimetres.
struct TFormat {
    int Id;
    QString Name;
    double Width;
    double Height;
};

// Devices refer to these ids. A height of 10000 or more makes Devices() treat the format as a
// roll, so the two roll formats carry 50000 as their length.
const std::vector<TFormat> kFormats = {
    {61, QStringLiteral("A4 (210x297)"), 210, 297},
    {62, QStringLiteral("A3 (297x420)"), 297, 420},
    {63, QStringLiteral("A3+ (330x488)"), 330, 488},
    {65, QStringLiteral("SRA3 (320x450)"), 320, 450},
    {70, QStringLiteral("Рулон 1600 мм"), 1600, 50000},
    {71, QStringLiteral("Рулон 1100 мм"), 1100, 50000},
    {72, QStringLiteral("Лист 600x400"), 600, 400},
};

// The finished sizes, referred to by TTemplate::Layout and not by devices. Id 5 here and id 61 in
// kFormats are both A4, but they are rows of different tables.
const std::vector<TFormat> kLayouts = {
    {1, QStringLiteral("Визитка 90x50"), 90, 50},
    {2, QStringLiteral("Евро 210x99"), 210, 99},
    {3, QStringLiteral("A6 (105x148)"), 105, 148},
    {4, QStringLiteral("A5 (148x210)"), 148, 210},
    {5, QStringLiteral("A4 (210x297)"), 210, 297},
    {6, QStringLiteral("A3 (297x420)"), 297, 420},
    {7, QStringLiteral("Баннер 1000x2000"), 1000, 2000},
    {8, QStringLiteral("Наклейка 50x50"), 50, 50},
    {9, QStringLiteral("Кружка 200x90"), 200, 90},
};

// Columns follow TMaterial: id, folder, name, format, width, height, units, first price, retail
// price, grammage. The first row costs 6.5 and sells at 13, which Materials() turns into a margin
// of 100 %.
const std::vector<TMaterial> kMaterials = {
    {1, 1, QStringLiteral("Бумага мелованная 130 г/м2, SRA3"), 65, 320, 450, 1, 6.5, 13, 130},
    {2, 1, QStringLiteral("Бумага мелованная 300 г/м2, SRA3"), 65, 320, 450, 1, 14, 28, 300},
    {3, 1, QStringLiteral("Картон дизайнерский 290 г/м2, A3+"), 63, 330, 488, 1, 45, 90, 290},
    {4, 2, QStringLiteral("Баннер литой 440 г/м2"), 70, 1600, 50000, 3, 150, 380, 440},
    {5, 2, QStringLiteral("Пленка самоклеящаяся белая"), 71, 1070, 50000, 3, 180, 420, 160},
    {6, 2, QStringLiteral("Пленка для ламинации 32 мкм"), 65, 330, 100000, 2, 12, 30, 42},
    {7, 3, QStringLiteral("Кружка белая 330 мл"), 0, 0, 0, 5, 95, 250, 0},
    {8, 3, QStringLiteral("Футболка хлопковая белая"), 0, 0, 0, 5, 310, 650, 160},
    {9, 4, QStringLiteral("Акрил прозрачный 3 мм, 600x400"), 72, 600, 400, 4, 0.35, 0.9, 3570},
    {10, 4, QStringLiteral("Термотрансферная пленка"), 62, 297, 420, 1, 40, 95, 100},
};

// Keep the ids consecutive from 1: work 6 is read as element 5. Inserting a row in the middle
// would make the templates name other works.
const std::vector<TWork> kWorks = {
    {1, 1, QStringLiteral("Подготовка макета"), QStringLiteral("шт."), 1, 300},
    {2, 1, QStringLiteral("Проверка файла"), QStringLiteral("шт."), 22, 150},
    {3, 2, QStringLiteral("Резка на гильотине"), QStringLiteral("лист"), 2, 2},
    {4, 2, QStringLiteral("Ламинация листовая"), QStringLiteral("лист"), 2, 8},
    {5, 2, QStringLiteral("Установка люверсов"), QStringLiteral("шт."), 10, 15},
    {6, 2, QStringLiteral("Скругление углов"), QStringLiteral("шт."), 4, 0.5},
    {7, 2, QStringLiteral("Упаковка"), QStringLiteral("уп."), 3, 40},
    {8, 1, QStringLiteral("Срочность"), QStringLiteral("%"), 5, 0},
};

// Colour schemes of the fixed handbook (90-demo.sql), by the ids of the page markup's buttons:
// colors_3 "4+0", colors_4 "4+4", colors_8 "1+1", and CMYK on the face of a wide-format,
// UV or sublimation printer (wide_colors_000001).
constexpr int kColor40 = 3;
// Colour ids are written to COLOR_ID unchanged, so these constants have to match the rows of the
// handbook.
constexpr int kColor44 = 4;
constexpr int kColor11 = 8;
constexpr int kColorCmyk = 129;

// Read the first row as: folder 1, icon 1, layout 1, a run of 100, unit price 6, then one
// component of type 4 with work type 1 on device 1 with material 2, 90 by 50 with margins of 2,
// pre-press work 1 and post-press works 3 and 6. Components and works are paired with
// kDemoItemPrices by position, so reordering them here without that table misplaces the prices.
// Adding a template also changes which one each order draws.
const std::vector<TTemplate> kTemplates = {
    {1, 1, QStringLiteral("Визитки"), 1, 1, 100, 6,
     {{QStringLiteral("Печать"), 4, 1, 1, 2, kColor44, 90, 50, 2, {1}, {3, 6}}}},
    {2, 1, QStringLiteral("Листовки A5"), 2, 4, 500, 4,
     {{QStringLiteral("Печать"), 4, 1, 1, 1, kColor40, 148, 210, 2, {2}, {3}}}},
    {3, 1, QStringLiteral("Баннер"), 3, 7, 1, 900,
     {{QStringLiteral("Широкий формат"), 4, 3, 3, 4, kColorCmyk, 1000, 2000, 0, {}, {5}}}},
    {4, 1, QStringLiteral("Брошюра A5, 16 полос"), 4, 4, 50, 180,
     {{QStringLiteral("Блок"), 2, 2, 2, 1, kColor11, 148, 210, 2, {}, {}, 1, 16},
      {QStringLiteral("Обложка"), 1, 1, 1, 2, kColor44, 148, 210, 2, {}, {4}}}},
    {5, 1, QStringLiteral("Кружка с печатью"), 5, 9, 10, 450,
     {{QStringLiteral("Кружка"), 5, 0, -1, 7, -1, 0, 0, 0, {}, {}},
      {QStringLiteral("Сублимация"), 4, 1, 9, 10, kColorCmyk, 200, 90, 2, {}, {7}}}},
    {6, 1, QStringLiteral("Наклейки с контурной резкой"), 1, 8, 200, 12,
     {{QStringLiteral("Печать"), 4, 3, 8, 5, kColorCmyk, 50, 50, 2, {}, {}},
      {QStringLiteral("Резка"), 7, 7, 12, 5, -1, 50, 50, 2, {}, {}, 0, 0, true}}},
    {7, 2, QStringLiteral("Табличка из акрила"), 5, 5, 5, 700,
     {{QStringLiteral("Гравировка"), 11, 8, 11, 9, -1, 210, 297, 0, {}, {7}}}},
    {8, 2, QStringLiteral("Дизайн макета"), 1, 5, 1, 1500,
     {{QStringLiteral("Дизайн"), 13, 0, -1, -1, -1, 0, 0, 0, {}, {}}}},
};

// The calculated prices of the template at a multiple of its run; nullptr when the table has none.
const TDemoItemPrice *DemoItemPrice(int templateId, int multiple)
{
    // A plain scan that stops at the first match. The pointer leads into the constant table, so
    // the caller may keep it but does not own it.
    for (const TDemoItemPrice &price : kDemoItemPrices)
        if (price.Template == templateId && price.Multiple == multiple)
            return &price;
    // Not an error: Orders() then falls back on default-constructed totals, component prices and
    // work prices.
    return nullptr;
}

// Some names hold an apostrophe, quotation marks or a number sign, so the demo also shows such
// text passing through the program.
const std::vector<QString> kCompanyWords = {
    QStringLiteral("Альфа"), QStringLiteral("Вектор"), QStringLiteral("Гранит"), QStringLiteral("Меридиан"),
    QStringLiteral("Северный ветер"), QStringLiteral("Стройсервис"), QStringLiteral("Техноком"), QStringLiteral("Пекарня №1"),
    QStringLiteral("Цветочный дом"), QStringLiteral("Д'Артаньян"), QStringLiteral("Автомир"), QStringLiteral("Школа танцев"), QStringLiteral("Кофейня «Зерно»"),
    QStringLiteral("Медцентр «Здоровье»"), QStringLiteral("Агентство «Слово»"), QStringLiteral("Фитнес-клуб"), QStringLiteral("Мебельная фабрика"),
    QStringLiteral("Юридическая фирма"), QStringLiteral("Детский сад «Солнышко»"), QStringLiteral("Ресторан «Волга»"), QStringLiteral("Типография-партнер"),
};
// Drawn from only for customers who are not made as entrepreneurs; those get their form without a
// draw.
const std::vector<QString> kOrgForms = {QStringLiteral("ООО"), QStringLiteral("ИП"), QStringLiteral("АО")};
// Used for customers' directors, for entrepreneurs' own names and for contacts. Each use draws
// separately, so a contact's surname need not be the director's.
const std::vector<QString> kSurnames = {
    QStringLiteral("Иванов"), QStringLiteral("Петров"), QStringLiteral("Смирнов"), QStringLiteral("Кузнецов"),
    QStringLiteral("Попов"), QStringLiteral("Соколов"), QStringLiteral("Лебедев"), QStringLiteral("Козлов"),
    QStringLiteral("Новиков"), QStringLiteral("Морозов"), QStringLiteral("О'Нил"), QStringLiteral("Волков"),
};
// An entrepreneur's name uses only the first letter of the drawn entry, as an initial; directors
// and contacts get it whole.
const std::vector<QString> kFirstNames = {
    QStringLiteral("Анна"), QStringLiteral("Борис"), QStringLiteral("Вера"), QStringLiteral("Глеб"),
    QStringLiteral("Дарья"), QStringLiteral("Егор"), QStringLiteral("Жанна"), QStringLiteral("Илья"),
    QStringLiteral("Ксения"), QStringLiteral("Лев"), QStringLiteral("Мария"), QStringLiteral("Никита"),
};

// Makes a digit string of the asked length, one draw per digit. It stays text because its users
// need an exact length: account and registration numbers are joined from such parts.
QString Digits(TRandom &random, int count)
{
    QString text;
    // The first digit is drawn from 1 to 9 and the others from 0 to 9, so the result never starts
    // with a zero.
    for (int i = 0; i < count; ++i)
        text += QChar(u'0' + random.Int(i == 0 ? 1 : 0, 9));
    return text;
}

// A mobile number of the form +7 (9xx) xxx-xx-xx. It uses nine draws, and no group after the code
// begins with 0, as each comes from its own Digits call.
QString Phone(TRandom &random)
{
    return QStringLiteral("+7 (9%1) %2-%3-%4").arg(Digits(random, 2), Digits(random, 3), Digits(random, 2), Digits(random, 2));
}

// The generator: each step fills some tables and keeps what later steps refer to.
class TGenerator {
public:
    // Keeps the attachment and transaction as plain pointers, so both must outlive the generator.
    // The base date becomes its midnight, the latest moment that order changes, payments and
    // messages are given.
    TGenerator(Fb::IAttachment *attachment, Fb::ITransaction *transaction, quint32 seed, int scale, const QString &salt,
               const QDate &baseDate)
        : FAttachment(attachment), FTransaction(transaction), FRandom(seed), FScale(scale), FSalt(salt),
          FBase(baseDate.startOfDay())
    {
    }

    // The order is a dependency chain. Staff() fills the lists that Devices(), AddWorks() and
    // Orders() take people from; Customers() fills the contacts Orders() needs; Orders() leaves
    // the billed orders to Documents(). Only Customers(), Orders() and Documents() draw random
    // numbers. Rows are numbered by counters in the code, starting at 1 or another fixed id, so
    // the tables must not already hold those ids.
    void Run()
    {
        Handbooks();
        Staff();
        Devices();
        Materials();
        Prices();
        AddWorks();
        Templates();
        Customers();
        Orders();
        TaxItemsAsTheirCompany();
        Documents();
    }

private:
    // Lets the column list be written as it would be in SQL: it is cut at commas and all spaces
    // are removed, so "ID, NAME" gives ID and NAME. The inserter is constructed directly in the
    // caller's variable, without a move.
    TInserter Table(const QString &table, const QString &columns)
    {
        return TInserter(FAttachment, FTransaction, table, columns.split(u',', Qt::SkipEmptyParts).replaceInStrings(QStringLiteral(" "), QString()));
    }

    // A working hour of one of the days before the base date.
    QDateTime PastMoment(int maxDaysBack)
    {
        // Gives a time from 9:00 to 19:00, from 1 to maxDaysBack days back. Draws of 10 and 36000
        // mean 10:00 ten days before the base date. Even the latest result, 19:00 of the day
        // before, lies before FBase.
        return FBase.addDays(-FRandom.Int(1, maxDaysBack)).addSecs(FRandom.Int(9 * 3600, 19 * 3600));
    }

    // The creation time of handbook rows, 400 days back. Customers go back at most 365 days and
    // orders at most 360, so nothing is older than the handbooks it uses.
    QString Added() { return Stamp(FBase.addDays(-400)); }

    // Writes the rows that do not depend on seed or scale. Their ids are fixed because later steps
    // use them as plain numbers.
    void Handbooks()
    {
        TInserter companies = Table(QStringLiteral("HB_OUR_COMPANIES"), QStringLiteral(
            "ID, NAME, ORG_TYPE_ID, TIN_INN, TRRC_KPP, OGRN, REGISTR_DATE, VAT_VALUE, BIC_BIK, BANK, CORR_ACCOUNT, CURR_ACCOUNT, "
            "ORG_PHONE, ORG_EMAIL, DIRECTOR_FUNC_ID, DIRECTOR, ACCOUNTANT, ADDRESS_JUR, ADDRESS_REAL, REQUISITES, "
            "PREFIX_INVOICE, PREFIX_ACT, PREFIX_WAYBILL, PREFIX_TAX_INVOICE, OKPO, ADDR_CITY, ADDR_STREET, ADDR_HOUSE, ADDED, "
            "ADDR_REGION_CODE, ADDR_REGION_NAME, ADDR_REGION_INDEX, EDO_IDENTIFIC"));
        // The only company with VAT_VALUE 7, the value TaxItemsAsTheirCompany() looks for.
        // Orders() gives this company about 80 % of the orders.
        companies.Add({1, "ООО «Демо-типография»", 0, "7701234560", "770101001", "1027700000008", "2015-04-01", 7,
                       "044525225", "ПАО Сбербанк", "30101810400000000225", "40702810200000000001", "+7 (495) 100-20-30",
                       "info@demo-print.example", 0, "Кузнецов Андрей Петрович", "Морозова Елена Викторовна",
                       "г. Москва, ул. Печатная, д. 1", "г. Москва, ул. Печатная, д. 1",
                       "ООО «Демо-типография», ИНН 7701234560, г. Москва, ул. Печатная, д. 1", "СЧ-", "А-",
                       "Н-", "СФ-", "12345678", "Москва", "ул. Печатная", "1", Added(), "77", "г. Москва", "101000",
                       "2BM-7701234560-770101001-201504010000000000001"});
        // An entrepreneur, hence the 12-digit INN, the 15-digit registration number and no KPP.
        // With VAT_VALUE 0 its orders' items end up with tax type 6.
        companies.Add({2, "ИП Соколова Мария Игоревна", 1, "772345678901", nullptr, "318774600000004", "2018-09-12", 0,
                       "044525974", "АО «Тинькофф Банк»", "30101810145250000974", "40802810700000000002",
                       "+7 (495) 100-20-31", "sokolova@demo-print.example", 2, "Соколова Мария Игоревна", nullptr,
                       "г. Москва, ул. Садовая, д. 5, кв. 12", "г. Москва, ул. Печатная, д. 1",
                       "ИП Соколова М. И., ИНН 772345678901", "ИП-", "ИПА-",
                       "ИПН-", "ИПСФ-", "2012345678", "Москва", "ул. Садовая", "5", Added(), "77", "г. Москва", "101000",
                       "2BM-772345678901-201809120000000000002"});

        // The staff list refers to these two ids, and Orders() draws STORAGE_ID from 1 to 2.
        TInserter warehouses = Table(QStringLiteral("HB_WAREHOUSES"), QStringLiteral("ID, NAME, ADDRESS, ADDED"));
        warehouses.Add({1, "Офис на Печатной", "г. Москва, ул. Печатная, д. 1", Added()});
        warehouses.Add({2, "Производство", "г. Москва, ул. Заводская, д. 7", Added()});

        // Orders() draws the delivery type from 1 to 3 and treats two ids specially: 1 leaves the
        // delivery address null and 2 adds 300 to the order. A new row here is not used by orders
        // until that range grows.
        TInserter delivery = Table(QStringLiteral("HB_DELIVERY"), QStringLiteral("ID, NAME, ADDED"));
        delivery.Add({1, "Самовывоз", Added()});
        delivery.Add({2, "Курьер по городу", Added()});
        delivery.Add({3, "Транспортная компания", Added()});

        // TABLE_ID 3 is also what Templates() writes when it binds a template to one of these
        // tags.
        TInserter tags = Table(QStringLiteral("HB_TAGS"), QStringLiteral("ID, NAME, TABLE_ID, ADDED"));
        tags.Add({1, "Полиграфия", 3, Added()});
        tags.Add({2, "Широкий формат", 3, Added()});
        tags.Add({3, "Сувениры", 3, Added()});

        // Customers() draws a rating from 0 to 3, so about a quarter of the customers refer to
        // none of these rows.
        TInserter discounts = Table(QStringLiteral("HB_DISCOUNTS"), QStringLiteral("ID, NAME, DISCOUNT, AUTO_LIMIT, ADDED"));
        discounts.Add({1, "Постоянный клиент", 5.0, 50000.0, Added()});
        discounts.Add({2, "Партнер", 10.0, 200000.0, Added()});
        discounts.Add({3, "VIP", 15.0, 500000.0, Added()});

        TInserter formats = Table(QStringLiteral("HB_FORMATS"), QStringLiteral("ID, NAME, WIDTH, HEIGHT, ADDED"));
        for (const TFormat &format : kFormats)
            formats.Add({format.Id, format.Name, format.Width, format.Height, Added()});
        TInserter layouts = Table(QStringLiteral("HB_LAYOUTS"), QStringLiteral("ID, NAME, WIDTH, HEIGHT, ADDED"));
        for (const TFormat &layout : kLayouts)
            layouts.Add({layout.Id, layout.Name, layout.Width, layout.Height, Added()});

        TInserter mail = Table(QStringLiteral("HB_MAIL_HTML_TEMPL"), QStringLiteral("ID, HT_TEMPL_NAME, HT_TEMPL_SUBJECT, HT_TEMPL_BODY, ADDED"));
        // The placeholders are the mail form's: %order_num%, %bill_num%, %manager%, %user_sign%.
        mail.Add({1, "Стандартное письмо", "Заказ № %order_num%",
                  "<p>Здравствуйте!</p><p>Ваш заказ № %order_num% принят.</p><p>С уважением, %manager%</p><p>%user_sign%</p>",
                  Added()});
        // The bill is named by its order: %bill_num% is the bill's number without the prefix its
        // form prints.
        mail.Add({2, "Счет на оплату", "Счет на оплату заказа № %order_num%",
                  "<p>Здравствуйте!</p><p>Во вложении счет на оплату заказа № %order_num%.</p>"
                  "<p>С уважением, %manager%</p><p>%user_sign%</p>",
                  Added()});
        // The same placeholders as in the first letter; the text must keep them exactly as
        // written, percent signs included.
        mail.Add({3, "Заказ готов", "Заказ № %order_num% готов",
                  "<p>Здравствуйте!</p><p>Ваш заказ № %order_num% готов к выдаче.</p><p>С уважением, %manager%</p><p>%user_sign%</p>",
                  Added()});
    }

    void Staff()
    {
        // Role decides which of the generator's lists a person joins; Warehouse is an id from
        // HB_WAREHOUSES. Rows may be reworded freely, but the list must keep at least one person
        // with role 2 and one with a role from 3 to 5, because later steps pick from those lists
        // without checking.
        struct TStaff {
            const char *Name;
            int Role;
            const char *RoleName;
            int Sex;
            int Warehouse;
        };
        static const TStaff kStaff[] = {
            {"Орлова Ирина", 1, "Менеджер", 0, 1},      {"Зайцев Павел", 1, "Менеджер", 1, 1},
            {"Фролов Денис", 2, "Печатник", 1, 2},      {"Белова Ольга", 2, "Печатник", 0, 2},
            {"Гусев Артем", 3, "Дизайнер", 1, 1},       {"Титова Светлана", 4, "Оператор постпечати", 0, 2},
            {"Сидоров Максим", 5, "Сборщик", 1, 2},     {"Ершова Наталья", 6, "Бухгалтер", 0, 1},
            {"Кузнецов Андрей", 10, "Руководитель", 1, 1},
        };
        TInserter users = Table(QStringLiteral("HB_USERS"), QStringLiteral("ID, NAME, ROLE_ID, ROLE_USER, SEX, WAREHOUSE_PARENT_ID, SHOW_FIRST_PRICE_FL, ADDED"));
        TInserter passwords = Table(QStringLiteral("HB_USERS_PASS"), QStringLiteral("USER_ID, PASS_HASH"));
        // The people get ids 4 to 12. With this table the managers are 4 and 5, the printers 6 and
        // 7, and the finishers 8, 9 and 10. Roles 6 and 10 join no list and so are never given
        // work.
        int id = 4;
        for (const TStaff &person : kStaff) {
            // Only role 10 has the flag for seeing first prices set.
            users.Add({id, person.Name, person.Role, person.RoleName, person.Sex, person.Warehouse, person.Role == 10, Added()});
            passwords.Add({id, SaltedMd5(kStaffPassword.toString(), FSalt)});
            if (person.Role == 0 || person.Role == 1)
                FManagers.push_back(id);
            else if (person.Role == 2)
                FPrinters.push_back(id);
            else if (person.Role >= 3 && person.Role <= 5)
                FFinishers.push_back(id);
            ++id;
        }
        // User 2 gets no row here but takes orders like the managers above, so that id must
        // already stand for a user of the firm.
        FManagers.push_back(2);
    }

    void Devices()
    {
        // Each device is followed by its print areas: the formats it can take, less the edge it
        // cannot print on.
        TInserter devices = Table(QStringLiteral("HB_DEVICES"), QStringLiteral("ID, PARENT_ID, NAME, UNITS_ID, MIN_LISTING, CALC_METHOD_ID, PRICE_BASE_ID, PRINTMAN_ID, ADDED"));
        TInserter areas = Table(QStringLiteral("HB_PRINTAREA"), QStringLiteral("ID, DEVICE_PAR_ID, FORMAT_PAR_ID, WIDTH, HEIGHT, ADDED"));
        int areaId = 1;
        for (const TDevice &device : kDevices) {
            // Types 1 and 2 get a minimum listing of 10. The devices are shared between the
            // printers by id: with two of them, odd ids go to the second and even ids to the
            // first.
            devices.Add({device.Id, device.Type, device.Name, device.Units, device.Type <= 2 ? 10.0 : 0.0, device.CalcMethod, 1,
                         FPrinters[static_cast<size_t>(device.Id) % FPrinters.size()], Added()});
            for (const TFormat &format : kFormats) {
                // There is no roll flag in TFormat; the length tells. The longest sheet in
                // kFormats is 488, far below the limit.
                const bool roll = format.Height >= 10000;
                const bool deviceRoll = device.Units == 3 || device.Units == 2;
                // A device's own format always passes. Another one passes only if neither side is
                // a roll and the width is at most 500. So device 1 gets formats 61, 62, 63 and 65,
                // while 72 is too wide at 600; device 3, fed from a roll, gets only 70.
                if (format.Id != device.Format && (roll || deviceRoll || format.Width > 500))
                    continue;
                // Printers keep an edge free; a press or a laminator takes the whole sheet.
                const bool wholeSheet = device.Type == 19 || device.Type == 20;
                // The edge comes off the width: 10 for a sheet, 20 for a roll.
                const double edge = wholeSheet ? 0 : (roll ? 20 : 10);
                // Height loses 10 only on sheets with an edge, as a roll has no end to keep free.
                // A 320 by 450 sheet gives 310 by 440, the 1600 roll gives 1580 by 50000, and the
                // laminator keeps 320 by 450.
                areas.Add({areaId++, device.Id, format.Id, format.Width - edge, format.Height - (roll || wholeSheet ? 0 : 10), Added()});
            }
        }
    }

    void Materials()
    {
        // Two levels of folders with the ids 1 to 4 and 5 to 8. The second id is the first plus 4,
        // and the materials' folder numbers are shifted by the same constant.
        TInserter folders = Table(QStringLiteral("HB_STORAGE_FOLDERS"), QStringLiteral("ID, PARENT_ID, NAME, ADDED"));
        folders.Add({1, 0, "Бумага и картон", Added()});
        folders.Add({2, 0, "Рулонные материалы", Added()});
        folders.Add({3, 0, "Сувенирная продукция", Added()});
        folders.Add({4, 0, "Листовые материалы", Added()});
        // Materials sit in second-level folders, one under each top-level folder.
        constexpr int kSubFolderOffset = 4;
        folders.Add({1 + kSubFolderOffset, 1, "Мелованная бумага и картон", Added()});
        folders.Add({2 + kSubFolderOffset, 2, "Баннеры и пленки", Added()});
        folders.Add({3 + kSubFolderOffset, 3, "Кружки и текстиль", Added()});
        folders.Add({4 + kSubFolderOffset, 4, "Акрил и термопленки", Added()});
        TInserter storage = Table(QStringLiteral("HB_STORAGE"), QStringLiteral(
            "ID, PARENT_ID, NAME, DEVICE_FORMAT_ID, WIDTH, HEIGHT, UNITS_ID, DENSITY, CURRENCY_ID, MIN_BALANCE, PROVIDER_ID, "
            "INTERNAL_CODE, VENDOR_CODE, FIRST_PRICE, RETAIL_MARGIN, RET_PRICE, ADDED"));
        for (const TMaterial &m : kMaterials) {
            // The margin is the markup on cost in percent: 150 and 380 give (380 / 150 - 1) * 100
            // = 153.33. The internal code is 460 followed by the id padded to nine digits, so
            // material 1 has 460000000001.
            storage.Add({m.Id, m.Folder + kSubFolderOffset, m.Name, m.Format > 0 ? m.Format : 65, m.Width, m.Height,
                         m.Units, m.Density, 6, 10, 0,
                         QStringLiteral("460%1").arg(m.Id, 9, 10, QChar(u'0')), QStringLiteral("MAT-%1").arg(m.Id),
                         m.FirstPrice, Money((m.RetPrice / m.FirstPrice - 1) * 100), m.RetPrice, Added()});
        }
        // Which devices work with which materials (TABLE_ID 2, as the storage section binds them).
        TInserter binds = Table(QStringLiteral("HB_COMMON_BIND"), QStringLiteral("ID, TABLE_ID, ST_ITEM_PAR_ID, EXTERNAL_PAR_ID, ADDED"));
        // Pairs of material id and device id. A material may stand with several devices, such as
        // paper 1 with both sheet printers.
        const std::vector<std::pair<int, int>> materialDevices = {
            {1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {4, 3}, {4, 8}, {5, 3}, {5, 12}, {6, 16}, {7, 9}, {8, 15}, {9, 11}, {9, 13}, {10, 15}};
        // The ids come from the member counter because Templates() writes to the same table later.
        // These 15 pairs take 1 to 15, so the templates' rows start at 16.
        for (const auto &[material, device] : materialDevices)
            binds.Add({FNextBindId++, 2, material, device, Added()});
    }

    // Every device's price list: break rows from the smallest quantity up, cheaper per unit as the
    // quantity grows, retail at the margin. Areas and cut lengths start at 0, so the smallest job
    // has a price.
    void Prices()
    {
        // Quantity breaks for devices priced by sheets or pieces. Their index also sets the
        // discount, so an added break gets a lower price by itself: a tenth one would make the
        // factor negative.
        const std::vector<double> breaks = {1, 50, 100, 500, 1000};
        // Breaks for devices priced by area or cut length. Each device type is handled in one of
        // the two loops below, not in both.
        const std::vector<double> squares = {0, 10, 50, 100};
        // Margin is a markup on cost, not a share of the price: retail(18, 80) is 32.4. Callers
        // mostly pass the unrounded cost, so only the result is rounded.
        auto retail = [](double first, double margin) { return Money(first * (1 + margin / 100)); };
        TInserter digital = Table(QStringLiteral("HB_PRICE_1_DIGITAL"), QStringLiteral(
            "ID, DEVICE_PAR_ID, FORMAT_PAR_ID, BASE_COLORF_ID, LISTING, FIRST_PRICE, RETAIL_MARGIN, RET_PRICE, RET_PRICE_DSIDE, CURRENCY_ID, ADDED"));
        TInserter wide = Table(QStringLiteral("HB_PRICE_2_WIDE"), QStringLiteral(
            "ID, DEVICE_PAR_ID, PRINT_SQUARE, FIRST_PRICE, RETAIL_MARGIN, RET_PRICE, CURRENCY_ID, ADDED"));
        // Sixteen names in pairs, first price then retail price for each of 1 to 8 colours. The
        // silk-screen and pad-printing rows below list their values in the same alternation.
        QStringList colourColumns;
        for (int n = 1; n <= 8; ++n)
            colourColumns << QStringLiteral("FIRST_PRICE_COLOR_%1").arg(n) << QStringLiteral("RET_PRICE_COLOR_%1").arg(n);
        const QString colourList = colourColumns.join(QStringLiteral(", "));
        TInserter silk = Table(QStringLiteral("HB_PRICE_3_SILK"), QStringLiteral("ID, DEVICE_PAR_ID, FORMAT_PAR_ID, LISTING, RETAIL_MARGIN, ADJUSTMENT, ADDED, ") + colourList);
        TInserter tampo = Table(QStringLiteral("HB_PRICE_4_TAMPO"), QStringLiteral("ID, DEVICE_PAR_ID, FORMAT_PAR_ID, LISTING, RETAIL_MARGIN, ADJUSTMENT, ADDED, ") + colourList);
        TInserter riso = Table(QStringLiteral("HB_PRICE_6_RISO"), QStringLiteral(
            "ID, DEVICE_PAR_ID, FORMAT_PAR_ID, LISTING, FIRST_PRICE_BW, RET_PRICE_BW, FIRST_PRICE_COLOR, RET_PRICE_COLOR, RETAIL_MARGIN, ADJUSTMENT, ADDED"));
        // Shared by the UV and the sublimation tables, which differ only in the format column
        // before it. A change here needs both sets of values changed.
        const QString uvColumns = QStringLiteral(
            "FIRST_PRICE, RET_PRICE, FIRST_PRICE_WHITE, RET_PRICE_WHITE, FIRST_PRICE_GLOSSY, RET_PRICE_GLOSSY, RETAIL_MARGIN, ADDED");
        TInserter uv = Table(QStringLiteral("HB_PRICE_7_UV"), QStringLiteral("ID, DEVICE_PAR_ID, PRINT_SQUARE, ") + uvColumns);
        TInserter sublimation = Table(QStringLiteral("HB_PRICE_8_SUBLIM"), QStringLiteral("ID, DEVICE_PAR_ID, FORMAT_PAR_ID, PRINT_SQUARE, ") + uvColumns);
        TInserter graver = Table(QStringLiteral("HB_PRICE_9_GRAVER"), QStringLiteral(
            "ID, DEVICE_PAR_ID, FORMAT_PAR_ID, AREA_SQUARE, FIRST_PRICE, RETAIL_MARGIN, RET_PRICE, ADDED"));
        // The same pairing for embossing, by the number of hits instead of colours.
        QStringList hitColumns;
        for (int n = 1; n <= 8; ++n)
            hitColumns << QStringLiteral("FIRST_PRICE_HIT_%1").arg(n) << QStringLiteral("RET_PRICE_HIT_%1").arg(n);
        TInserter emboss = Table(QStringLiteral("HB_PRICE_10_EMBOSS"), QStringLiteral(
            "ID, DEVICE_PAR_ID, FORMAT_PAR_ID, QUANTITY, RETAIL_MARGIN, ADJUSTMENT, ADDED, ") + hitColumns.join(QStringLiteral(", ")));
        TInserter cutter = Table(QStringLiteral("HB_PRICE_11_CUTTER"), QStringLiteral(
            "ID, DEVICE_PAR_ID, MATERIAL_ID, CUT_LENGTH, FIRST_PRICE, RETAIL_MARGIN, RET_PRICE, ADDED"));
        TInserter crucible = Table(QStringLiteral("HB_PRICE_12_CRUCIBLE"), QStringLiteral(
            "ID, DEVICE_PAR_ID, LISTING, FIRST_PRICE, RETAIL_MARGIN, RET_PRICE, ADDED"));
        TInserter lamination = Table(QStringLiteral("HB_PRICE_13_LAMIN"), QStringLiteral(
            "ID, DEVICE_PAR_ID, FORMAT_PAR_ID, LISTING, FIRST_PRICE_1, RET_PRICE_1, FIRST_PRICE_2, RET_PRICE_2, RETAIL_MARGIN, ADDED"));
        TInserter press = Table(QStringLiteral("HB_PRICE_14_TPRESS"), QStringLiteral(
            "ID, DEVICE_PAR_ID, FORMAT_PAR_ID, LISTING, FIRST_PRICE_1, RET_PRICE_1, RETAIL_MARGIN, ADDED"));
        // One counter per price table, keyed by a short letter. A missing key starts at 0 and is
        // raised before use, so each table counts from 1. Types 8 and 9 share the key U, because
        // their rows go into one table.
        std::map<QString, int> ids;
        auto next = [&ids](const QString &table) { return ++ids[table]; };
        const double margin = 80;
        // A device whose type has a case in neither switch gets no price rows at all, so a new
        // type needs a case in the loop that fits how it is priced.
        for (const TDevice &device : kDevices) {
            const int d = device.Id;
            const int f = device.Format;
            for (size_t i = 0; i < breaks.size(); ++i) {
                // The cost falls by 12 % of the base at each break: factors of 1, 0.88, 0.76, 0.64
                // and 0.52.
                const double step = 1.0 - 0.12 * static_cast<double>(i);
                // The press and the laminator are priced by the metre of the sheets they take,
                // from the first one.
                const double listing = (device.Type == 19 || device.Type == 20) && i == 0 ? 0 : breaks[i];
                switch (device.Type) {
                case 1:
                case 2:
                    // Sheet printers are priced for SRA3 and A3+ whatever their own format is.
                    // With two formats, two colour bases and five breaks each such printer has 20
                    // rows.
                    for (int format : {65, 63}) {
                        for (int colour : {1, 2}) {
                            // Base 1 costs 18 and base 2 costs 6, both halved for type 2. At the
                            // second break type 1 pays 18 * 0.88 = 15.84 for base 1 and sells at
                            // 28.51.
                            const double first = Money((colour == 1 ? 18.0 : 6.0) * step * (device.Type == 2 ? 0.5 : 1.0));
                            digital.Add({next(QStringLiteral("D")), d, format, colour, listing, first, margin, retail(first, margin), 1.8, 6, Added()});
                        }
                    }
                    break;
                case 4:
                case 5: {
                    // The two tables have the same columns, so one list of values serves both. The
                    // reference chooses the table, and the key passed to next must choose the
                    // matching counter.
                    TInserter &target = device.Type == 4 ? silk : tampo;
                    target.Add({next(device.Type == 4 ? QStringLiteral("S") : QStringLiteral("T")), d, f, listing, margin, 20, Added(),
                                Money(9 * step), retail(9 * step, margin), Money(15 * step), retail(15 * step, margin),
                                Money(20 * step), retail(20 * step, margin), Money(24 * step), retail(24 * step, margin),
                                Money(28 * step), retail(28 * step, margin), Money(32 * step), retail(32 * step, margin),
                                Money(36 * step), retail(36 * step, margin), Money(40 * step), retail(40 * step, margin)});
                    break;
                }
                case 7:
                    riso.Add({next(QStringLiteral("R")), d, f, listing, Money(1.2 * step), retail(1.2 * step, margin), Money(2.1 * step),
                              retail(2.1 * step, margin), margin, 10, Added()});
                    break;
                case 12:
                    graver.Add({next(QStringLiteral("G")), d, f, listing * 10, Money(0.9 * step), margin, retail(0.9 * step, margin), Added()});
                    break;
                case 18:
                    // This table has no format column: the press is priced by quantity alone.
                    crucible.Add({next(QStringLiteral("C")), d, listing, Money(3 * step), margin, retail(3 * step, margin), Added()});
                    break;
                case 19:
                    press.Add({next(QStringLiteral("P")), d, f, listing, Money(35 * step), retail(35 * step, margin), margin, Added()});
                    break;
                case 20:
                    // Two price pairs, starting from 7 and 12. The first break is 0 here, as set
                    // above for this type.
                    lamination.Add({next(QStringLiteral("L")), d, f, listing, Money(7 * step), retail(7 * step, margin), Money(12 * step),
                                    retail(12 * step, margin), margin, Added()});
                    break;
                case 21:
                    // The quantity goes in as a whole number, followed by eight pairs of prices,
                    // one per hit.
                    emboss.Add({next(QStringLiteral("E")), d, f, static_cast<int>(listing), margin, 50, Added(),
                                Money(12 * step), retail(12 * step, margin), Money(20 * step), retail(20 * step, margin),
                                Money(27 * step), retail(27 * step, margin), Money(33 * step), retail(33 * step, margin),
                                Money(38 * step), retail(38 * step, margin), Money(43 * step), retail(43 * step, margin),
                                Money(47 * step), retail(47 * step, margin), Money(51 * step), retail(51 * step, margin)});
                    break;
                // Types priced by area fall through here and are handled by the next loop.
                default:
                    break;
                }
            }
            for (size_t i = 0; i < squares.size(); ++i) {
                // Here the cost falls by 15 % at each break: factors of 1, 0.85, 0.7 and 0.55.
                const double step = 1.0 - 0.15 * static_cast<double>(i);
                const double square = squares[i];
                switch (device.Type) {
                case 3:
                    // Wide-format printing starts at 220, so the four rows cost 220, 187, 154 and
                    // 121 and sell at 1.8 times that.
                    wide.Add({next(QStringLiteral("W")), d, square, Money(220 * step), margin, retail(220 * step, margin), 6, Added()});
                    break;
                case 8:
                case 9:
                    // Three price pairs in the order of uvColumns: the base print, white and
                    // glossy.
                    uv.Add({next(QStringLiteral("U")), d, square, Money(900 * step), retail(900 * step, margin), Money(400 * step),
                            retail(400 * step, margin), Money(300 * step), retail(300 * step, margin), margin, Added()});
                    break;
                case 10:
                case 11:
                    // The white and glossy prices are zeros, but they must be given because the
                    // column list is the one UV printing uses.
                    sublimation.Add({next(QStringLiteral("B")), d, f, square, Money(350 * step), retail(350 * step, margin), 0.0, 0.0, 0.0,
                                     0.0, margin, Added()});
                    break;
                case 16:
                case 17:
                    // Metres of cut for the plotter, square metres for the milling machine.
                    cutter.Add({next(QStringLiteral("K")), d, 0, device.Type == 16 ? square * 10 : square,
                                Money((device.Type == 16 ? 25 : 60) * step), margin,
                                retail((device.Type == 16 ? 25 : 60) * step, margin), Added()});
                    break;
                default:
                    break;
                }
            }
        }
    }

    // Writes the works and their price rows. It needs Staff() to have run, because post-press
    // works take the first finisher as their default performer.
    void AddWorks()
    {
        TInserter folders = Table(QStringLiteral("HB_ADDWORKS_FOLDERS"), QStringLiteral("ID, PARENT_ID, NAME, TYPE_ID, ADDED"));
        folders.Add({1, 0, "Препресс", 1, Added()});
        folders.Add({2, 0, "Постпресс", 2, Added()});
        TInserter works = Table(QStringLiteral("HB_ADDWORKS"), QStringLiteral(
            "ID, PARENT_ID, NAME, NAME_MU, ALG_ID, CALC_METHOD_ID, PERFORMER_ID_DEF, COMMENT, MIN_SUM, IS_HIDDEN_OPERATION, "
            "IS_ACCOUNT_OPERATION, ADDED"));
        TInserter prices = Table(QStringLiteral("HB_ADDWORKS_PRICE"), QStringLiteral(
            "ID, PARENT_ID, LISTING, ARBITRARY_NUMBER, QUANTITY_ITEMS, PERCENT, FIXED_COST, FIRST_PRICE, RETAIL_MARGIN, RET_PRICE, ADDED"));
        int priceId = 1;
        for (const TWork &work : kWorks) {
            // Works of folder 1 get performer 0, meaning none by default. A work with a fixed cost
            // has no minimum sum, the others have 100.
            works.Add({work.Id, work.Folder, work.Name, work.Unit, work.Algorithm, 1,
                       work.Folder == 2 ? FFinishers.front() : 0, work.Name, work.Algorithm == 1 ? 0.0 : 100.0,
                       false, work.Algorithm == 22, Added()});
            // A fixed cost, a percentage or a check does not get cheaper with quantity, so one row
            // is enough for algorithms 1, 5 and 22.
            const int rows = work.Algorithm == 1 || work.Algorithm == 5 || work.Algorithm == 22 ? 1 : 3;
            for (int i = 0; i < rows; ++i) {
                // The breaks are powers of ten: 1, 10 and 100.
                const double reference = std::pow(10.0, i);
                // Each break takes a further 20 % of the base off. Cutting, with a base of 2,
                // costs 2.00, 1.60 and 1.20 and sells at 3.20, 2.56 and 1.92.
                const double first = Money(work.Base * (1.0 - 0.2 * i));
                // The percentage is filled only for algorithm 5 and the fixed cost only for
                // algorithm 1. The margin of 60 % and the factor 1.6 say the same thing and have
                // to change together.
                prices.Add({priceId++, work.Id, reference, reference, static_cast<int>(reference) * 100,
                            work.Algorithm == 5 ? 20 : 0, work.Algorithm == 1 ? work.Base : 0.0, first, 60.0,
                            Money(first * 1.6), Added()});
            }
        }
    }

    // Turns kTemplates into rows: the template, its form and its tag, then for each component its
    // material and works. Orders() repeats this structure in the order tables, so a change of
    // structure usually concerns both.
    void Templates()
    {
        TInserter folders = Table(QStringLiteral("HB_PRODUCTION_FOLDERS"), QStringLiteral("ID, PARENT_ID, NAME, TYPE_ID, ADDED"));
        folders.Add({1, 0, "Базовые изделия", 1, Added()});
        folders.Add({2, 0, "Фирменные шаблоны", 2, Added()});
        TInserter templates = Table(QStringLiteral("HB_PRODUCTION"), QStringLiteral(
            "ID, PARENT_ID, NAME, PRINT_NAME, ICON_ID, COMP_COUNTER, FORMAT_ID, QUANTITY, VAT, VENDOR_CODE, COMMENT, ADDED"));
        TInserter forms = Table(QStringLiteral("HB_PRODUCTION_FORM"), QStringLiteral("ID, PARENT_ID, FORMAT_ID, ADDED"));
        TInserter components = Table(QStringLiteral("HB_PRODUCTION_COMP"), QStringLiteral(
            "ID, PARENT_ID, NAME, COMP_TYPE_ID, WORK_TYPE_ID, DEVICE_ID, MATERIAL_ID, PRINTFORMAT_ID, COLOR_ID, "
            "INTERNAL_INDEX, LAY_WIDTH, LAY_HEIGHT, LAY_MARGINS, IMPOS_ID, IMPOS_PAGE_CNT, RET_CONTRA_COST, SALES_RATIO, "
            "MATERIAL_CONTRA_FL, ADDED"));
        TInserter materials = Table(QStringLiteral("HB_PRODUCTION_COMP_MAT"), QStringLiteral("ID, PARENT_ID, MATERIAL_ID, ADDED"));
        TInserter prePress = Table(QStringLiteral("HB_PRODUCTION_COMP_PREPR"), QStringLiteral("ID, PARENT_ID, ADDWORK_ID, COMMENT, ADDED"));
        TInserter postPress = Table(QStringLiteral("HB_PRODUCTION_COMP_POSTP"), QStringLiteral("ID, PARENT_ID, ADDWORK_ID, COMMENT, ADDED"));
        TInserter binds = Table(QStringLiteral("HB_COMMON_BIND"), QStringLiteral("ID, TABLE_ID, ST_ITEM_PAR_ID, EXTERNAL_PAR_ID, ADDED"));
        int componentId = 1;
        // Shared by the material, pre-press and post-press tables. Ids stay unique within each
        // table but have gaps there.
        int rowId = 1;
        for (const TTemplate &t : kTemplates) {
            templates.Add({t.Id, t.Folder, t.Name, t.Name, t.Icon, static_cast<int>(t.Components.size()), t.Layout, t.Quantity,
                           6, QStringLiteral("TPL-%1").arg(t.Id), nullptr, Added()});
            forms.Add({t.Id, t.Id, t.Layout, Added()});
            // Binds the template to a tag by its icon and goes on with the ids that Materials()
            // began.
            binds.Add({FNextBindId++, 3, t.Id, t.Icon <= 2 ? 1 : (t.Icon == 3 ? 2 : 3), Added()});
            int index = 1;
            for (const TComponentPlan &c : t.Components) {
                // Components without a device have id -1 or none that matches, so the pointer is
                // null and the print format is stored as 0.
                const TDevice *device = FindDevice(c.Device);
                // Only design components carry the template's unit price as contra cost, and only
                // goods have a sales ratio of 1.
                components.Add({componentId, t.Id, c.Name, c.Type, c.WorkType, c.Device, c.Material,
                                device ? device->Format : 0, c.Color, index++, c.Width, c.Height, c.Margins,
                                c.Imposition, c.Pages, c.Type == 13 ? t.UnitPrice : 0.0, c.Type == 5 ? 1.0 : 0.0,
                                c.MaterialContra, Added()});
                // -1 means no material, so no row is written for it.
                if (c.Material > 0)
                    materials.Add({rowId++, componentId, c.Material, Added()});
                // Relies on ids in kWorks being consecutive from 1: the name of work 3 is read
                // from element 2.
                for (int work : c.PrePress)
                    prePress.Add({rowId++, componentId, work, kWorks[static_cast<size_t>(work - 1)].Name, Added()});
                for (int work : c.PostPress)
                    postPress.Add({rowId++, componentId, work, kWorks[static_cast<size_t>(work - 1)].Name, Added()});
                ++componentId;
            }
        }
    }

    // Draws the customers and their contacts, and leaves the contact ids for Orders(). Legal
    // entities and entrepreneurs differ in the length of their numbers, in the account prefix and
    // in whether a KPP is given.
    void Customers()
    {
        TInserter customers = Table(QStringLiteral("HB_CUSTOMERS"), QStringLiteral(
            "ID, ORG_SHORT_NAME, ORG_NAME, ORG_PHONE, ORG_EMAIL, DIRECTOR, CUSTOMER_TYPE_ID, OWNERSHIP_TYPE_ID, ORG_TYPE_ID, "
            "DISC_RATING_ID, TIN_INN, TRRC_KPP, OGRN, CURR_ACCOUNT, BANK, BIC_BIK, ADDRESS_JUR, DELIVERY_ADDRESS, ADDR_CITY, "
            "CUST_FOLDER, MOST_ACTIVE_CONT_ID, ADDED, CLASSIFIC_ID, ADDR_REGION_CODE, ADDR_REGION_NAME, ADDR_REGION_INDEX, "
            "ADDR_STREET, ADDR_HOUSE, EDO_IDENTIFIC, OKPO, CORR_ACCOUNT"));
        // Every customer banks with the one bank the demo knows.
        const QString bic = QStringLiteral("044525225");
        TInserter contacts = Table(QStringLiteral("HB_CONTACTS"), QStringLiteral(
            "ID, PARENT_ID, CONTRAGENT_ID, FULLNAME, JOB_TITLE, STAT_PHONE, MOB_PHONE, EMAIL, ADDED"));
        // The number grows in proportion to the scale; a scale of 0 gives no customers, and no
        // orders either.
        const int count = kCustomersPerScale * FScale;
        int contactId = 1;
        for (int id = 1; id <= count; ++id) {
            // About 15 % of the customers are entrepreneurs. The branches use up different numbers
            // of draws, so changing this chance alters all later customers and not just the
            // converted ones.
            const bool person = FRandom.Chance(15);
            const QString form = person ? QStringLiteral("ИП") : FRandom.Pick(kOrgForms);
            const QString word = FRandom.Pick(kCompanyWords);
            const QString surname = FRandom.Pick(kSurnames);
            // A company's name holds its id, as in a word followed by -17, so names stay distinct
            // although there are only a few words. An entrepreneur's name can occur twice.
            const QString name = person ? QStringLiteral("ИП %1 %2.").arg(surname, FRandom.Pick(kFirstNames).left(1))
                                        : QStringLiteral("%1 «%2-%3»").arg(form, word).arg(id);
            // The customer's row names its first contact as the most active one, before that
            // contact is written. It works because the loop below starts with this very id.
            const int firstContact = contactId;
            const int contactCount = FRandom.Int(1, 3);
            const QString phone = Phone(FRandom);
            const QString director = QStringLiteral("%1 %2").arg(surname, FRandom.Pick(kFirstNames));
            const int customerType = FRandom.Chance(90) ? 1 : 3;
            const int rating = FRandom.Int(0, 3);
            // The numbers are drawn as they always were; their control digits are made right, and an
            // entrepreneur's registration number has the 15 digits of an OGRNIP.
            const QString inn = Rtl::Requisites::FillInnControl(Digits(FRandom, person ? 12 : 10));
            // Null for an entrepreneur, who has no KPP. In that case the nine digits are not
            // drawn.
            const Json::Value kpp = person ? Json::Value() : Json::Value(Digits(FRandom, 9));
            const QString drawnOgrn = Digits(FRandom, 13);
            // The first drawn digit is replaced by 3 or 1, the leading digit of each kind of
            // number. An entrepreneur's is 1 + 12 + 2 = 15 digits, a company's 1 + 12 = 13; the
            // control digit is set afterwards, so the length must be final before the call.
            const QString ogrn = Rtl::Requisites::FillOgrnControl(person ? u'3' + drawnOgrn.mid(1) + QStringLiteral("00")
                                                                         : u'1' + drawnOgrn.mid(1));
            // Eight digits of prefix and twelve drawn ones make the 20 of an account. The key
            // digit depends on the bank's BIC, so the same bic has to go into the customer's row.
            const QString account = Rtl::Requisites::FillAccountKey(
                (person ? QStringLiteral("40802810") : QStringLiteral("40702810")) + Digits(FRandom, 12), bic);
            // Several codes are built from the id instead of being drawn. Customer 42 gets the
            // postal index 100042, and as a company the statistics code 40000042: the id padded to
            // eight digits, with the first one replaced by 4.
            customers.Add({id, name, name, phone, QStringLiteral("client%1@example.ru").arg(id), director, customerType,
                           person ? 1 : 0, person ? 1 : 0, rating, inn, kpp, ogrn, account, "ПАО Сбербанк", bic,
                           QStringLiteral("г. Москва, ул. Клиентская, д. %1").arg(id),
                           QStringLiteral("г. Москва, ул. Клиентская, д. %1, офис %2").arg(id).arg(FRandom.Int(1, 300)),
                           "Москва", QStringLiteral("/srv/customers/%1/").arg(id), firstContact, Stamp(PastMoment(365)),
                           // The address in parts and the exchange operator's id, as transfer documents name them.
                           person ? 1 : 0, "77", "г. Москва", QStringLiteral("1%1").arg(id % 100000, 5, 10, QChar(u'0')),
                           "ул. Клиентская", QString::number(id), QStringLiteral("2BM-9%1").arg(id, 9, 10, QChar(u'0')),
                           // The statistics code: 8 digits for a company, 10 for an entrepreneur.
                           QStringLiteral("%1").arg(id, person ? 10 : 8, 10, QChar(u'0')).replace(0, 1, u'4'),
                           "30101810400000000225"});
            // Gathers this customer's contact ids. There is at least one, so Orders() may pick
            // from the list without checking.
            std::vector<int> own;
            for (int i = 0; i < contactCount; ++i) {
                // The first contact holds the director's post, but the name is drawn anew and need
                // not match the customer's director.
                contacts.Add({contactId, id, id, QStringLiteral("%1 %2").arg(FRandom.Pick(kSurnames), FRandom.Pick(kFirstNames)),
                              i == 0 ? "Директор" : "Менеджер по закупкам", Phone(FRandom), Phone(FRandom),
                              QStringLiteral("contact%1@example.ru").arg(contactId), Stamp(PastMoment(365))});
                own.push_back(contactId++);
            }
            // One entry per customer in order of id, so customer n stands at index n - 1.
            FContacts.push_back(own);
        }
    }

    // What is remembered of an order's items while the order is being made; a label takes the
    // first one's id, name and quantity.
    struct TOrderItem {
        int Id;
        QString Name;
        int Quantity;
        double Price;
        double Total;
    };

    // Makes each order from the inside out: items, components, works and their performers first,
    // then payments and messages, and the order's own row near the end, once the sums are known.
    // The status drives most of the rest: work is given out from 7, all of it is done from 8, and
    // payments start at 6.
    void Orders()
    {
        TInserter orders = Table(QStringLiteral("WO_ORDERS"), QStringLiteral(
            "ID, STATUS_ID, MANAGER_ID, CUSTOMER_ID, CONTACT_ID, OUR_COMPANY_ID, STORAGE_ID, PAYMENT_TYPE_ID, DELIVERY_TYPE_ID, "
            "DELIVERY_COST, DELIVERY_DATI, DELIVERY_ADDRESS, FIRST_SUM, RETAIL_SUM, PAYMENT_SUM, BALANCE_SUM, INCOME_SUM, "
            "BLOCK_RECALC_FL, POSTPAY_FL, PROD_COUNTER, PROD_COUNTER_REAL, DATE_ACCEPTED, DATE_COMPLETED, DATE_ARCHIVED, "
            "ADDED, DATI_MODIFIED, DELETED"));
        TInserter items = Table(QStringLiteral("WO_PRODUCTION"), QStringLiteral(
            "ID, PARENT_ID, NAME, PRINT_NAME, ICON_ID, COMP_COUNTER, FORMAT_ID, QUANTITY, VAT, VENDOR_CODE, COMMENT, INTERNAL_INDEX, "
            "URGENCY_ID, COMPLETION_PERCENTAGE, BAD_QUALITY_FL, FIRST_TOTAL_COST, RET_TOTAL_COST, RET_TOTAL_COST_ORIG, "
            "RET_TOTAL_COST_EXCL_DES, FIRST_ITEM_PRICE, RET_ITEM_PRICE, ADDED, DATI_MODIFIED"));
        TInserter forms = Table(QStringLiteral("WO_PRODUCTION_FORM"), QStringLiteral("ID, PARENT_ID, FORMAT_ID, ADDED"));
        TInserter components = Table(QStringLiteral("WO_PRODUCTION_COMP"), QStringLiteral(
            "ID, PARENT_ID, NAME, COMP_TYPE_ID, WORK_TYPE_ID, DEVICE_ID, MATERIAL_ID, PRINTFORMAT_ID, COLOR_ID, INTERNAL_INDEX, "
            "LAY_WIDTH, LAY_HEIGHT, LAY_MARGINS, IMPOS_ID, IMPOS_PAGE_CNT, LISTING, QUANTITY, FIRST_MAT_COST, RET_MAT_COST, "
            "FIRST_PRINT_COST, RET_PRINT_COST, FIRST_PREPR_COST, RET_PREPR_COST, FIRST_POSTP_COST, RET_POSTP_COST, "
            "RET_CONTRA_COST, STATUS_ID, MATERIAL_CONTRA_FL, ADDED, MILEST_QUANTITY"));
        TInserter materials = Table(QStringLiteral("WO_PRODUCTION_COMP_MAT"), QStringLiteral("ID, PARENT_ID, MATERIAL_ID, ADDED"));
        TInserter prePress = Table(QStringLiteral("WO_PRODUCTION_COMP_PREPR"), QStringLiteral(
            "ID, PARENT_ID, ADDWORK_ID, COMMENT, QUANTITY, FIRST_PRICE, RET_PRICE, FIRST_COST, RET_COST, STATUS_ID, ADDED"));
        TInserter postPress = Table(QStringLiteral("WO_PRODUCTION_COMP_POSTP"), QStringLiteral(
            "ID, PARENT_ID, ADDWORK_ID, COMMENT, QUANTITY, FIRST_PRICE, RET_PRICE, FIRST_COST, RET_COST, STATUS_ID, ADDED"));
        TInserter performers = Table(QStringLiteral("WO_PRODUCTION_COMP_PERFO"), QStringLiteral(
            "ID, TABLE_ID, PARENT_ID_PREPR, PARENT_ID_COMP, PARENT_ID_POSTP, PERFORMER_ID, ADDED"));
        TInserter unread = Table(QStringLiteral("WO_PRODUCTION_UNREAD"), QStringLiteral("ID, PARENT_ID, PERFORMER_ID, UNREAD_FL, ADDED"));
        TInserter priorities = Table(QStringLiteral("WO_PRODUCTION_PRIORITY"), QStringLiteral(
            "ID, PARENT_ID, PERFORMER_ID, PERF_PRIORITY_ID, ADDED"));
        TInserter messages = Table(QStringLiteral("WO_MESSAGES"), QStringLiteral(
            "ID, PARENT_ID, AUTHOR_ID, MANAGER_ID, STR_MESSAGE, STATUS_ID, ADDED"));
        TInserter payments = Table(QStringLiteral("WO_PAYMENTS"), QStringLiteral(
            "ID, PARENT_ID, PAYMENT_SUM, PAYMENT_TYPE_ID, PAYMENT_DAY, PAYMENT_COMMENT, MANAGER_ID, CACHE_SUM, ELECTR_SUM, ADDED"));
        TInserter labels = Table(QStringLiteral("WO_LABELS"), QStringLiteral(
            "ID, PARENT_USER_ID, ORDER_ID, PRODUCTION_ID, NAME, QUANTITY, ADDED"));
        // Repeated values serve as weights: status 10 stands five times among 18 entries, so about
        // 28 % of the orders are archived, while 2, 3, 4 and 9 come up about 6 % of the time each.
        const std::vector<int> statuses = {2, 3, 4, 5, 5, 6, 6, 7, 7, 7, 8, 8, 9, 10, 10, 10, 10, 10};
        // The counters run through all orders. rowId is shared by the materials, pre-press and
        // post-press tables, and performerId also supplies the ids of unread marks and priorities.
        int itemId = 1, formId = 1, componentId = 1, rowId = 1, performerId = 1, messageId = 1, paymentId = 1, labelId = 1;
        // Item and performer pairs already considered. Two components of one item may draw the
        // same printer.
        std::set<std::pair<int, int>> marked;
        const int count = kOrdersPerScale * FScale;
        for (int id = 1; id <= count; ++id) {
            // Customers are numbered without gaps, so the size of FContacts is also the highest
            // customer id.
            const int customer = FRandom.Int(1, static_cast<int>(FContacts.size()));
            const std::vector<int> &own = FContacts[static_cast<size_t>(customer - 1)];
            const int contact = FRandom.Pick(own);
            const int manager = FRandom.Pick(FManagers);
            const int status = FRandom.Pick(statuses);
            const QDateTime added = PastMoment(360);
            // Up to 12 days and an hour after the order was made, but not later than the base
            // date: a recent order would otherwise be changed in the future.
            const QDateTime modified = std::min(added.addDays(FRandom.Int(0, 12)).addSecs(FRandom.Int(0, 3600)), FBase);
            const int paymentType = FRandom.Int(0, 4);
            const int deliveryType = FRandom.Int(1, 3);
            // Only delivery type 2 costs money. The sum is added to the order's retail total and
            // is not part of any item.
            const double deliveryCost = deliveryType == 2 ? 300.0 : 0.0;
            const int itemCount = FRandom.Int(1, 3);
            double first = 0, retail = 0;
            std::vector<TOrderItem> orderItems;
            for (int index = 1; index <= itemCount; ++index) {
                const TTemplate &t = kTemplates[static_cast<size_t>(FRandom.Int(0, static_cast<int>(kTemplates.size()) - 1))];
                // The calculated prices are stored by multiple, so a range wider than 1 to 10
                // needs matching rows in that table. Three runs of 100 business cards make a
                // quantity of 300.
                const int multiple = FRandom.Int(1, 10);
                const int quantity = t.Quantity * multiple;
                // Drawn as ever, so that the rest of the shop stays as it was.
                FRandom.Int(0, 20);
                // The prices are those the client's calculation gives the item: touching one item
                // of an order reprices no other.
                const TDemoItemPrice *priced = DemoItemPrice(t.Id, multiple);
                // The totals are taken as calculated and never rebuilt from the unit price and
                // quantity.
                const TDemoItemTotals totals = priced ? priced->Totals : TDemoItemTotals{};
                const double price = totals.RetItemPrice;
                const double total = totals.RetTotal;
                const double cost = totals.FirstTotal;
                first += cost;
                retail += total;
                const bool done = status >= 8;
                // Progress is 100 from status 8, a draw up to 90 at status 7, and 0 before that.
                // The tax type 6 is provisional: TaxItemsAsTheirCompany() sets the final one after
                // all orders are written.
                items.Add({itemId, id, t.Name, t.Name, t.Icon, static_cast<int>(t.Components.size()), t.Layout, quantity, 6,
                           QStringLiteral("TPL-%1").arg(t.Id), FRandom.Chance(30) ? Json::Value("Срочно, упаковать в пленку") : Json::Value(),
                           index, FRandom.Chance(15) ? 1 : 0, done ? 100 : (status == 7 ? FRandom.Int(0, 90) : 0),
                           FRandom.Chance(3), cost, total, totals.RetTotalOrig, totals.RetTotalExclDes, totals.FirstItemPrice, price,
                           Stamp(added), Stamp(modified)});
                orderItems.push_back({itemId, t.Name, quantity, price, total});
                forms.Add({formId++, itemId, t.Layout, Stamp(added)});
                int componentIndex = 1;
                // Counts works over the whole item and is not reset between components, because
                // the price table lists an item's works in one row.
                size_t workIndex = 0;
                const auto workOf = [](int AWork) -> const TWork & { return kWorks[static_cast<size_t>(AWork - 1)]; };
                // The next work's prices as the calculation gives them.
                const auto nextWork = [&]() {
                    // Each call moves to the next price, so it must be made exactly once per work,
                    // in the order of the template. For business cards the works 1, 3 and 6 take
                    // the prices 0, 1 and 2. When there is no price left, a default one is
                    // returned.
                    return priced && workIndex < priced->Works.size() ? priced->Works[workIndex++] : TDemoWorkPrice{};
                };
                for (const TComponentPlan &c : t.Components) {
                    const TDevice *device = FindDevice(c.Device);
                    // From status 8 on tasks are closed with 6, at 7 each component draws its own
                    // state, and before that it is 0. The works of a component share its state.
                    const int taskStatus = status >= 8 ? 6 : (status == 7 ? FRandom.Pick(std::vector<int>{1, 3, 4, 5, 6}) : 0);
                    // A rough sheet count that takes eight pieces to a sheet: 300 pieces give
                    // 37.5, rounded up to 38.
                    const double listing = c.Width > 0 ? std::ceil(quantity / 8.0) : 0;
                    // Taken before componentIndex is raised inside the insert below; the prices
                    // are stored from index 0, while INTERNAL_INDEX counts from 1.
                    const size_t at = static_cast<size_t>(componentIndex - 1);
                    const TDemoComponentPrice costs =
                        priced && at < priced->Components.size() ? priced->Components[at] : TDemoComponentPrice{};
                    components.Add({componentId, itemId, c.Name, c.Type, c.WorkType, c.Device, c.Material,
                                    device ? device->Format : 0, c.Color, componentIndex++, c.Width, c.Height, c.Margins,
                                    c.Imposition, c.Pages, listing, quantity, costs.FirstMat, costs.RetMat, costs.FirstPrint,
                                    costs.RetPrint, costs.FirstPrepr, costs.RetPrepr, costs.FirstPostp, costs.RetPostp,
                                    // The designer's fee, which the calculation takes as it is.
                                    c.Type == 13 ? Money(t.UnitPrice * quantity) : 0.0, taskStatus, c.MaterialContra, Stamp(added),
                                    // A closed task has made the item's run.
                                    taskStatus == 6 ? quantity : 0});
                    if (c.Material > 0)
                        materials.Add({rowId++, componentId, c.Material, Stamp(added)});
                    // Nobody is assigned before status 7. Goods and components of type 6 need no
                    // printing, so they get no performer either.
                    if (status >= 7 && c.Type != 5 && c.Type != 6) {
                        const int performer = c.Type == 13 ? FFinishers.front() : FRandom.Pick(FPrinters);
                        // TABLE_ID tells which parent column is filled: 1 the pre-press work, 2
                        // the component, 3 the post-press work. The other two columns are 0.
                        performers.Add({performerId++, 2, 0, componentId, 0, performer, Stamp(added)});
                        // One mark and one priority per item and performer.
                        if (marked.insert({itemId, performer}).second) {
                            // performerId has already moved on, so the mark's id is one higher
                            // than that of the performer's row. It is still unique in its table,
                            // since each pass raises the counter first.
                            if (FRandom.Chance(30))
                                unread.Add({performerId, itemId, performer, true, Stamp(modified)});
                            if (FRandom.Chance(20))
                                priorities.Add({performerId, itemId, performer, FRandom.Int(1, 5), Stamp(modified)});
                        }
                    }
                    for (int work : c.PrePress) {
                        // Called even if the item has no calculated prices; the work's row is then
                        // written with default values.
                        const TDemoWorkPrice w = nextWork();
                        prePress.Add({rowId, componentId, work, workOf(work).Name, w.Quantity, w.FirstPrice, w.RetPrice,
                                      w.FirstCost, w.RetCost, taskStatus, Stamp(added)});
                        if (status >= 7)
                            performers.Add({performerId++, 1, rowId, 0, 0, FFinishers.front(), Stamp(added)});
                        // Raised only now, because the performer's row above refers to the same
                        // work by this id.
                        ++rowId;
                    }
                    for (int work : c.PostPress) {
                        const TDemoWorkPrice w = nextWork();
                        postPress.Add({rowId, componentId, work, workOf(work).Name, w.Quantity, w.FirstPrice, w.RetPrice,
                                       w.FirstCost, w.RetCost, taskStatus, Stamp(added)});
                        // Post-press work goes to a drawn finisher, while pre-press work above
                        // goes to the first one.
                        if (status >= 7)
                            performers.Add({performerId++, 3, 0, 0, rowId, FRandom.Pick(FFinishers), Stamp(added)});
                        ++rowId;
                    }
                    ++componentId;
                }
                ++itemId;
            }
            // The delivery fee joins the total before any rounding to whole roubles, so it is part
            // of what is to be paid.
            retail = Money(retail + deliveryCost);
            // Cash, card and mixed payments pay whole roubles, as the calculation writes the total.
            if (paymentType == 0 || paymentType == 1 || paymentType == 3)
                retail = std::trunc(retail);
            double paid = 0;
            // Orders below status 6 have no payments, so their whole sum stays as the balance.
            if (status >= 6) {
                const int parts = status >= 8 ? FRandom.Int(1, 2) : 1;
                // Finished orders are paid in full; at 6 and 7 a share from 0 to 100 % is drawn. A
                // total of 1800 with a draw of 25 makes 450 due.
                const double share = status >= 8 ? 1.0 : FRandom.Int(0, 100) / 100.0;
                const double due = Money(retail * share);
                for (int p = 0; p < parts; ++p) {
                    // The last part pays what the others left, so that the parts add up to the sum due.
                    const double amount = p == parts - 1 ? Money(due - paid) : Money(due / parts);
                    // A share of 0 leaves nothing to pay, and no empty payment is written.
                    if (amount <= 0)
                        continue;
                    // Parts are paid one and two days after the order was made, but not after the
                    // base date.
                    const QDateTime day = std::min(added.addDays(p + 1), FBase);
                    // The amount goes into either the cash or the electronic column, depending on
                    // whether the payment type is 0; the other column is 0.
                    payments.Add({paymentId++, id, amount, paymentType, Stamp(day), p == 0 ? "Предоплата" : "Доплата", manager,
                                  paymentType == 0 ? amount : 0.0, paymentType == 0 ? 0.0 : amount, Stamp(day)});
                    paid += amount;
                }
            }
            // Removes the remainder left by adding doubles, so that the balance of a fully paid
            // order comes out as exactly 0.
            paid = Money(paid);
            const int messageCount = FRandom.Int(0, 3);
            for (int m = 0; m < messageCount; ++m) {
                // Manager and printer take turns, the manager first: three messages make manager,
                // printer, manager.
                const bool fromManager = m % 2 == 0 || FPrinters.empty();
                messages.Add({messageId++, id, fromManager ? manager : FRandom.Pick(FPrinters), -1,
                              fromManager ? QStringLiteral("<p>Макет согласован с заказчиком, можно в работу.</p>")
                                          : QStringLiteral("<p>Печать запущена, готовность завтра.</p>"),
                              -1, Stamp(std::min(added.addSecs(3600 * (m + 1)), FBase))});
            }
            // An order has one to three items, so the first one always exists. The label belongs
            // to the order's manager.
            if (FRandom.Chance(5))
                labels.Add({labelId++, manager, id, orderItems.front().Id, orderItems.front().Name, orderItems.front().Quantity, Stamp(modified)});
            const int company = FRandom.Chance(80) ? 1 : 2;
            // The balance is the total less what was paid, the income is the total less the cost.
            // Dates follow the status: accepted from 5, completed from 8, archived only at 10, and
            // null otherwise. The draw for postpayment happens only with payment type 2, and the
            // one for deletion only at status 2, so these conditions also decide how many numbers
            // the order uses.
            orders.Add({id, status, manager, customer, contact, company, FRandom.Int(1, 2), paymentType,
                        deliveryType, deliveryCost, Stamp(added.addDays(FRandom.Int(2, 10))),
                        deliveryType == 1 ? Json::Value() : Json::Value(QStringLiteral("г. Москва, ул. Клиентская, д. %1").arg(customer)),
                        Money(first), retail, paid, Money(retail - paid), Money(retail - Money(first)), status >= 7,
                        paymentType == 2 && FRandom.Chance(20), itemCount, itemCount,
                        status >= 5 ? Json::Value(Stamp(added)) : Json::Value(),
                        status >= 8 ? Json::Value(Stamp(modified)) : Json::Value(),
                        status == 10 ? Json::Value(Stamp(modified)) : Json::Value(), Stamp(added), Stamp(modified),
                        // Some drafts were thrown away.
                        status == 2 && FRandom.Chance(25)});
            // Most orders from status 5 on are billed: about as many bills as customers.
            if (status >= 5 && FRandom.Chance(80))
                FBilled.push_back({id, company, added.date()});
        }
    }

    // An item's VAT is the register's tax type of its order's legal entity: 1 (20 %) for the
    // company that pays VAT at 20 %, 6 (none) for the others.
    void TaxItemsAsTheirCompany()
    {
        // One statement for all items, run after the orders because it finds the company through
        // the item's order. It has no condition of its own and so updates each row of
        // WO_PRODUCTION. There are no placeholders, hence the null parameters.
        Fb::TStatement(FAttachment, FTransaction, QStringLiteral(
            "UPDATE WO_PRODUCTION i SET VAT = IIF(EXISTS (SELECT 1 FROM WO_ORDERS o JOIN HB_OUR_COMPANIES c "
            "ON c.ID = o.OUR_COMPANY_ID WHERE o.ID = i.PARENT_ID AND c.VAT_VALUE = 7), 1, 6)")).Run(nullptr, {});
    }

    // An order that Orders() chose for billing, with just what a document header needs from it.
    struct TBilledOrder {
        int OrderId;
        int Company;
        QDate Day;
    };

    // Bills for some orders; acts, waybills and transfer documents for some bills. Each is made
    // as the program makes one: its header, then the procedure that gives a new document its
    // positions, sums, VAT, number and parties.
    void Documents()
    {
        // The columns common to the four kinds of document. What is appended comes last, so the
        // inserts below end with the link to the order or the bill.
        const QString headerColumns = QStringLiteral("ID, CREATED, STATUS_ID, MANAGER_ID, OUR_COMPANY_ID, ADDED");
        TInserter bills = Table(QStringLiteral("BK_DOCS_1_SCH"), headerColumns + QStringLiteral(", ORDER_ID"));
        TInserter acts = Table(QStringLiteral("BK_DOCS_2_ACT"), headerColumns + QStringLiteral(", PARENT_ID"));
        TInserter waybills = Table(QStringLiteral("BK_DOCS_3_NAK"), headerColumns + QStringLiteral(", PARENT_ID"));
        TInserter transfers = Table(QStringLiteral("BK_DOCS_4_FAC"), headerColumns + QStringLiteral(
            ", PARENT_ID, PARENT_TABLE_ID, INT_DOC_TYPE_ID"));
        // Prepared once and run again for each document, with the document's kind and id as
        // parameters.
        Fb::TStatement positions(FAttachment, FTransaction, QStringLiteral("SELECT O_RESULT FROM PRC_BATCH_INS_BK_TABLES(?, ?)"));
        // Must be called after the header's insert, since it receives only the id and works on
        // that row. Kinds 1 to 4 are the numbers in the table names.
        auto makePositions = [&positions](int kind, int id) {
            Json::Value params = Json::Value::Array();
            params.Add(kind);
            params.Add(id);
            positions.Run(&params, {});
        };
        // The next id for each kind of document, indexed by kind; element 0 only fills the place.
        // The first bill and the first act both have id 1, as they are in separate tables.
        int docId[5] = {0, 1, 1, 1, 1};
        for (const TBilledOrder &order : FBilled) {
            // A bill is made, sent or archived; it is paid when its order is.
            const int drawn = FRandom.Int(1, 4);
            // Draws 1 and 3 both give status 1, so half of the bills have it and a quarter each
            // have 2 and 4. Status 3 is never given to a bill here.
            const int status = drawn == 4 ? 4 : drawn == 2 ? 2 : 1;
            const int manager = FRandom.Pick(FManagers);
            // All documents of an order are stamped 10:00 on the day the order was made.
            const QString stamp = Stamp(order.Day.startOfDay().addSecs(10 * 3600));
            const int bill = docId[1]++;
            bills.Add({bill, Day(order.Day), status, manager, order.Company, stamp, order.OrderId});
            makePositions(1, bill);
            // Acts, waybills and transfer documents are drawn independently, so a bill may have
            // any combination of them or none.
            if (FRandom.Chance(50)) {
                const int act = docId[2]++;
                // Refers to the bill as its parent, not to the order. Unlike a bill, it may draw
                // any status from 1 to 4.
                acts.Add({act, Day(order.Day), FRandom.Int(1, 4), manager, order.Company, stamp, bill});
                makePositions(2, act);
            }
            if (FRandom.Chance(25)) {
                const int waybill = docId[3]++;
                waybills.Add({waybill, Day(order.Day), FRandom.Int(1, 4), manager, order.Company, stamp, bill});
                makePositions(3, waybill);
            }
            if (FRandom.Chance(20)) {
                const int transfer = docId[4]++;
                // The 1 after the bill's id is the parent's kind, a bill. Odd ids get document
                // type 2 and even ids type 1, so the first one is of type 2.
                transfers.Add({transfer, Day(order.Day), FRandom.Int(1, 4), manager, order.Company, stamp, bill, 1,
                               // Tax invoices and transfer documents by turns.
                               transfer % 2 == 0 ? 1 : 2});
                makePositions(4, transfer);
            }
        }
    }

    const TDevice *FindDevice(int id) const
    {
        // Searches by id, unlike the works, which are read by position, so kDevices may be
        // reordered. The pointer leads into the constant list and stays valid.
        for (const TDevice &device : kDevices) {
            if (device.Id == id)
                return &device;
        }
        // The normal answer for -1, the mark of a component without a device; callers have to
        // check for it.
        return nullptr;
    }

    // Neither pointer is owned: FillDemoFirm provides both and ends the transaction itself.
    Fb::IAttachment *FAttachment;
    Fb::ITransaction *FTransaction;
    // The single random stream of the whole run. A second generator, or a draw added in the
    // middle, would change the shop that a given seed stands for.
    TRandom FRandom;
    int FScale;
    QString FSalt;
    // Midnight at the start of the base date. Times are reckoned from it and not from the clock,
    // so a later run with the same base date writes the same ones.
    QDateTime FBase;
    // User ids sorted by kind of work, filled by Staff() and only read afterwards.
    std::vector<int> FManagers;
    std::vector<int> FPrinters;
    std::vector<int> FFinishers;
    // Contact ids by customer, with customer n at index n - 1.
    std::vector<std::vector<int>> FContacts;
    std::vector<TBilledOrder> FBilled;
    // The next free id in HB_COMMON_BIND, to which both Materials() and Templates() write.
    int FNextBindId = 1;
};

} // namespace

// Writes the whole shop or reports failure by an exception. The same seed, scale, salt and base
// date are needed to get the same rows again.
void FillDemoFirm(Fb::IAttachment *attachment, quint32 seed, int scale, const QString &salt, const QDate &baseDate)
{
    // Another transaction's lock is given up to 60 seconds before the work fails.
    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kLockTimeoutSeconds);
    try {
        // The generator is a temporary and its prepared statements live inside its steps, so they
        // are gone before the commit below.
        TGenerator(attachment, transaction.Get(), seed, scale, salt, baseDate).Run();
    } catch (const Rtl::Exception &e) {
        // Adds where the error arose and keeps the message's text. Exceptions of other types pass
        // through unchanged.
        throw Rtl::Exception(QStringLiteral("demo data: %1").arg(e.Message()));
    }
    // Reached only if all steps succeeded. It stands outside the try block, so an error of the
    // commit itself goes to the caller without the prefix.
    transaction.Commit();
}

} // namespace DataServer::Provisioning::Demo
