/*
 * Exercises the report adapter from the binding of tables to the text that ends up on prepared
 * pages. A shared fixture fills in-memory tables and points one adapter at one report. Tests that
 * need pages load report XML, bind tables under the dataset names used there, add links, lookups,
 * sorting or filters, and then prepare the report. Others skip the pages and walk a binding's data
 * proxy by hand, calling First before they read rows. Binding again starts with Reset, so that
 * links and filters from an earlier binding do not add up.
 */
#include "TovrinUtils/Components/kvtControls/kvtFRAdapter.h"

#include "Platform/Ini/Ini.File.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPrinter>
#include <QTemporaryDir>

using Rtl::TVariant;

namespace {

// The nesting of the bands gives the print order: each order, then its items, then the components
// of each item. The two outer bands set printifdetailempty, so an order without items or an item
// without components still gets its line. Dataset names here must match the names given to From.
const QByteArray kThreeLevels = R"(<report name="frepORDERS">
<datasets><dataset name="ЗАКАЗЫ"/><dataset name="ПОДЗАКАЗЫ"/><dataset name="КОМПОНЕНТЫ"/></datasets>
<page width="210" height="297">
  <masterdata name="MasterData1" dataset="ЗАКАЗЫ" height="8" printifdetailempty="true"><text width="100" height="6">Заказ [ЗАКАЗЫ."ID"] [ЗАКАЗЫ."CUSTOMER"]</text>
    <detaildata name="DetailData1" dataset="ПОДЗАКАЗЫ" height="6" printifdetailempty="true"><text left="5" width="100" height="6">Изделие [ПОДЗАКАЗЫ."NAME"]</text>
      <detaildata name="SubdetailData1" dataset="КОМПОНЕНТЫ" height="6"><text left="10" width="100" height="6">Компонент [КОМПОНЕНТЫ."NAME"]</text></detaildata>
    </detaildata>
  </masterdata>
  <summary height="10"><picture name="Logo" width="20" height="10"/></summary>
</page></report>)";

class kvtFRAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Orders 1 and 3 share customer 10, so one handbook row has to serve two orders. Order 2
        // has no items, which covers the empty detail case.
        Orders.Add({QStringLiteral("ID"), QStringLiteral("CUSTOMER_ID")}, {1, 10});
        Orders.Add({QStringLiteral("ID"), QStringLiteral("CUSTOMER_ID")}, {2, 20});
        Orders.Add({QStringLiteral("ID"), QStringLiteral("CUSTOMER_ID")}, {3, 10});
        // Items 11 and 12 belong to order 1 and are not in alphabetical order, so sorting by NAME
        // visibly swaps them. Item 12 has no components.
        Items.Add({QStringLiteral("ID"), QStringLiteral("ORDER_ID"), QStringLiteral("NAME")}, {11, 1, QStringLiteral("Визитки")});
        Items.Add({QStringLiteral("ID"), QStringLiteral("ORDER_ID"), QStringLiteral("NAME")}, {12, 1, QStringLiteral("Буклет")});
        Items.Add({QStringLiteral("ID"), QStringLiteral("ORDER_ID"), QStringLiteral("NAME")}, {31, 3, QStringLiteral("Плакат")});
        Components.Add({QStringLiteral("ITEM_ID"), QStringLiteral("NAME")}, {11, QStringLiteral("Бумага")});
        Components.Add({QStringLiteral("ITEM_ID"), QStringLiteral("NAME")}, {11, QStringLiteral("Печать")});
        Components.Add({QStringLiteral("ITEM_ID"), QStringLiteral("NAME")}, {31, QStringLiteral("Ламинация")});
        // Keys of the handbook are texts: the platform's comparison would raise on text vs number.
        Customers.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {QStringLiteral("10"), QStringLiteral("ООО Ромашка")});
        Customers.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {QStringLiteral("20"), QStringLiteral("ИП Петров")});
        Adapter.SetReport(&Report);
        // The ini file lives in the fixture's temporary directory, so a printer remembered in one
        // test cannot show up in another.
        Adapter.SetSettingsFileName(Dir.path() + QStringLiteral("/settings.ini"));
    }

    // Collects text items in page and print order and leaves out pictures and other kinds. The
    // expected lists therefore check both the content and the sequence of the bands.
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto &page : Report.PreparedPages().Pages)
            for (const auto &item : page.Items)
                if (item.Kind == Report::TItemKind::ikText)
                    texts.append(item.Text);
        return texts;
    }

    // Can be called repeatedly, because Reset drops the previous bindings first. It also drops
    // filters and sorting, so tests add those after this call. MasterDetail takes the detail name,
    // the master name, the master's key field and the detail's field. The lookup adds a virtual
    // CUSTOMER: order 2 has CUSTOMER_ID 20, which finds the handbook row "20" and yields its NAME.
    void BindOrders()
    {
        Adapter.Reset()
            .From(&Orders, QStringLiteral("ЗАКАЗЫ"))
            .From(&Items, QStringLiteral("ПОДЗАКАЗЫ"))
            .From(&Components, QStringLiteral("КОМПОНЕНТЫ"))
            .MasterDetail(QStringLiteral("ПОДЗАКАЗЫ"), QStringLiteral("ЗАКАЗЫ"), QStringLiteral("ID"), QStringLiteral("ORDER_ID"))
            .MasterDetail(QStringLiteral("КОМПОНЕНТЫ"), QStringLiteral("ПОДЗАКАЗЫ"), QStringLiteral("ID"), QStringLiteral("ITEM_ID"))
            .Lookup(QStringLiteral("ЗАКАЗЫ"), QStringLiteral("CUSTOMER"), QStringLiteral("CUSTOMER_ID"), &Customers,
                    QStringLiteral("ID"), QStringLiteral("NAME"));
    }

    // Members are destroyed in reverse order, so the adapter goes first, while the report and the
    // tables it points to still exist.
    QTemporaryDir Dir;
    TkvtDataList Orders, Items, Components, Customers;
    Report::TReport Report;
    TkvtFRAdapter Adapter;
};

