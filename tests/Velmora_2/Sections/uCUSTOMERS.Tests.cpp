// The customers section: the request and reply of the suggestions service, the frame against the
// real data server (search, new rows, soft deletion and its save), and the fill button against a
// local HTTPS peer with a CA of its own.

#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestCa.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestPeer.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "Velmora_2/Sections/uCUSTOMERS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"
#include "support/WidgetTest.h"

#include <QMenu>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <atomic>

using namespace ModelTest;
using namespace CustomersLookup;
using ThreadingTest::PumpMainUntil;

namespace {

// Returns the value of the first pair whose field matches, as text, so a numeric 0 is compared as
// "0". A field absent from the list gives the marker text, which keeps "not written at all" apart
// from "written as an empty text"; the reply tests rely on that difference.
QString Written(const TFieldWrites &AWrites, const char *AField)
{
    for (const auto &[field, value] : AWrites)
        if (field == QLatin1String(AField))
            return value.AsString();
    return QStringLiteral("<not written>");
}

// The bodies are compared byte for byte, so the order of the keys and the absence of spaces are
// part of what is checked. Twelve digits give INDIVIDUAL, ten give LEGAL, and a bank query carries
// no type key at all.
TEST(CustomersLookupRequest, TheBodyNamesTheKindByTheLengthOfTheINN)
{
    const struct {
        const char *Name;
        TLookupMode Mode;
        const char *Query;
        const char *Body;
    } cases[] = {
        {"TwelveDigitsAreAnIndividual", TLookupMode::lmCompany, "500100732259", R"({"query":"500100732259","type":"INDIVIDUAL"})"},
        {"TenDigitsAreALegalEntity", TLookupMode::lmCompany, "7707083893", R"({"query":"7707083893","type":"LEGAL"})"},
        {"ABankHasNoType", TLookupMode::lmBank, "044525225", R"({"query":"044525225"})"},
        {"TheWriterEscapes", TLookupMode::lmBank, "a\"b\\", R"({"query":"a\"b\\"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LookupBody(c.Mode, QString::fromUtf8(c.Query)), QByteArray(c.Body));
    }
    // The two paths differ in their last segment, and the scripted peer in CustomersFill tells the
    // two requests apart by that same ending.
    EXPECT_EQ(LookupPath(TLookupMode::lmCompany), QStringLiteral("/suggestions/api/4_1/rs/findById/party"));
    EXPECT_EQ(LookupPath(TLookupMode::lmBank), QStringLiteral("/suggestions/api/4_1/rs/findById/bank"));
}

// The two validators accept disjoint lengths: nine digits are a BIC, ten or twelve an INN, and
// eleven are neither. The last row holds ten full-width digits, which Unicode classes as digits,
// so a check that asks only whether a character is a digit would let them through; both validators
// must refuse them.
TEST(CustomersLookupRequest, OnlyDigitsOfTheRightLengthAreSent)
{
    const struct {
        const char *Text;
        bool Inn;
        bool Bic;
    } cases[] = {
        {"7707083893", true, false},   {"500100732259", true, false}, {"044525225", false, true},
        {"77070838930", false, false}, {"770708389", false, true},    {"7707\"83893", false, false},
        {"77070838 3", false, false},  {"", false, false},            {"７７０７０８３８９３", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsValidInn(QString::fromUtf8(c.Text)), c.Inn);
        EXPECT_EQ(IsValidBic(QString::fromUtf8(c.Text)), c.Bic);
    }
    // The baseline has to pass first, or the refusals below would prove nothing. Name, address and
    // token are given in that order, and the remaining members keep their defaults.
    TLookupSettings settings{QStringLiteral("Подсказки"), QStringLiteral("https://127.0.0.1:1"), QString(40, u'a')};
    EXPECT_TRUE(SettingsProblem(settings).isEmpty());
    // An empty token, one of 39 characters, one in upper case, and one of 39 letters plus a
    // newline. The last is 40 characters long, so a length check alone would accept it, and the
    // newline would then end up inside the Authorization header.
    for (const QString &token : {QString(), QString(39, u'a'), QString(40, u'A'), QString(39, u'a') + u'\n'}) {
        settings.Token = token;
        EXPECT_FALSE(SettingsProblem(settings).isEmpty()) << token.toStdString();
    }
    // The good token is put back so that the scheme of the address is the one thing left to
    // refuse.
    settings.Token = QString(40, u'a');
    settings.BaseUrl = QStringLiteral("http://127.0.0.1:1");
    EXPECT_FALSE(SettingsProblem(settings).isEmpty()) << "plain http";
}

// A reply as the service gives it, with escaped quotes and \u escapes in the values.
const char kLegalReply[] = R"({"suggestions":[{"value":"ООО \"Ромашка\" \u00abЮг\u00bb","data":{"type":"LEGAL",
    "kpp":"770701001","ogrn":"1027700132195","management":{"name":"Иванов \"Босс\" Иван"},
    "address":{"value":"г Москва, ул \"Садовая\", д 1","data":{"postal_code":"101000","region_kladr_id":"7700000000000",
    "region_with_type":"г Москва","city":"Москва","city_district_with_type":null,"street":"Садовая","house":"1",
    "block":"2","flat":"\u0031\u0030"}}}}]})";