TEST_F(kvtFRAdapterTest, ThreeLevelMasterDetailWithLookup)
{
    Report.LoadFromXml(kThreeLevels, QStringLiteral("orders.xml"));
    BindOrders();
    Adapter.Sort(QStringLiteral("ПОДЗАКАЗЫ"), QStringLiteral("NAME"));
    ASSERT_TRUE(Adapter.PrepareReport()) << qPrintable(Report.LastError());
    // Item 12 comes before item 11 because of the sort and has no component line after it. Order 2
    // prints alone, and order 3 gets only item 31 with its single component.
    EXPECT_EQ(Texts(), QStringList({QStringLiteral("Заказ 1 ООО Ромашка"), QStringLiteral("Изделие Буклет"),
                                    QStringLiteral("Изделие Визитки"), QStringLiteral("Компонент Бумага"),
                                    QStringLiteral("Компонент Печать"), QStringLiteral("Заказ 2 ИП Петров"),
                                    QStringLiteral("Заказ 3 ООО Ромашка"), QStringLiteral("Изделие Плакат"),
                                    QStringLiteral("Компонент Ламинация")}));
    EXPECT_TRUE(Adapter.ProxiesBuilt());
    // Three tables were bound to the three names in the XML, so a larger number would mean that a
    // dataset was registered twice.
    EXPECT_EQ(Report.EnabledDataSets.size(), 3);
    EXPECT_EQ(Report.DataSets.size(), 3);
}

TEST_F(kvtFRAdapterTest, BindingsAndDataSets)
{
    TkvtDataList other;
    // The two names differ only in case and so address the same binding. The spelling of the first
    // call stays as the user name.
    Adapter.From(&Orders, QStringLiteral("Order Items")).From(&other, QStringLiteral("order items"));
    ASSERT_EQ(Adapter.Bindings().Count(), 1); // one binding, the second call replaced its table
    TkvtFRBinding *b = Adapter.Bindings().Items(0);
    EXPECT_EQ(b->DataList(), &other);
    ASSERT_NE(b->Dataset(), nullptr);
    EXPECT_EQ(b->Dataset()->UserName, QStringLiteral("Order Items"));
    // The component name is built from the user name with a prefix, and the space becomes an
    // underscore.
    EXPECT_EQ(b->Dataset()->Name, QStringLiteral("frxDS_Order_Items"));
    EXPECT_TRUE(b->OwnsDataset());
    EXPECT_EQ(Adapter.Bindings().FindByDataset(b->Dataset()), b);

    Report::TUserDataSet own;
    own.UserName = QStringLiteral("СЧЕТА");
    // A dataset supplied by the caller is used as it is, and its UserName becomes the name of the
    // binding. The search ignores case for Cyrillic letters too.
    Adapter.From(&Orders, &own);
    EXPECT_EQ(Adapter.Bindings().FindByName(QStringLiteral("счета"))->Dataset(), &own);
    EXPECT_EQ(Adapter.Bindings().FindByName(QStringLiteral("СЧЕТА"))->DisplayName(), QStringLiteral("СЧЕТА"));

    // Calls for a binding that does not exist do nothing.
    Adapter.Filter(QStringLiteral("NOPE"), QStringLiteral("ID"), TVariant(1)).Sort(QStringLiteral("NOPE"), QStringLiteral("ID"));
    // Still the two bindings made by From: the unknown name neither failed nor created a new one.
    EXPECT_EQ(Adapter.Bindings().Count(), 2);

    // The field list: columns, then virtual fields, then lookups not listed yet.
    Orders.AddComputedField(QStringLiteral("TWICE"), [](const TkvtDataRecord *r) { return TVariant(r->GetInt(QStringLiteral("ID")) * 2); });
    Adapter.Reset().From(&Orders, QStringLiteral("ЗАКАЗЫ"));
    Adapter.Lookup(QStringLiteral("ЗАКАЗЫ"), QStringLiteral("CUSTOMER"), QStringLiteral("CUSTOMER_ID"), &Customers,
                   QStringLiteral("ID"), QStringLiteral("NAME"));
    // FieldsText holds only the virtual field that the lookup added, while FieldListOf below gives
    // the complete list.
    EXPECT_EQ(Adapter.Bindings().Items(0)->Dataset()->FieldsText, QStringLiteral("CUSTOMER"));
    EXPECT_EQ(TkvtFRAdapter::FieldListOf(*Adapter.Bindings().Items(0)).toLower(), QStringLiteral("id;customer_id;twice;customer"));

    Adapter.Reset();
    EXPECT_EQ(Adapter.Bindings().Count(), 0);
    EXPECT_TRUE(Adapter.BandLinks().empty());
}