TEST(CustomersLookupReply, EscapesLandExactly_AndEachTypeWritesItsFields)
{
    QString error;
    const std::optional<TFieldWrites> legal = ReadLookupReply(TLookupMode::lmCompany, QByteArray(kLegalReply), error);
    ASSERT_TRUE(legal) << error.toStdString();
    EXPECT_EQ(Written(*legal, "ORG_NAME"), QStringLiteral("ООО \"Ромашка\" «Юг»"));
    EXPECT_EQ(Written(*legal, "ORG_SHORT_NAME"), QStringLiteral("ООО \"Ромашка\" «Юг»"));
    EXPECT_EQ(Written(*legal, "DIRECTOR"), QStringLiteral("Иванов \"Босс\" Иван"));
    EXPECT_EQ(Written(*legal, "CUSTOMER_TYPE_ID"), QStringLiteral("0"));
    EXPECT_EQ(Written(*legal, "TRRC_KPP"), QStringLiteral("770701001"));
    EXPECT_EQ(Written(*legal, "OGRN"), QStringLiteral("1027700132195"));
    // The legal address is the postal code, a comma with a space, and the address value: "101000"
    // and "г Москва, ул ..." are joined into one line.
    EXPECT_EQ(Written(*legal, "ADDRESS_JUR"), QStringLiteral("101000, г Москва, ул \"Садовая\", д 1"));
    // Of the region's thirteen-digit code 7700000000000 the first two digits are kept, which gives
    // 77.
    EXPECT_EQ(Written(*legal, "ADDR_REGION_CODE"), QStringLiteral("77"));
    // The expected text is empty and not the marker from Written, so the field is among the writes
    // and replaces whatever the row held before.
    EXPECT_EQ(Written(*legal, "ADDR_DISTRICT"), QString()) << "null is an empty text";
    EXPECT_EQ(Written(*legal, "ADDR_FLAT"), QStringLiteral("10"));
    // The separate name parts belong to an individual. A legal entity's reply leaves those columns
    // out of the list, so their old values are not touched.
    EXPECT_EQ(Written(*legal, "DIRECTOR_SURNAME"), QStringLiteral("<not written>"));

    const QByteArray individual = R"({"suggestions":[{"value":"ИП Петров Пётр","data":{"type":"INDIVIDUAL",
        "ogrn":"304500116000157","fio":{"surname":"Петров","name":"Пётр","patronymic":null}}}]})";
    const std::optional<TFieldWrites> person = ReadLookupReply(TLookupMode::lmCompany, individual, error);
    ASSERT_TRUE(person);
    EXPECT_EQ(Written(*person, "CUSTOMER_TYPE_ID"), QStringLiteral("1"));
    // The full name is put together from the parts of fio. With a null patronymic there is no
    // trailing space: "Петров" and "Пётр" give "Петров Пётр".
    EXPECT_EQ(Written(*person, "DIRECTOR"), QStringLiteral("Петров Пётр"));
    EXPECT_EQ(Written(*person, "DIRECTOR_PATRONYMIC"), QString());
    // The individual's reply has no kpp, yet the field is written, as "0", so a KPP left from an
    // earlier company does not stay in the row.
    EXPECT_EQ(Written(*person, "TRRC_KPP"), QStringLiteral("0"));
    // Postal code and address value are both absent, and the joining comma and space remain
    // between the two empty parts.
    EXPECT_EQ(Written(*person, "ADDRESS_JUR"), QStringLiteral(", ")) << "no address: the two empty parts";

    const std::optional<TFieldWrites> bank = ReadLookupReply(
        TLookupMode::lmBank, R"({"suggestions":[{"value":"ПАО \"Банк\"","data":{"correspondent_account":"30101810400000000225"}}]})",
        error);
    ASSERT_TRUE(bank);
    // The count matters as much as the values: a bank reply may write two fields and nothing of
    // the company's, even though its name arrives under the same "value" key.
    EXPECT_EQ(bank->size(), 2u);
    EXPECT_EQ(Written(*bank, "BANK"), QStringLiteral("ПАО \"Банк\""));
    EXPECT_EQ(Written(*bank, "CORR_ACCOUNT"), QStringLiteral("30101810400000000225"));
}