TEST_F(kvtFRAdapterTest, ProxyEdgeCases)
{
    TkvtDataList t;
    // K holds a float, an integer and a text in turn, so one filter value is compared across
    // types. The third row has no WHEN field at all.
    t.Add({QStringLiteral("K"), QStringLiteral("TXT"), QStringLiteral("WHEN")}, {5.0, QStringLiteral("Abc"), QStringLiteral("2024-03-05T14:30:00")});
    t.Add({QStringLiteral("K"), QStringLiteral("TXT"), QStringLiteral("WHEN")}, {7, QStringLiteral("abc"), QStringLiteral("")});
    t.Add({QStringLiteral("K"), QStringLiteral("TXT")}, {QStringLiteral("5"), QStringLiteral("00123")});
    // Rows holds the expected positions in the source table, counted from 0, not values of a key
    // field.
    struct TCase {
        const char *Name;
        const char *Field;
        TVariant Value;
        std::vector<int> Rows;
    };
    const TCase filters[] = {
        {"NumberMatchesFloat", "K", TVariant(5), {0, 2}}, // 5 = 5.0, and "5" by its text
        {"TextExactCase", "TXT", TVariant(QStringLiteral("abc")), {1}},
        {"TextMatchesNumberByText", "K", TVariant(QStringLiteral("7")), {1}},
        {"NullMatchesNothing", "K", TVariant::Null(), {}},
        {"MissingField", "NOPE", TVariant(1), {}},
    };
    for (const auto &c : filters) {
        Adapter.Reset().From(&t, QStringLiteral("T")).Filter(QStringLiteral("T"), QString::fromUtf8(c.Field), c.Value);
        // Proxy is used directly because Filter was called on this binding. The binding further
        // down has only a table and asks EnsureProxy for its proxy.
        TkvtFRDataProxy *p = Adapter.Bindings().Items(0)->Proxy();
        p->First();
        EXPECT_EQ(p->FilteredIndexes(), c.Rows) << c.Name;
    }

    Adapter.Reset().From(&t, QStringLiteral("T"));
    TkvtFRDataProxy *p = Adapter.Bindings().Items(0)->EnsureProxy();
    EXPECT_TRUE(p->GetValue(QStringLiteral("K")).IsNull()); // no current row before the walk
    p->First();
    const TVariant when = p->GetValue(QStringLiteral("WHEN"));
    // The field stores an ISO text, but the proxy hands out a date value, so a report can apply
    // date formats to it.
    EXPECT_EQ(when.VarType(), Rtl::TVarType::varDate);
    EXPECT_EQ(Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), when.ToDateTime()), QStringLiteral("2024-03-05 14:30"));
    p->Next();
    EXPECT_TRUE(p->GetValue(QStringLiteral("WHEN")).IsNull()); // an empty text is null
    p->Next();
    // The stored text "5" is handed out as an integer, while "00123" in the same row stays text
    // and so keeps its zeros.
    EXPECT_EQ(p->GetValue(QStringLiteral("K")), TVariant(qint64(5)));
    EXPECT_EQ(p->GetValue(QStringLiteral("TXT")), TVariant(QStringLiteral("00123")));
    // First stood on row 0 and two Next calls led to row 2, so this third one passes the end of
    // the three rows.
    p->Next();
    EXPECT_TRUE(p->Eof());
    EXPECT_EQ(p->CurrentRecord(), t.GetItem(2)); // beyond the end: the last row
    EXPECT_TRUE(p->GetValue(QStringLiteral("UNKNOWN")).IsNull());

    // The number test: an optional "-" and up to 15 digits without a leading zero.
    const std::pair<const char *, TVariant> numbers[] = {
        {"123", TVariant(qint64(123))},
        {"-42", TVariant(qint64(-42))},
        {"0", TVariant(qint64(0))},
        {"999999999999999", TVariant(qint64(999999999999999))},
        {"1234567890123456", TVariant(QStringLiteral("1234567890123456"))},
        {"00123", TVariant(QStringLiteral("00123"))},
        {"-0", TVariant(QStringLiteral("-0"))},
        {"12.5", TVariant(QStringLiteral("12.5"))},
        {"7707083893", TVariant(qint64(7707083893))},
        {"40702810900000012345", TVariant(QStringLiteral("40702810900000012345"))},
    };
    // Fifteen nines still become a number, but one digit more stays text. The limit keeps long
    // codes such as the 20-digit one intact, since they would not fit into 64 bits.
    for (const auto &[text, expected] : numbers) {
        // The table is destroyed at the end of each pass while the adapter still has a binding for
        // it. That works because bindings drop freed tables, as FreedTablesAndReportAreDropped
        // checks.
        TkvtDataList one;
        one.Add({QStringLiteral("V")}, {QString::fromUtf8(text)});
        Adapter.Reset().From(&one, QStringLiteral("ONE"));
        TkvtFRDataProxy *q = Adapter.Bindings().Items(0)->EnsureProxy();
        q->First();
        EXPECT_EQ(q->GetValue(QStringLiteral("V")), expected) << text;
    }
}