// Two kinds of failure are told apart. Text that parses but has no first suggestion is "Not
// found", even when "suggestions" is an object or the root is an array; text that does not parse
// is "Invalid JSON response". In both cases the result is an empty optional, so the caller has no
// list of writes to apply by mistake.
TEST(CustomersLookupReply, WithoutAFirstSuggestionNothingIsWritten)
{
    const struct {
        const char *Name;
        const char *Reply;
        const char *Error;
    } cases[] = {
        {"NoSuggestions", R"({"suggestions":[]})", "Not found"},
        {"NotAnArray", R"({"suggestions":{}})", "Not found"},
        {"NotAnObject", R"([1])", "Not found"},
        {"Truncated", R"({"suggestions":[{"value":"x")", "Invalid JSON response"},
        {"BadEscape", R"({"suggestions":[{"value":"\q"}]})", "Invalid JSON response"},
        {"TrailingGarbage", R"({"suggestions":[]} x)", "Invalid JSON response"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        QString error;
        EXPECT_FALSE(ReadLookupReply(TLookupMode::lmCompany, QByteArray(c.Reply), error));
        // Just the beginning of the message is compared, which leaves room for details of the
        // parse error after it.
        EXPECT_TRUE(error.startsWith(QLatin1String(c.Error))) << error.toStdString();
    }
}

// Follows one token through the settings: read as plain text, replaced by its protected form, then
// read back to the same value. The ini lives in memory here; the key file is what needs the
// temporary directory.
TEST(CustomersLookupSettings, TheTokenIsStoredProtected)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::unique_ptr<DataProtection::IKeyStore>> stores;
    stores.push_back(std::make_unique<DataProtection::TKeyFileStore>(dir.filePath(QStringLiteral("key"))));
    // The protector is set through a static function and so outlives this test unless it is taken
    // out again. The checks from here on are EXPECT and not ASSERT, so a failed one still lets
    // control reach the reset on the last line.
    SettingsFile::SetAuthCodeProtector(std::make_unique<DataProtection::TDataProtector>(std::move(stores)));
    Ini::TIniFile ini;
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    ini.WriteString(kSettingsSection, QStringLiteral("Name"), QStringLiteral("Подсказки"));
    ini.WriteString(kSettingsSection, QStringLiteral("BaseUrl"), QStringLiteral("https://suggest.example"));
    ini.WriteString(kSettingsSection, QStringLiteral("TimeoutMs"), QStringLiteral("2500"));
    ini.WriteString(kSettingsSection, QStringLiteral("Token"), token);
    // A token written by hand is read as it stands and then stored protected, once.
    EXPECT_EQ(ReadLookupSettings(ini).Token, token);
    EXPECT_TRUE(ProtectStoredToken(ini));
    // Looks at the bytes that would go to disk, not at a value read through the settings, since
    // reading turns the protected form back into the token.
    EXPECT_FALSE(ini.ToBytes().contains(token.toLatin1()));
    // A second call finds the protected form, reports that nothing changed and must not wrap it
    // again; the read below would otherwise not give back the original token.
    EXPECT_FALSE(ProtectStoredToken(ini));
    const TLookupSettings read = ReadLookupSettings(ini);
    EXPECT_EQ(read.Token, token);
    EXPECT_EQ(read.Name, QStringLiteral("Подсказки"));
    EXPECT_EQ(read.BaseUrl, QStringLiteral("https://suggest.example"));
    EXPECT_EQ(read.TimeoutMs, 2500);
    // No user agent was written to the ini, so this one comes from the reader itself.
    EXPECT_TRUE(read.UserAgent.startsWith(QStringLiteral("Velmora/")));
    // Takes the protector out before the temporary directory with its key file is removed at the
    // end of the scope.
    SettingsFile::SetAuthCodeProtector(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The frame against the data server

class CustomersSection : public TDMAPollingTest {
protected:
    // Brings up the data server through the base fixture, fills both lists from it and shows the
    // frame on top. The lists are loaded before the frame is built, so its first display already
    // has customers and a current row, which several tests take for granted.
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone; without this
        // check the lines below would run on a fixture that was not set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = kSectionCustomers;
        // Both lists as the handbook wave loads them.
        for (const auto &[list, sql] : {std::pair{DMM->kvtHB_CUSTOMERS, "SELECT * FROM HB_CUSTOMERS ORDER BY ORG_SHORT_NAME"},
                                        std::pair{DMM->kvtHB_CONTACTS, "SELECT * FROM HB_CONTACTS ORDER BY FULLNAME"}}) {
            const Json::Value rows = Rows(QString::fromLatin1(sql));
            list->LoadFromJSONArray(&rows);
            // Loaded rows become the unchanged state. Otherwise they could count as edits, and the
            // tests that look for unsaved changes would see them before the user has typed
            // anything.
            list->ChangeTracker().AcceptChanges();
        }
        bool done = false;
        // The call finishes through its callback, so the main loop has to be pumped until the flag
        // is set; going on sooner would build the frame while the polling is still being advanced.
        FDMA->FPolling()->AdvanceVersions({QStringLiteral("HB_CUSTOMERS"), QStringLiteral("HB_CONTACTS")},
                                          [&] { done = true; });
        ASSERT_TRUE(PumpMainUntil([&] { return done; }));
        // An empty list would leave the frame without a current customer, so the set-up stops here
        // with a clear cause.
        ASSERT_GT(DMM->kvtHB_CUSTOMERS->Count(), 0);
        Frame = std::make_unique<TFrCUSTOMERS>();
        Frame->resize(1400, 800);
        Frame->show();
        // InitCustomers runs once for a new frame and before the first FrSHOW. FrSHOW may be
        // called again later, as the search test does to show the section anew.
        Frame->InitCustomers();
        Frame->FrSHOW();
    }
    // Also runs when SetUp was skipped or stopped early, where resetting the empty pointer does
    // nothing. The frame works on DMM's lists and on the shared control objects, so it is
    // destroyed before the base fixture is torn down and before those objects are released.
    void TearDown() override
    {
        Frame.reset();
        TDMAPollingTest::TearDown();
        delete &TkvtManager::Default();
        TFormHelper::ReleaseInstance();
    }
    // Clicks the centre of an element found by its id. Refresh comes first so that the rectangle
    // belongs to the panel's current content. An empty rectangle means there is nothing to click.
    // The ASSERT ends this helper and not the calling test, which goes on with the failure
    // recorded.
    void Click(Html::THtmlPanel *APanel, const QString &AId, Qt::MouseButton AButton = Qt::LeftButton)
    {
        APanel->Refresh();
        const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(APanel->viewport(), rect.center(), AButton);
    }
    // Starts a save and pumps the main loop until it is no longer in progress. That says the save
    // has ended, not that it succeeded, so callers read the row back from the server.
    void Save()
    {
        FDMA->DoSaveAll();
        ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress(); }));
    }
    // Collects the ids of the rows in the grid's tree, passing over nodes that have no record.
    // They are sorted, so comparisons do not depend on the grid's sort order, and expected lists
    // must be written in ascending order.
    static std::vector<qint64> Shown(TkvtVTAdapter *AGrid)
    {
        std::vector<qint64> ids;
        for (TreeGrid::TTreeNode *node = AGrid->Tree()->GetFirst(); node; node = AGrid->Tree()->GetNext(node))
            if (const TkvtDataRecord *row = AGrid->GetRecordFromNode(node))
                ids.push_back(row->GetInt64(QStringLiteral("ID")));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The edit's text replaced by typing into the shown frame.
    void TypeInto(TkvtEdit *AEdit, const QString &AText)
    {
        // Keys go to the window and reach whichever edit has the focus, so a hidden edit could not
        // receive them. Tests open the right card before they call this.
        ASSERT_TRUE(AEdit->isVisible()) << AEdit->objectName().toStdString();
        // The window is active before the edit takes the focus, as after the user's click.
        if (!Frame->isActiveWindow()) {
            Frame->activateWindow();
            ASSERT_TRUE(PumpMainUntil([&] { return Frame->isActiveWindow(); })) << AEdit->objectName().toStdString();
        }
        AEdit->SetFocus();
        // With the whole text selected the first key typed replaces it. An empty text would send
        // no key and leave the old one standing, hence the Backspace in that case.
        AEdit->SelectAll();
        if (AText.isEmpty())
            TestSupport::PlatformKey(Frame.get(), Qt::Key_Backspace);
        else
            TestSupport::PlatformType(Frame.get(), AText);
        // The edit must hold exactly what was typed, wrong characters included. The test of bad
        // INNs depends on this: a quote inside the number has to reach the checks of the fill
        // button.
        EXPECT_EQ(AEdit->Text(), AText);
    }
    void Type(const QString &AText) { TypeInto(Frame->edSearch, AText); }
    // Reads the row straight from the server, past the lists and the frame, so a test sees what
    // was really stored. A missing row gives a null value.
    Json::Value ServerRow(const QString &ATable, qint64 AID)
    {
        const Json::Value rows = Rows(QStringLiteral("SELECT * FROM %1 WHERE ID = %2").arg(ATable).arg(AID));
        return rows.Count() ? rows.At(0) : Json::Value();
    }

    // Owned by the fixture but reset by hand in TearDown; left to the destructor, the frame would
    // outlive the base fixture's tear-down.
    std::unique_ptr<TFrCUSTOMERS> Frame;
};

// The rows are added to the loaded lists and not to the server, with ids from 900001 up to be
// recognisable. They cover a match in a customer, a match in a contact, and a deleted customer
// that must stay out of the results.
TEST_F(CustomersSection, Search_AsATable)
{
    TkvtDataList *customers = DMM->kvtHB_CUSTOMERS;
    TkvtDataList *contacts = DMM->kvtHB_CONTACTS;
    const QStringList customerFields = {QStringLiteral("ID"), QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("ORG_NAME"),
                                        QStringLiteral("DELETED")};
    customers->Add(customerFields, {900001, QStringLiteral("Зюйдвест"), QStringLiteral("ООО Зюйдвест"), false});
    customers->Add(customerFields, {900002, QStringLiteral("Норд"), QStringLiteral("ООО Норд"), false});
    customers->Add(customerFields, {900003, QStringLiteral("Зюйдвест удалённый"), QStringLiteral("x"), true});
    const QStringList contactFields = {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("FULLNAME"),
                                       QStringLiteral("JOB_TITLE"), QStringLiteral("DELETED")};
    contacts->Add(contactFields, {900011, 900001, QStringLiteral("Штурман"), QStringLiteral("Капитан"), false});
    contacts->Add(contactFields, {900012, 900001, QStringLiteral("Боцман"), QStringLiteral("Юнга"), false});
    contacts->Add(contactFields, {900013, 900002, QStringLiteral("Кок Флибустьеров"), QStringLiteral("Повар"), false});
    contacts->Add(contactFields, {900014, 900002, QStringLiteral("Лоцман"), QStringLiteral("Рулевой"), false});
    // This contact matches the search for "Флибустьер" as well, but its customer 900003 is
    // deleted. It must not bring that customer back, so the search is expected to give 900002
    // alone.
    contacts->Add(contactFields, {900015, 900003, QStringLiteral("Флибустьер"), QString(), false});
    // The added rows are accepted as unchanged, so the search works on a list with no pending
    // edits.
    customers->ChangeTracker().AcceptChanges();
    contacts->ChangeTracker().AcceptChanges();
    Frame->vtaContragents()->RefreshFromList();
    // The size of the full view, counted after the refresh so that it includes the rows just
    // added. It is compared by number, since the ids of the server's own customers are not fixed
    // here.
    const size_t all = Shown(Frame->vtaContragents()).size();

    // One text typed into the search box and the view it must leave. The cases run in order on one
    // frame, and each starts from the view of the one before, so they cannot be reordered freely.
    struct TCase {
        const char *Name;
        const char *Text;
        std::vector<qint64> Customers;           // empty with All: every customer
        bool All;
        // Zero means that no customer is left to select, and the contacts grid must then be empty
        // too.
        qint64 Focus;                            // the customer whose contacts are checked
        std::vector<qint64> Contacts;
    };
    // "Фл" follows "Флибустьер" on purpose: two characters are too few to search, so customer
    // 900002 and contact 900013 stay as they were. An empty text is shorter still but ends the
    // search, and 900002 then shows 900014 again beside 900013.
    const TCase cases[] = {
        {"CustomerMatch_ShowsAllItsContacts", "Зюйдвест", {900001}, false, 900001, {900011, 900012}},
        {"ContactOnlyMatch_ShowsItsCustomerAndOnlyThatContact", "Флибустьер", {900002}, false, 900002, {900013}},
        {"TwoCharactersLeaveThePreviousView", "Фл", {900002}, false, 900002, {900013}},
        {"NoMatch_ShowsNothing", "Ъъъъъ", {}, false, 0, {}},
        {"DeletedIsNeverFound", "удалённый", {}, false, 0, {}},
        {"EmptyTextRestoresEveryCustomer", "", {}, true, 900002, {900013, 900014}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Type(QString::fromUtf8(c.Text));
        const std::vector<qint64> shown = Shown(Frame->vtaContragents());
        if (c.All)
            EXPECT_EQ(shown.size(), all);
        else
            EXPECT_EQ(shown, c.Customers);
        if (c.Focus > 0) {
            // Moving the grid to the customer is what makes the frame take over its id and rebuild
            // the contacts; the two checks after it look at that result.
            ASSERT_TRUE(Frame->vtaContragents()->Locate(c.Focus));
            EXPECT_EQ(Frame->FCurrentContragentID, c.Focus);
            EXPECT_EQ(Shown(Frame->vtaContacts()), c.Contacts);
        } else {
            EXPECT_TRUE(Shown(Frame->vtaContacts()).empty());
        }
    }
    EXPECT_FALSE(Frame->FSearchActive);
    // Showing the section again ends a search and empties its box: box and grid agree.
    Type(QStringLiteral("Зюйдвест"));
    // Without a running search the FrSHOW below would have nothing to end, and the checks after it
    // would pass for the wrong reason.
    ASSERT_TRUE(Frame->FSearchActive);
    Frame->FrSHOW();
    EXPECT_FALSE(Frame->FSearchActive);
    EXPECT_EQ(Shown(Frame->vtaContragents()).size(), all);
    EXPECT_EQ(Frame->edSearch->Text(), QString());
}

// The binding goes by name: an edit is called "ed" followed by its column, so edWEB_SITE belongs
// to WEB_SITE. The first half checks that rule for each edit on both cards, the second follows one
// typed value to the server.
TEST_F(CustomersSection, EveryEditOfTheCards_IsBoundToAColumn_AndTheSiteTypedIsSaved)
{
    // No edit of either card takes text that no column keeps.
    const QStringList customers = DMM->kvtHB_CUSTOMERS->GetAllFieldNames();
    const QStringList contacts = DMM->kvtHB_CONTACTS->GetAllFieldNames();
    for (const auto &[cards, columns] : {std::pair{Frame->cpaCUSTOMERS, customers}, std::pair{Frame->cpaCONTACTS, contacts}})
        for (TkvtEdit *edit : cards->findChildren<TkvtEdit *>()) {
            SCOPED_TRACE(edit->objectName().toStdString());
            // The prefix is checked before it is cut off, as mid(2) would otherwise drop two
            // letters of some other name and compare nonsense.
            ASSERT_TRUE(edit->objectName().startsWith(QStringLiteral("ed")));
            EXPECT_TRUE(columns.contains(edit->objectName().mid(2), Qt::CaseInsensitive));
        }
    TkvtDataRecord *customer = Frame->vtaContragents()->CurrentRecord();
    ASSERT_NE(customer, nullptr);
    const qint64 id = customer->GetInt64(QStringLiteral("ID"));
    auto *site = Frame->findChild<TkvtEdit *>(QStringLiteral("edWEB_SITE"));
    ASSERT_NE(site, nullptr);
    // Switches to the card that holds the site's edit, since TypeInto refuses an edit that is not
    // visible.
    Click(Frame->paCON_RIGHT_CUSTOMERS_T, QStringLiteral("0"));
    TypeInto(site, QStringLiteral("print.example.ru"));
    // Nothing has moved the focus out of the edit yet, so the record must follow the typing itself
    // and not wait for the edit to be left.
    EXPECT_EQ(customer->GetStr(QStringLiteral("WEB_SITE")), QStringLiteral("print.example.ru"));
    EXPECT_TRUE(FDMA->FPolling()->HasUnsavedChanges());
    Save();
    // The value is read from the server, which shows that the column was part of the saved update.
    EXPECT_EQ(ServerRow(QStringLiteral("HB_CUSTOMERS"), id).Find("WEB_SITE")->AsString(), QStringLiteral("print.example.ru"));
}

// Follows new customers from the toolbar to the server. Until the save a row has a negative id of
// its own, and that is also what keeps contacts from being added to it: there is no server id yet
// for PARENT_ID to point to.
TEST_F(CustomersSection, NewCustomer_GetsTheDefaults_AndNoContactsUntilSaved)
{
    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("new_customer"));
    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("new_customer"));
    TkvtDataRecord *record = Frame->vtaContragents()->CurrentRecord();
    ASSERT_NE(record, nullptr);
    const qint64 id = record->GetInt64(QStringLiteral("ID"));
    EXPECT_LT(id, 0);
    // Negative ids pick out the rows that are not saved yet. Two clicks in a row must give two
    // rows with different ids, or the second addition would collide with the first.
    const std::vector<TkvtDataRecord *> fresh = DMM->kvtHB_CUSTOMERS->Filter(QStringLiteral("ID < 0"));
    ASSERT_EQ(fresh.size(), 2u) << "two quick additions get two rows";
    EXPECT_NE(fresh[0]->GetInt64(QStringLiteral("ID")), fresh[1]->GetInt64(QStringLiteral("ID")));
    const struct {
        const char *Field;
        const char *Value;
    } defaults[] = {{"CUSTOMER_TYPE_ID", "1"}, {"OWNERSHIP_TYPE_ID", "0"}, {"ORG_TYPE_ID", "0"},
                    {"ORG_SHORT_NAME", "Новый клиент"}, {"ORG_NAME", "Новый клиент"}, {"UID", "0000000000000"},
                    {"DISC_RATING_ID", "0"}, {"DIRECTOR_FUNC_ID", "1"}, {"CLASSIFIC_ID", "0"},
                    {"MOST_ACTIVE_CONT_ID", "0"}};
    for (const auto &d : defaults)
        EXPECT_EQ(record->GetStr(QLatin1String(d.Field)), QString::fromUtf8(d.Value)) << d.Field;
    EXPECT_FALSE(record->GetBool(QStringLiteral("DELETED")));
    // The time of creation differs from run to run, so the test asks only that one was set.
    EXPECT_FALSE(record->GetField(QStringLiteral("ADDED")).IsNull());
    EXPECT_EQ(Frame->findChild<TkvtEdit *>(QStringLiteral("edORG_NAME"))->Text(), QStringLiteral("Новый клиент"));

    // Unsaved: the new-contact tool stays disabled and shows no contacts.
    EXPECT_TRUE(Frame->paCONTACT_TOOLS->ElementById(QStringLiteral("new_contact")).HasClass(QStringLiteral("disabled")));
    EXPECT_TRUE(Shown(Frame->vtaContacts()).empty());
    const int contactsBefore = DMM->kvtHB_CONTACTS->Count();
    // Calls the method directly, past the disabled tool. The method has to refuse by itself, and
    // the unchanged count shows that no contact was added for an unsaved customer.
    Frame->AddNewContact(nullptr);
    EXPECT_EQ(DMM->kvtHB_CONTACTS->Count(), contactsBefore);

    Save();
    // Both rows are found by their default name. The UID comes back as thirteen zeros, which shows
    // it is kept as text: as a number it would have become a single 0.
    const Json::Value saved = Rows(QStringLiteral("SELECT ID, UID, DIRECTOR_FUNC_ID FROM HB_CUSTOMERS WHERE ORG_NAME = 'Новый клиент'"));
    ASSERT_EQ(saved.Count(), 2);
    EXPECT_EQ(saved.At(0).Find("UID")->AsString(), QStringLiteral("0000000000000"));

    // Saved: contacts may be added, to the customer's own list.
    ASSERT_TRUE(Frame->vtaContragents()->Locate(saved.At(0).Find("ID")->AsInt64()));
    EXPECT_FALSE(Frame->paCONTACT_TOOLS->ElementById(QStringLiteral("new_contact")).HasClass(QStringLiteral("disabled")));
    Click(Frame->paCONTACT_TOOLS, QStringLiteral("new_contact"));
    TkvtDataRecord *contact = Frame->vtaContacts()->CurrentRecord();
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->GetStr(QStringLiteral("FULLNAME")), QStringLiteral("Новый контакт"));
    EXPECT_EQ(contact->GetInt64(QStringLiteral("PARENT_ID")), saved.At(0).Find("ID")->AsInt64());
    // The new contact is the whole list: the customer was just created, and no other customer's
    // contacts may show through.
    EXPECT_EQ(Shown(Frame->vtaContacts()), std::vector<qint64>{contact->GetInt64(QStringLiteral("ID"))});
    // The contact card's note is a column of its own.
    contact->SetField(QStringLiteral("EXT_COMMENT"), TFieldValue(QStringLiteral("Звонить после 10")));
    Save();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_CONTACTS WHERE EXT_COMMENT = 'Звонить после 10'")), 1);
}