TEST_F(kvtFRAdapterTest, MasterWithoutCurrentRowShowsAllDetails)
{
    TkvtDataList empty;
    Adapter.From(&empty, QStringLiteral("M")).From(&Items, QStringLiteral("D"));
    Adapter.MasterDetail(QStringLiteral("D"), QStringLiteral("M"), QStringLiteral("ID"), QStringLiteral("ORDER_ID"));
    // Connects the detail proxy to its master without preparing a report, so the rows can be
    // inspected directly.
    Adapter.InitMasterProxies();
    TkvtFRDataProxy *d = Adapter.Bindings().FindByName(QStringLiteral("D"))->Proxy();
    d->First();
    // The link is in place, but the empty master has no current row to supply an ID, so the detail
    // is not restricted and all three items stay.
    EXPECT_EQ(d->FilteredIndexes(), std::vector<int>({0, 1, 2}));
    // The last argument reverses the order. The new order shows after the next First, with no
    // second call of InitMasterProxies.
    Adapter.Sort(QStringLiteral("D"), QStringLiteral("NAME"), true);
    d->First();
    EXPECT_EQ(d->FilteredIndexes(), std::vector<int>({2, 0, 1})); // Плакат, Визитки, Буклет
}

TEST_F(kvtFRAdapterTest, ValueComparisonNeverRaises)
{
    // When a text meets a number, the number is turned into text, not the other way round. So "5"
    // equals 5, but "5.0" differs from the float 5.0, and "abc" against 1 is simply unequal
    // instead of a conversion error.
    const struct {
        const char *Name;
        TVariant A, B;
        bool Equal;
    } cases[] = {
        {"NullsEqual", TVariant::Null(), TVariant::Null(), true},
        {"NullAndValue", TVariant::Null(), TVariant(0), false},
        {"IntAndFloat", TVariant(5), TVariant(5.0), true},
        {"TextAndNumberByText", TVariant(QStringLiteral("5")), TVariant(5), true},
        {"TextAndFloatByText", TVariant(QStringLiteral("5.0")), TVariant(5.0), false},
        {"TextCase", TVariant(QStringLiteral("A")), TVariant(QStringLiteral("a")), false},
        {"NotANumberText", TVariant(QStringLiteral("abc")), TVariant(1), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FRValuesEqual(c.A, c.B), c.Equal) << c.Name;
}

TEST_F(kvtFRAdapterTest, PicturesFromBase64Fields)
{
    QImage red(3, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // The three orders cover a valid picture, a text that is not Base64, and valid Base64 whose
    // bytes are not an image.
    Orders.GetItem(0)->SetField(QStringLiteral("LOGO"), TFieldValue(QString::fromLatin1(png.toBase64())));
    Orders.GetItem(1)->SetField(QStringLiteral("LOGO"), TFieldValue(QStringLiteral("это не Base64!")));
    Orders.GetItem(2)->SetField(QStringLiteral("LOGO"), TFieldValue(QStringLiteral("bm90IGEgcGljdHVyZQ=="))); // "not a picture"

    Report.LoadFromXml(kThreeLevels, QStringLiteral("orders.xml"));
    auto *logo = dynamic_cast<Report::TPictureObject *>(Report.FindObject(QStringLiteral("Logo")));
    ASSERT_NE(logo, nullptr);
    int previousCalls = 0;
    // Set before the adapter prepares anything, so the adapter finds a handler already in place
    // and has to chain to it.
    Report.OnBeforePrint = [&](Report::TReportObject *) { ++previousCalls; };
    // The logo sits in the summary, after the orders have been walked. Filtering to one order per
    // pass makes it certain which row supplies the picture.
    for (int row = 0; row < 3; ++row) {
        BindOrders();
        Adapter.Filter(QStringLiteral("ЗАКАЗЫ"), QStringLiteral("ID"), TVariant(row + 1))
            .Picture(QStringLiteral("ЗАКАЗЫ"), QStringLiteral("LOGO"), QStringLiteral("logo"));
        ASSERT_TRUE(Adapter.PrepareReport());
        // Passes 1 and 2 must also clear the picture left by pass 0, otherwise a bad field would
        // print the previous order's logo. The same object is checked in each pass.
        EXPECT_EQ(logo->Picture.size(), row == 0 ? QSize(3, 2) : QSize(0, 0)) << row;
        EXPECT_EQ(logo->Picture.isNull(), row != 0) << row;
    }
    EXPECT_GT(previousCalls, 0); // the handler the adapter took over still runs first
    Adapter.Reset();
    // The count starts again from zero, so that only calls from the following run, made on the
    // report without the adapter, are counted.
    previousCalls = 0;
    ASSERT_TRUE(Report.PrepareReport());
    EXPECT_GT(previousCalls, 0); // and is given back
}

TEST_F(kvtFRAdapterTest, BandsBindToDataSetsByName)
{
    Report.LoadFromXml(kThreeLevels, QStringLiteral("orders.xml"));
    Adapter.From(&Orders, QStringLiteral("ORDERS LIST")).BandToDataset(QStringLiteral("MasterData1"), QStringLiteral("ORDERS LIST"));
    ASSERT_TRUE(Adapter.PrepareReport());
    // The texts still refer to ЗАКАЗЫ, yet ID comes from the table linked to the band. No lookup
    // is bound here, so CUSTOMER is empty and each line ends in a space. The detail datasets have
    // no tables and print nothing.
    EXPECT_EQ(Texts(), QStringList({QStringLiteral("Заказ 1 "), QStringLiteral("Заказ 2 "), QStringLiteral("Заказ 3 ")}));
}

TEST_F(kvtFRAdapterTest, LastPrinterIsRememberedPerReport)
{
    // The name becomes part of the ini section, here "Report_frepORDERS", which keeps the
    // remembered printers of different reports apart.
    Report.Name = QStringLiteral("frepORDERS");
    Report.LoadFromXml(kThreeLevels, QStringLiteral("orders.xml"));
    BindOrders();
    ASSERT_TRUE(Adapter.PrepareReport());
    // Nothing has been stored yet, so preparing leaves the printer name empty.
    EXPECT_TRUE(Report.PrinterName.isEmpty());

    // The remembered value is this property, not the name of the QPrinter passed in. That one
    // writes a PDF file, so the test needs no real printer.
    Report.PrinterName = QStringLiteral("Kyocera FS-1040");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(Dir.path() + QStringLiteral("/printed.pdf"));
    ASSERT_TRUE(Report.Print(printer));
    const auto ini = Ini::TIniFile::Load(Adapter.SettingsFileName());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Report_frepORDERS"), QStringLiteral("LastPrinter"), QString()),
              QStringLiteral("Kyocera FS-1040"));
    EXPECT_GT(QFileInfo(printer.outputFileName()).size(), 1000);

    // Clearing the name first proves that the value seen after preparing comes from the ini file
    // and not from the earlier assignment.
    Report.PrinterName.clear();
    BindOrders();
    ASSERT_TRUE(Adapter.PrepareReport());
    EXPECT_EQ(Report.PrinterName, QStringLiteral("Kyocera FS-1040"));
}

TEST_F(kvtFRAdapterTest, FreedTablesAndReportAreDropped)
{
    auto table = std::make_unique<TkvtDataList>();
    table->Add({QStringLiteral("ID")}, {1});
    Adapter.From(table.get(), QStringLiteral("T"));
    Report.LoadFromXml(R"(<report><datasets><dataset name="T"/></datasets><page>
        <masterdata dataset="T" height="5"><text width="10" height="5">[T."ID"]</text></masterdata></page></report>)",
                       QStringLiteral("t.xml"));
    table.reset();
    // The binding itself remains after its table is freed; only its pointer becomes null.
    EXPECT_EQ(Adapter.Bindings().Items(0)->DataList(), nullptr);
    // A binding without a table counts as a dataset with no rows: preparing succeeds and no master
    // line is printed.
    ASSERT_TRUE(Adapter.PrepareReport());
    EXPECT_TRUE(Texts().isEmpty());

    auto report = std::make_unique<Report::TReport>();
    TkvtFRAdapter adapter;
    adapter.SetReport(report.get());
    report.reset();
    EXPECT_EQ(adapter.Report(), nullptr);
    // With its report gone the adapter returns false, which callers must tell apart from the empty
    // but successful run above.
    EXPECT_FALSE(adapter.PrepareReport());
}

} // namespace