// The record pointers are taken before a save and used after it on purpose. A save has to give the
// same record its server id, not replace it, or the selection in the grid would be lost.
TEST_F(CustomersSection, NewCustomer_SavedWhileCurrent_TakesContactsAtOnce_TheContactStaysCurrentThroughItsSave)
{
    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("new_customer"));
    TkvtDataRecord *customer = Frame->vtaContragents()->CurrentRecord();
    ASSERT_NE(customer, nullptr);
    Save();
    // Still current, now under its server id: no click on it again is needed.
    const qint64 id = customer->GetInt64(QStringLiteral("ID"));
    // The positive id is asserted before the contact is added, because the contact's PARENT_ID is
    // compared with it.
    ASSERT_GT(id, 0);
    ASSERT_EQ(Frame->vtaContragents()->CurrentRecord(), customer);
    EXPECT_FALSE(Frame->paCONTACT_TOOLS->ElementById(QStringLiteral("new_contact")).HasClass(QStringLiteral("disabled")));
    Click(Frame->paCONTACT_TOOLS, QStringLiteral("new_contact"));
    TkvtDataRecord *contact = Frame->vtaContacts()->CurrentRecord();
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->GetInt64(QStringLiteral("PARENT_ID")), id);
    EXPECT_EQ(Shown(Frame->vtaContacts()), std::vector<qint64>{contact->GetInt64(QStringLiteral("ID"))});
    auto *name = Frame->findChild<TkvtEdit *>(QStringLiteral("edFULLNAME"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Text(), QStringLiteral("Новый контакт"));
    // Written to the record and not typed, as the edit's own path is covered by the test of the
    // web site.
    contact->SetField(QStringLiteral("FULLNAME"), TFieldValue(QStringLiteral("Орлова Вера")));
    Save();
    const qint64 contactId = contact->GetInt64(QStringLiteral("ID"));
    ASSERT_GT(contactId, 0);
    // The contact's id changes from the local one to the server's during the save, and the grid
    // must neither lose the selection nor show the row twice under both ids.
    EXPECT_EQ(Frame->vtaContacts()->CurrentRecord(), contact);
    EXPECT_EQ(Shown(Frame->vtaContacts()), std::vector<qint64>{contactId});
    // The server links it to its customer as it links every contact.
    const Json::Value row = ServerRow(QStringLiteral("HB_CONTACTS"), contactId);
    EXPECT_EQ(row.Find("PARENT_ID")->AsInt64(), id);
    // The test sets neither link by hand. Both columns must name the customer, under the id it
    // received in the first save.
    EXPECT_EQ(row.Find("CONTRAGENT_ID")->AsInt64(), id);
    EXPECT_EQ(row.Find("FULLNAME")->AsString(), QStringLiteral("Орлова Вера"));
}

// Deleting sets a flag in the row. The grid keeps showing the row until its next rebuild, which
// gives the user time to restore it, and the save sends an update, so the row remains on the
// server with DELETED set.
TEST_F(CustomersSection, SoftDelete_StaysStruckOutUntilRebuilt_OffersRestore_AndSavesAnUpdate)
{
    TkvtVTAdapter *grid = Frame->vtaContragents();
    const size_t before = Shown(grid).size();
    TkvtDataRecord *record = grid->CurrentRecord();
    ASSERT_NE(record, nullptr);
    const qint64 id = record->GetInt64(QStringLiteral("ID"));
    // A second, live row is needed for the comparison. It is looked up as the next id, so the
    // server's test data must hold two customers with neighbouring ids.
    TkvtDataRecord *other = DMM->kvtHB_CUSTOMERS->FindByFieldFast(QStringLiteral("ID"), TFieldValue(id + 1));
    ASSERT_NE(other, nullptr);

    // A live row offers no restore menu.
    grid->Tree()->ScrollIntoView(grid->GetNodeFromRecord(other), false);
    QRect rect = grid->Tree()->GetDisplayRect(grid->GetNodeFromRecord(other), 0);
    QContextMenuEvent live(QContextMenuEvent::Mouse, rect.center());
    // sendEvent delivers at once, so the menu's state can be checked on the next line. No mouse
    // button is pressed, and the current row stays the first one, which the delete tool then acts
    // on.
    QApplication::sendEvent(grid->Tree()->viewport(), &live);
    EXPECT_FALSE(DMM->Menus().pmRestore->isVisible());

    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("delete_customer"));
    EXPECT_TRUE(record->GetBool(QStringLiteral("DELETED")));
    EXPECT_EQ(Shown(grid).size(), before) << "the row stays until the view is rebuilt";
    EXPECT_TRUE(grid->DeletedRecords().IsDeleted(record));

    grid->Tree()->ScrollIntoView(grid->GetNodeFromRecord(record), false);
    rect = grid->Tree()->GetDisplayRect(grid->GetNodeFromRecord(record), 0);
    QContextMenuEvent deleted(QContextMenuEvent::Mouse, rect.center());
    QApplication::sendEvent(grid->Tree()->viewport(), &deleted);
    EXPECT_TRUE(DMM->Menus().pmRestore->isVisible());
    // The restore menu is shared through DMM, so its item has to find out which grid it was opened
    // for; here that must be the customers grid.
    EXPECT_EQ(TDMM::PopupComponent(DMM->Menus().MenuItem1), grid);
    // An open popup would stand in the way of the steps that follow, so it is closed before the
    // save.
    DMM->Menus().pmRestore->hide();

    Save();
    // The row can still be read from the server, which is the proof of an update and not of a
    // removal.
    EXPECT_TRUE(ServerRow(QStringLiteral("HB_CUSTOMERS"), id).Find("DELETED")->AsBool());
    grid->RefreshFromList();
    // The deletion is hidden by the rebuild and not by the save, and it takes away exactly one
    // row.
    EXPECT_EQ(Shown(grid).size(), before - 1);

    // Restoring the row (what the restore command does) brings it back with the next save.
    record->SetField(QStringLiteral("DELETED"), TFieldValue(false));
    Save();
    EXPECT_FALSE(ServerRow(QStringLiteral("HB_CUSTOMERS"), id).Find("DELETED")->AsBool());
    grid->RefreshFromList();
    EXPECT_EQ(Shown(grid).size(), before);
}

// ---------------------------------------------------------------------------------------------
// The fill button against a local HTTPS peer

class CustomersFill : public CustomersSection {
protected:
    // Adds to the shown frame what a lookup needs: certificates for the local peer and a selected
    // row with known old values, so that a field the fill must leave alone can be recognised.
    void SetUp() override
    {
        CustomersSection::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(FDir.isValid());
        FCerts = IndyHttpTest::MakeTestCertificates(FDir.path(), QStringLiteral("suggest"), {QStringLiteral("IP:127.0.0.1")});
        FTls = IndyHttpTest::TPeerTls{FCerts.ServerCertFile, FCerts.ServerKeyFile};
        // A fresh row: what the fill writes is all that differs.
        const QStringList fields = {QStringLiteral("ID"), QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("ORG_NAME"),
                                    QStringLiteral("BANK"), QStringLiteral("DELETED")};
        // The list owns the record; Row merely points to it. The old name and the old bank are
        // what tests compare with after a fill that fails or covers one half.
        Row = DMM->kvtHB_CUSTOMERS->Add(fields, {910001, QStringLiteral("Старое"), QStringLiteral("Старое"),
                                                 QStringLiteral("Старый банк"), false});
        DMM->kvtHB_CUSTOMERS->ChangeTracker().AcceptChanges();
        Frame->vtaContragents()->RefreshFromList();
        ASSERT_TRUE(Frame->vtaContragents()->Locate(910001));
        // Toasts left from the set-up would be counted with those of the test.
        ToastEngine().CloseAll();
    }
    // Answers each request by its path: the party and bank replies, a status for a path not given.
    std::unique_ptr<IndyHttpTest::TScriptedPeer> Serve(QByteArray AParty, int APartyStatus, QByteArray ABank, int ABankStatus)
    {
        // The handler outlives this call, so it holds copies of the replies. The TLS data is
        // passed by address, which works because FTls belongs to the fixture and the peers are
        // local to each test.
        return std::make_unique<IndyHttpTest::TScriptedPeer>(
            [=](IndyHttpTest::TPeerConnection &AConnection) {
                // The ending of the path decides, as LookupPath builds it. Anything that does not
                // end in /bank gets the party reply.
                const bool bank = AConnection.Request().Target.endsWith("/bank");
                AConnection.Write(IndyHttpTest::HttpReply(bank ? ABankStatus : APartyStatus, bank ? ABank : AParty,
                                                          "Content-Type: application/json\r\n"));
            },
            &FTls);
    }
    TLookupSettings Settings(const QString &AUrl, int ATimeoutMs = kDefaultTimeoutMs) const
    {
        // The members are filled by position: name, address, token, CA file, user agent, timeout.
        // A short timeout is passed by the test of the stalled peer.
        return {QStringLiteral("Подсказки"), AUrl, QString(kToken), FCerts.CAFile, QStringLiteral("Velmora/2.0"), ATimeoutMs};
    }
    // Types the INN and BIC into the requisites card and presses the fill button.
    void Fill(const QString &AInn, const QString &ABic)
    {
        // Item "1" of the switcher, whose container is "1" too.
        Frame->paCON_RIGHT_CUSTOMERS_T->Refresh();
        // The Click helper looks up an id, and that would be ambiguous here, so the second
        // switcher item is taken by its selector instead.
        const Html::THtmlElement requisites = Frame->paCON_RIGHT_CUSTOMERS_T->SelectAll(QStringLiteral("a.item")).at(1);
        TestSupport::Click(Frame->paCON_RIGHT_CUSTOMERS_T->viewport(),
                           Frame->paCON_RIGHT_CUSTOMERS_T->ViewRect(requisites).center());
        ASSERT_EQ(Frame->cpaCUSTOMERS->currentIndex(), 1) << "the requisites card";
        // The order counts: typing the BIC takes the focus from the INN, and leaving the INN's
        // edit is what raises the message about its length. Tests therefore expect that message
        // even when the BIC is empty.
        TypeInto(Frame->edTIN_INN, AInn);
        TypeInto(Frame->edBIC_BIK, ABic);
        const QPoint centre = Frame->sbuDADATA_SYNC->rect().center();
        TestSupport::Click(Frame->sbuDADATA_SYNC, centre);
    }
    bool WaitDone()
    {
        // Gives false when the lookup does not end within the pump's limit. It says nothing about
        // success; the row and the toasts show that.
        return PumpMainUntil([&] { return !Frame->LookupRunning(); });
    }
    static QStringList Toasts() { return ToastTexts(); }
    // Closed, and the window active again: a toast shown takes the activation on this platform.
    void CloseToasts()
    {
        // The next Fill types into the frame, which needs an active window, so the toasts are
        // closed and their events handled before the activation is asked for.
        ToastEngine().CloseAll();
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(Frame.get());
        ASSERT_TRUE(PumpMainUntil([&] { return Frame->isActiveWindow(); }));
    }

    // Forty lower-case hexadecimal characters, the form that SettingsProblem accepts.
    static constexpr char kToken[] = "0123456789abcdef0123456789abcdef01234567";
    QTemporaryDir FDir;
    IndyHttpTest::TTestCertificates FCerts;
    IndyHttpTest::TPeerTls FTls;
    TkvtDataRecord *Row = nullptr;
};

TEST_F(CustomersFill, TheINNLengthPicksTheType_AndTheRequestIsAuthorised)
{
    const QByteArray individual = R"({"suggestions":[{"value":"ИП Петров","data":{"type":"INDIVIDUAL","ogrn":"304",
        "fio":{"surname":"Петров","name":"Пётр","patronymic":"Ильич"}}}]})";
    // The order of the two runs matters, as both use the same row. The first reply turns the card
    // into an individual's, and that is why the ten-digit INN of the second run is then reported
    // as too short for one.
    for (const auto &[inn, type, director] :
         {std::tuple{"500100732259", "INDIVIDUAL", "Петров Пётр Ильич"}, std::tuple{"7707083893", "LEGAL", "Иванов \"Босс\" Иван"}}) {
        SCOPED_TRACE(type);
        // The bank path would answer with 500. With an empty BIC it must not be asked at all, so
        // neither a toast nor a second request may appear.
        auto peer = Serve(QByteArray(type) == "LEGAL" ? QByteArray(kLegalReply) : individual, 200, {}, 500);
        Frame->SetLookupSettings(Settings(peer->Url()));
        EXPECT_EQ(Frame->sbuDADATA_SYNC->Caption(), QStringLiteral("Заполнить из Подсказки"));
        Fill(QString::fromLatin1(inn), QString());
        // A 12-digit INN left on a company's card is told about, and a 10-digit one on an ИП's: the
        // service's reply then sets the organisation type.
        EXPECT_EQ(Toasts(), QStringList{QByteArray(type) == "LEGAL"
                                            ? QStringLiteral("ИНН «7707083893»: у индивидуального предпринимателя — 12 цифр")
                                            : QStringLiteral("ИНН «500100732259»: 12 цифр — это ИНН физического лица: "
                                                             "для ИП выберите форму собственности «ИП»")});
        CloseToasts();
        EXPECT_TRUE(Frame->LookupRunning());
        EXPECT_FALSE(Frame->sbuDADATA_SYNC->isEnabled()) << "the button waits for the reply";
        ASSERT_TRUE(WaitDone());
        EXPECT_TRUE(Frame->sbuDADATA_SYNC->isEnabled());
        const std::vector<IndyHttpTest::TPeerRequest> requests = peer->Requests();
        // Exactly one request: no question about the bank and no repeat.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Target, QByteArray("/suggestions/api/4_1/rs/findById/party"));
        EXPECT_EQ(requests[0].Header("Authorization"), QByteArray("Token ") + kToken);
        EXPECT_EQ(requests[0].Header("User-Agent"), QByteArray("Velmora/2.0"));
        Json::Value body;
        // TryParse returns something only on failure, so a false result means the body was read.
        ASSERT_FALSE(Json::TryParse(requests[0].Body, body));
        EXPECT_EQ(body.Find("type")->AsString(), QString::fromLatin1(type));
        EXPECT_EQ(Row->GetStr(QStringLiteral("DIRECTOR")), QString::fromUtf8(director));
        EXPECT_EQ(Row->GetStr(QStringLiteral("BANK")), QStringLiteral("Старый банк")) << "only the company fields";
        EXPECT_TRUE(Toasts().isEmpty());
        // The reply changes the form of ownership too: 1 for an individual, 0 for a legal entity.
        // The mark on the INN goes with it, since its length now fits the card.
        EXPECT_EQ(Row->GetInt(QStringLiteral("CLASSIFIC_ID")), QByteArray(type) == "LEGAL" ? 0 : 1);
        EXPECT_NE(Frame->edTIN_INN->Validation().State(), TkvtValidationState::vsInvalid) << "the mark goes";
    }
    // The second run was the legal entity's, so its values are the ones left in the row.
    EXPECT_EQ(Row->GetStr(QStringLiteral("ORG_NAME")), QStringLiteral("ООО \"Ромашка\" «Юг»"));
    EXPECT_EQ(Row->GetInt(QStringLiteral("CUSTOMER_TYPE_ID")), 0);
    EXPECT_TRUE(DMM->kvtHB_CUSTOMERS->ChangeTracker().HasChanges()) << "written as tracked edits";

    // The edits are saved as an update of the row's real columns.
    Save();
}

// The two halves of a lookup are independent: each writes its own fields, and a failure of one
// does not undo the other.
TEST_F(CustomersFill, BankOnly_AndBankFoundWhileTheCompanyIsNot)
{
    const QByteArray bank = R"({"suggestions":[{"value":"ПАО \"Банк\"","data":{"correspondent_account":"30101"}}]})";
    auto peer = Serve({}, 404, bank, 200);
    Frame->SetLookupSettings(Settings(peer->Url()));
    Fill(QString(), QStringLiteral("044525225"));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Row->GetStr(QStringLiteral("BANK")), QStringLiteral("ПАО \"Банк\""));
    EXPECT_EQ(Row->GetStr(QStringLiteral("CORR_ACCOUNT")), QStringLiteral("30101"));
    EXPECT_EQ(Row->GetStr(QStringLiteral("ORG_NAME")), QStringLiteral("Старое"));
    EXPECT_TRUE(Toasts().isEmpty());

    // The old bank is put back, so the second fill has to write the value again for the check to
    // pass.
    Row->SetField(QStringLiteral("BANK"), TFieldValue(QStringLiteral("Старый банк")));
    Fill(QStringLiteral("7707083893"), QStringLiteral("044525225"));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Row->GetStr(QStringLiteral("BANK")), QStringLiteral("ПАО \"Банк\"")) << "the bank's values stay";
    EXPECT_EQ(Row->GetStr(QStringLiteral("ORG_NAME")), QStringLiteral("Старое"));
    // A single toast for the half that failed, although the bank's values were written in the same
    // run.
    EXPECT_EQ(Toasts(), QStringList{QStringLiteral("Данные с сервера Подсказки недоступны или не найдены!\r\n"
                                                   "Проверьте ИНН/БИК и подключение к интернету.")});
    // One request from the first fill, for the bank, and two from the second, for company and
    // bank: 1 + 2 = 3.
    EXPECT_EQ(peer->Requests().size(), 3u);
}

// Two ways to fail, a refusal by status and a reply that does not come. Either must leave the row
// unchanged, show one toast and enable the button again.
TEST_F(CustomersFill, AWrongTokenOrAStalledPeerFail_AndTheButtonComesBack)
{
    auto refusing = Serve(R"({"message":"Unauthorized"})", 401, {}, 401);
    Frame->SetLookupSettings(Settings(refusing->Url()));
    Fill(QStringLiteral("7707083893"), QString());
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Row->GetStr(QStringLiteral("ORG_NAME")), QStringLiteral("Старое"));
    EXPECT_EQ(Toasts().size(), 1);
    ToastEngine().CloseAll();

    // Set by the peer's handler and read by the test, hence atomic. It is declared before the
    // peer, so it is destroyed after it and the handler's reference stays valid.
    std::atomic<bool> connected{false};
    IndyHttpTest::TScriptedPeer stalled(
        [&connected](IndyHttpTest::TPeerConnection &AConnection) {
            connected = true;
            // The peer accepts the connection and sends no answer, so the lookup can end only by
            // the client's own limit, set to 300 ms below.
            AConnection.WaitForClientClose();
        },
        &FTls);
    Frame->SetLookupSettings(Settings(stalled.Url(), 300));
    Fill(QStringLiteral("7707083893"), QString());
    EXPECT_FALSE(Frame->sbuDADATA_SYNC->isEnabled());
    ASSERT_TRUE(WaitDone());
    // Shows that the peer was reached, so the failure came from waiting for the reply and not from
    // a refused connection.
    EXPECT_TRUE(connected.load());
    EXPECT_TRUE(Frame->sbuDADATA_SYNC->isEnabled());
    EXPECT_EQ(Toasts().size(), 1);
    EXPECT_EQ(Row->GetStr(QStringLiteral("ORG_NAME")), QStringLiteral("Старое"));
}

// The peer would answer any request with 200, so an empty list of requests at the end means the
// frame held them back. The cases cover both fields empty, a wrong character, a wrong length and a
// short BIC.
TEST_F(CustomersFill, NothingIsSentForABadINNOrBIC)
{
    auto peer = Serve(QByteArray(kLegalReply), 200, {}, 200);
    Frame->SetLookupSettings(Settings(peer->Url()));
    const struct {
        const char *Inn;
        const char *Bic;
        // Null where the INN was left empty, as an empty edit raises no message when it loses the
        // focus.
        const char *Left; // told as the INN's edit is left for the BIC's
        const char *Toast;
    } cases[] = {
        {"", "", nullptr, "Заполните ИНН или БИК для синхронизации!"},
        {"7707\"83893", "", "ИНН «7707\"83893»: только цифры", "ИНН должен состоять из 10 или 12 цифр"},
        {"770708389", "", "ИНН «770708389»: у организации — 10 цифр", "ИНН должен состоять из 10 или 12 цифр"},
        {"", "04452522", nullptr, "БИК должен состоять из 9 цифр"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Inn);
        Fill(QString::fromUtf8(c.Inn), QString::fromUtf8(c.Bic));
        // Checked straight after the click, without pumping: the refusal happens within the click
        // and no lookup is started.
        EXPECT_FALSE(Frame->LookupRunning());
        QStringList toasts{QString::fromUtf8(c.Toast)};
        // The message of the edit comes before the button's, because the INN is left before the
        // button is pressed.
        if (c.Left)
            toasts.prepend(QString::fromUtf8(c.Left));
        EXPECT_EQ(Toasts(), toasts);
        CloseToasts();
    }
    EXPECT_TRUE(peer->Requests().empty());
    EXPECT_EQ(Row->GetStr(QStringLiteral("ORG_NAME")), QStringLiteral("Старое"));
}

} // namespace
