// The service section's settings and accounts: the editors bound to their rows, the account
// filters, the folder and picture buttons, the algorithms' column filter, and the passwords set
// on the real data server.

#include "ServiceTestSupport.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Orders/uSERVICE.h"
#include "Velmora_2/Orders/uSERVICE_p.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"

#include <QImage>
#include <QTemporaryDir>

using namespace ModelTest;
using ServiceTest::ToastTexts;
using ThreadingTest::PumpMainUntil;

namespace {

const QString kID = QStringLiteral("ID");

// The panel is refreshed before the rectangle is read, so the click lands where the element is
// after the last change. A hidden or unknown element shows up as an empty rectangle. The ASSERT
// leaves this helper but not the calling test, which goes on with the click not made.
void ClickElement(Html::THtmlPanel *APanel, const QString &AId)
{
    APanel->Refresh();
    const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
    ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
    TestSupport::Click(APanel->viewport(), rect.center());
}

// Looks the control up by object name and by type T, through the whole tree below AFrame, so
// controls on cards that are not shown are found too. When a name may occur on several cards, pass
// the shown card instead of the frame, as is done for edtNAME. A function with a result cannot use
// ASSERT, so a miss is recorded and null goes back to the caller.
template <class T>
T *Control(QObject *AFrame, const char *AName)
{
    T *control = AFrame->findChild<T *>(QLatin1String(AName));
    EXPECT_NE(control, nullptr) << AName;
    return control;
}

// Walks the top level of the tree alone: the first child of the root and its siblings. Nodes
// without a record are skipped. The ids are sorted, so the comparison does not depend on the
// grid's order, and the expected lists must be written in ascending order, negative ids first.
std::vector<qint64> ShownIds(TkvtVTAdapter *AGrid)
{
    std::vector<qint64> ids;
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    for (TreeGrid::TTreeNode *node = tree->GetFirstChild(nullptr); node; node = tree->GetNextSibling(node))
        if (const TkvtDataRecord *row = AGrid->GetRecordFromNode(node))
            ids.push_back(row->GetInt64(kID));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The frame over lists built in memory.
class ServiceSettingsFrame : public ::testing::Test {
protected:
    // Global state is set afresh so nothing carries over from an earlier test. DMM has to point at
    // this fixture's module before Show builds the frame. Role 0 is the administrator, and user 1
    // is the account whose personal settings the frame shows.
    void SetUp() override
    {
        gPrimary = TgPrimary();
        gPrimary.P = kSectionService;
        DMM = &Module;
        Module.USER_ROLE_ID = 0;
        Module.USER_ID = 1;
    }
    // Kept apart from SetUp so that a test can add its rows first and the frame opens over filled
    // lists. The fixed size gives the panels room, since ClickElement needs a visible rectangle.
    void Show()
    {
        Frame = std::make_unique<TFrSERVICE>();
        Frame->resize(1400, 800);
        Frame->show();
        Frame->FrSHOW();
    }
    // The frame goes first, while the module and DMM it works with still exist. The path map is
    // static and would otherwise stay in force for the next test.
    void TearDown() override
    {
        Frame.reset();
        SettingsFile::SetPathMap({});
        ServiceTest::ReleaseMemoryFrame();
    }

    // Declared before Frame, so it is destroyed after it even if TearDown did not get to reset the
    // frame.
    TDMM Module;
    std::unique_ptr<TFrSERVICE> Frame;
};

// A new account (a negative id until its first save) shows at once; the entry for all staff never.
TEST_F(ServiceSettingsFrame, AccountFiltersListTheirRolesAndNewAccountsButNotTheEntryForAllStaff)
{
    // Pairs of id and role. The two negative ids tell the cases apart: -7 is an unsaved manager
    // who must be listed, while -2 is the entry for all staff and must stay out although its role
    // 0 would fit the administrators.
    const std::pair<int, int> accounts[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 9}, {6, 10}, {-7, 1}, {-2, 0}};
    for (const auto &[id, role] : accounts)
        AddRow(Module.kvtHB_USERS, {{"ID", id}, {"NAME", QStringLiteral("Сотрудник %1").arg(id)}, {"ROLE_ID", role}, {"DELETED", false}});
    Show();
    ClickElement(Frame->paTOP, QStringLiteral("hteACCOUNTS"));
    struct TCase {
        const char *Id;
        std::vector<qint64> Shown;
    };
    // Roles 0 and 10 count as administrators, 1 as managers, 2 and 9 as performers. With the table
    // above, hteADMINS gives 1 and 6, and the full list has seven ids out of the eight rows.
    const TCase cases[] = {{"hteMANAGERS", {-7, 2, 3}},
                           {"hteADMINS", {1, 6}},
                           {"htePERFORMERS", {4, 5}},
                           {"hteALL_WORKERS", {-7, 1, 2, 3, 4, 5, 6}}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Id);
        ClickElement(Frame->paACCOUNTS, QLatin1String(c.Id));
        EXPECT_EQ(ShownIds(Frame->vtaACCOUNTS), c.Shown);
        // The first row is selected and shown in the editor.
        const TkvtDataRecord *current = Frame->vtaACCOUNTS->CurrentRecord();
        ASSERT_NE(current, nullptr);
        // The editor is looked up below the shown right card, so the check also covers that the
        // account's card is the one on screen.
        EXPECT_EQ(Control<TkvtEdit>(Frame->ShownRightCard(), "edtNAME")->Text(), current->GetStr(QStringLiteral("NAME")));
    }
}

TEST_F(ServiceSettingsFrame, EditorsShowAndWriteTheirRows)
{
    // The account's id equals the fixture's USER_ID, which makes this row the source of the
    // personal settings editors.
    AddRow(Module.kvtHB_USERS, {{"ID", 1}, {"NAME", "Анна"}, {"ROLE_ID", 0}, {"DELETED", false},
                                {"MAIL_SENDER_SIGN", "С уважением, Анна"}, {"OPT_FR_CASHIER_INN", "7701"}});
    AddRow(Module.kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"DEF_DELIVERY_COST", 300}, {"CUSTOM_DOLL_FL", true}});
    AddRow(Module.kvtHB_OUR_COMPANIES, {{"ID", 4}, {"NAME", "ООО Печать"}, {"TIN_INN", "7700000000"}, {"DELETED", false}});
    Show();
    // These four controls are read before the common settings page is opened, so their binding
    // must not depend on a click. The company's editor is read after its card is opened, when the
    // grid has a current company.
    EXPECT_EQ(Control<TkvtMemo>(Frame.get(), "mmoMAIL_SENDER_SIGN")->Text(), u"С уважением, Анна");
    EXPECT_EQ(Control<TkvtEdit>(Frame.get(), "edtOPT_FR_CASHIER_INN")->Text(), u"7701");
    EXPECT_EQ(Control<TkvtEdit>(Frame.get(), "edtDEF_DELIVERY_COST")->Text(), u"300");
    EXPECT_TRUE(Control<TkvtCheckBox>(Frame.get(), "chkCUSTOM_DOLL_FL")->Checked());
    ClickElement(Frame->paTOP, QStringLiteral("hteCOMMON_SETTINGS"));
    ClickElement(Frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_4"));
    EXPECT_EQ(Control<TkvtEdit>(Frame.get(), "edtTIN_INN")->Text(), u"7700000000");
    // A typed value goes into the row as an edit.
    Control<TkvtCheckBox>(Frame.get(), "chkCUSTOM_DOLL_FL")->SetChecked(false);
    // The row changes as soon as the box does, without Save, and the list reports the change as
    // pending.
    EXPECT_FALSE(Module.kvtHB_COMMON_SETTINGS->GetAll().front()->GetBool(QStringLiteral("CUSTOM_DOLL_FL")));
    EXPECT_TRUE(Module.kvtHB_COMMON_SETTINGS->HasChanges());
}

TEST_F(ServiceSettingsFrame, FolderBrowseStoresTheServersFormWithTheDelimiter)
{
    // The two local folders overlap on purpose: /mnt/share/orders lies inside /mnt/share/. One is
    // written with a closing slash and one without, and both spellings have to work as prefixes.
    SettingsFile::SetPathMap({{QStringLiteral("\\\\server\\share\\"), QStringLiteral("/mnt/share/")},
                              {QStringLiteral("\\\\nas\\orders\\"), QStringLiteral("/mnt/share/orders")}});
    AddRow(Module.kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"SOURCE_PATH", "\\\\server\\share\\in\\"}, {"FINAL_PATH", "X"}});
    Show();
    TkvtDataRecord *settings = Module.kvtHB_COMMON_SETTINGS->GetAll().front();
    QString started;
    QString answer;
    // Both strings are captured by reference. Each call notes the folder the chooser was opened at
    // and returns whatever answer holds by then, so a case only has to set answer.
    Frame->FChooseFolder = [&](const QString &AStart) {
        started = AStart;
        return answer;
    };
    struct TCase {
        const char *Name;
        // The button's tag selects the field that is written: 1 for SOURCE_PATH, 2 for FINAL_PATH
        // and 3 for IMPOSIT_PATH.
        int Tag;
        const char *Chosen;
        const char *Field;
        const char16_t *Stored;
    };
    // For "longest prefix" both map entries match. The shorter one would give
    // \\server\share\orders\final\, but the longer one wins and the result is \\nas\orders\final\.
    // A folder outside the map keeps its forward slashes and just gains a closing one. The prefix
    // must end at a folder boundary, so /mnt/shared is not taken for /mnt/share.
    const TCase cases[] = {
        {"mapped", 1, "/mnt/share/in/2024", "SOURCE_PATH", u"\\\\server\\share\\in\\2024\\"},
        {"longest prefix", 2, "/mnt/share/orders/final/", "FINAL_PATH", u"\\\\nas\\orders\\final\\"},
        {"prefix itself", 3, "/mnt/share", "IMPOSIT_PATH", u"\\\\server\\share\\"},
        {"unmapped", 3, "/home/shop/imposit", "IMPOSIT_PATH", u"/home/shop/imposit/"},
        {"a name that only starts like a prefix", 3, "/mnt/shared/x", "IMPOSIT_PATH", u"/mnt/shared/x/"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        answer = QLatin1String(c.Chosen);
        Frame->kvtSpeedButton1Click(c.Tag);
        EXPECT_EQ(settings->GetStr(QLatin1String(c.Field)), QStringView(c.Stored));
    }
    // The chooser starts in the local form of the stored folder; cancelled, nothing changes.
    answer.clear();
    Frame->kvtSpeedButton1Click(1);
    EXPECT_EQ(started, u"/mnt/share/in/2024/");
    EXPECT_EQ(settings->GetStr(QStringLiteral("SOURCE_PATH")), u"\\\\server\\share\\in\\2024\\");
    EXPECT_EQ(Control<TkvtEdit>(Frame.get(), "edtSOURCE_PATH")->Text(), u"\\\\server\\share\\in\\2024\\");
}

TEST_F(ServiceSettingsFrame, PictureFormatFollowsTheExtensionInAnyCase)
{
    // The text after the last dot decides, so sign.jpeg.png is a PNG. A name without a dot has no
    // extension, even if the name is "jpeg", and whatever is not JPG or JPEG falls back to PNG.
    const std::pair<const char *, TkvtImageFormat> cases[] = {
        {"logo.PNG", TkvtImageFormat::ifPNG},   {"logo.png", TkvtImageFormat::ifPNG},
        {"stamp.JPEG", TkvtImageFormat::ifJPEG}, {"stamp.Jpg", TkvtImageFormat::ifJPEG},
        {"sign.jpeg", TkvtImageFormat::ifJPEG},  {"sign.jpeg.png", TkvtImageFormat::ifPNG},
        {"jpeg", TkvtImageFormat::ifPNG},        {"scan.bmp", TkvtImageFormat::ifPNG},
    };
    for (const auto &[name, format] : cases)
        EXPECT_EQ(TFrSERVICE::PictureFormatOf(QLatin1String(name)), format) << name;
}

TEST_F(ServiceSettingsFrame, LoadedPictureIsStoredAsBase64OfItsFormat)
{
    // The picture buttons write into the current company, so one row must exist and its card must
    // be opened before they are pressed.
    AddRow(Module.kvtHB_OUR_COMPANIES, {{"ID", 4}, {"NAME", "ООО Печать"}, {"DELETED", false}});
    Show();
    ClickElement(Frame->paTOP, QStringLiteral("hteCOMMON_SETTINGS"));
    ClickElement(Frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_4"));
    QTemporaryDir dir;
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = dir.filePath(QStringLiteral("LOGO.PNG"));
    const QString jpeg = dir.filePath(QStringLiteral("STAMP.JPEG"));
    // The format is passed explicitly, so the content of the file is certain and does not hang on
    // how Qt reads an upper-case suffix.
    ASSERT_TRUE(picture.save(png, "PNG"));
    ASSERT_TRUE(picture.save(jpeg, "JPEG"));
    QString chosen;
    // Captured by reference: setting chosen before a click decides which file the dialog seems to
    // return.
    Frame->FChoosePicture = [&] { return chosen; };
    TkvtDataRecord *firm = Module.kvtHB_OUR_COMPANIES->GetAll().front();

    chosen = png;
    // Tag 1 writes FIRM_LOGO and tag 2 writes FIRM_STAMP.
    Frame->kvtSpeedButton10Click(1);
    chosen = jpeg;
    Frame->kvtSpeedButton10Click(2);
    // Base64 without a data prefix: PNG and JPEG by their signatures.
    EXPECT_TRUE(firm->GetStr(QStringLiteral("FIRM_LOGO")).startsWith(u"iVBORw0KGgo")) << firm->GetStr(QStringLiteral("FIRM_LOGO")).left(20).toStdString();
    EXPECT_TRUE(firm->GetStr(QStringLiteral("FIRM_STAMP")).startsWith(u"/9j/"));
    EXPECT_TRUE(Module.kvtHB_OUR_COMPANIES->HasChanges());
    EXPECT_TRUE(Module.kvtHB_OUR_COMPANIES->IsBlobField(QStringLiteral("FIRM_LOGO")));

    // A cancelled dialog and a file that is not a picture change nothing.
    const QString logo = firm->GetStr(QStringLiteral("FIRM_LOGO"));
    chosen.clear();
    Frame->kvtSpeedButton10Click(1);
    // The name ends in .png, so the extension alone would let it pass. The content has to be what
    // turns it down.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    {
        // The file lives in a block of its own, so it is closed and its bytes are on disk before
        // the button reads it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    chosen = text;
    Frame->kvtSpeedButton10Click(1);
    EXPECT_EQ(firm->GetStr(QStringLiteral("FIRM_LOGO")), logo);
}

TEST_F(ServiceSettingsFrame, StoredIdListsMustBeIntegers)
{
    struct TCase {
        const char *Name;
        const char *Text;
        const char *Result;
    };
    // A good list loses the blanks around it but keeps those inside, so " 7 " becomes "7" while
    // "1,2, 3" stays as it is. One bad item empties the whole result: "1,2," ends in an empty item
    // and yields an empty string, not "1,2".
    const TCase cases[] = {
        {"list", "1,2, 3", "1,2, 3"},       {"one", " 7 ", "7"},          {"negative", "-1,4", "-1,4"},
        {"empty", "", ""},                  {"injection", "1) OR (1=1", ""}, {"text", "abc", ""},
        {"trailing comma", "1,2,", ""},     {"decimal", "1.5", ""},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(TFrSERVICE::IntegerListOrEmpty(QLatin1String(c.Text), QStringLiteral("TEST")), QLatin1String(c.Result)) << c.Name;
}

TEST_F(ServiceSettingsFrame, AlgorithmOffersOnlyItsReferenceColumns)
{
    // The reference columns are a fixed list of the data model.
    ASSERT_GE(Module.kvtADDW_REF_COLUMNS->Count(), 4);
    // The lookup is asserted below because the record's name is needed later as the expected text
    // of the combo box.
    const TkvtDataRecord *fourth = Module.kvtADDW_REF_COLUMNS->FindByField(kID, TFieldValue(4));
    ASSERT_NE(fourth, nullptr);
    // The first algorithm allows columns 2 and 4 and has 4 chosen. The second has a text that does
    // not parse as a list of integers.
    AddRow(Module.kvtHB_ST_ALGORITHMS, {{"ID", 1}, {"NAME", "А"}, {"REF_COLUMNS_AVAIL", "2,4"}, {"REF_COLUMN_ID", 4}});
    AddRow(Module.kvtHB_ST_ALGORITHMS, {{"ID", 2}, {"NAME", "Б"}, {"REF_COLUMNS_AVAIL", "1) OR (1=1"}});
    Show();
    ClickElement(Frame->paTOP, QStringLiteral("hteCOMMON_SETTINGS"));
    ClickElement(Frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_5"));
    // Asks the combo box anew on each call, so it reflects the algorithm selected at that moment.
    // Sorting keeps the check free of the order of the lookup list.
    const auto offered = [&] {
        std::vector<qint64> ids;
        for (const TkvtDataRecord *row : Frame->cbbREF_COLUMN_ID->GetFilteredLookupRecords())
            ids.push_back(row->GetInt64(kID));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    Frame->vtaALGORITHMS->SelectByID(1);
    EXPECT_EQ(offered(), (std::vector<qint64>{2, 4}));
    EXPECT_EQ(Frame->cbbREF_COLUMN_ID->Text(), fourth->GetStr(QStringLiteral("NAME")));
    // A stored text that is no list offers nothing rather than reaching the filter.
    Frame->vtaALGORITHMS->SelectByID(2);
    // Empty, and not the 2 and 4 of the algorithm selected before: a refused list must replace the
    // earlier filter rather than leave it standing.
    EXPECT_TRUE(offered().empty());
}

TEST(ServicePathMap, LocalFoldersMapBackToTheServersForm)
{
    // One entry carries the closing delimiter on both sides and the other on neither, so the joins
    // are checked for a delimiter doubled or lost.
    const SettingsFile::TPathMap map = {{QStringLiteral("\\\\srv\\files\\"), QStringLiteral("/mnt/files/")},
                                        {QStringLiteral("D:\\Work"), QStringLiteral("/home/work")}};
    // /home/workshop begins with the letters of /home/work but is a different folder, so it passes
    // through unmapped. Results end in the delimiter of their own form, a backslash when mapped
    // and a slash when not.
    const std::pair<const char *, const char16_t *> cases[] = {
        {"/mnt/files/a/b", u"\\\\srv\\files\\a\\b\\"},
        {"/mnt/files/", u"\\\\srv\\files\\"},
        {"/home/work/x", u"D:\\Work\\x\\"},
        {"/home/workshop", u"/home/workshop/"},
        {"/tmp", u"/tmp/"},
    };
    for (const auto &[local, server] : cases) {
        EXPECT_EQ(SettingsFile::MapLocalPath(map, QLatin1String(local)), QStringView(server)) << local;
        // And back again to the same local folder.
        EXPECT_EQ(SettingsFile::MapWindowsPath(map, QString::fromUtf16(server)),
                  QString(QLatin1String(local)).endsWith(u'/') ? QString(QLatin1String(local)) : QLatin1String(local) + u'/')
            << local;
    }
}

// ---- Against the real data server ----

class ServiceAccounts : public ServiceTest::TServiceServerTest {
protected:
    // A skip or a fatal failure in the base SetUp returns from that function alone. Without this
    // check the click would go on to use a frame that may not have been built.
    void SetUp() override
    {
        TServiceServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ClickElement(Frame->paTOP, QStringLiteral("hteACCOUNTS"));
    }
    // Pumps the main loop until no save runs and no request is open. Unsaved changes are not part
    // of the condition, so a save that was refused also ends the wait.
    void WaitIdle()
    {
        ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress() && FDMA->BusyCount() == 0; }));
    }
    // A performer of the demo shop, selected in the grid.
    TkvtDataRecord *SelectPerformer()
    {
        // Takes the first account with an id above 3 that is neither deleted nor blocked, which
        // passes over unsaved rows with negative ids as well. The current record is then compared
        // with the row, because the password goes to the account selected in the grid.
        for (TkvtDataRecord *row : DMM->kvtHB_USERS->GetAll())
            if (row->GetInt64(kID) > 3 && !row->GetBool(QStringLiteral("DELETED")) && !row->GetBool(QStringLiteral("USER_BLOCKED"))) {
                Frame->vtaACCOUNTS->SelectByID(row->GetInt64(kID));
                EXPECT_EQ(Frame->vtaACCOUNTS->CurrentRecord(), row);
                return row;
            }
        ADD_FAILURE() << "no performer in the demo data";
        return nullptr;
    }
    // What the login check answers for the account and a typed password; the session then acts
    // for the administrator again.
    QString LoginResult(qint64 AUserID, const QString &APassword)
    {
        // The password is trimmed and hashed here before it is sent, so outer blanks make no
        // difference to the answer, while letter case does.
        const Json::Value reply = FDMA->FRestClient()->ExecuteSQL(QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)"),
                                                                 {Rtl::TVariant(FDMA->SaltedHash(APassword.trimmed())), Rtl::TVariant(AUserID)});
        const QString result = IndyHttpTest::UserCheckResult(reply);
        // The check above moved the session to the tested account. Running the administrator's
        // check again moves it back, so a test that acts for someone else has to switch again
        // after calling this helper.
        EXPECT_EQ(IndyHttpTest::UserCheckResult(FDMA->FRestClient()->ExecuteSQL(FServer->UserCheckSql())), u"OK");
        return result;
    }
    void TypePasswords(const QString &AFirst, const QString &ASecond)
    {
        Frame->edtPASSWORD->SetText(AFirst);
        Frame->edtPASSWORD_REP->SetText(ASecond);
    }
    // Searches the joined texts for a part of a message, so the caller may give just a fragment of
    // a longer toast.
    bool ToastShown(const QString &AText) const { return ToastTexts().join(u'\n').contains(AText); }
};

TEST_F(ServiceAccounts, CyrillicPasswordWithBlanksIsSetAndOpensTheLogin)
{
    TkvtDataRecord *performer = SelectPerformer();
    ASSERT_NE(performer, nullptr);
    const qint64 id = performer->GetInt64(kID);
    // With no pending edits beforehand, the typed password is the one thing that can enable Save
    // below.
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
    // The two entries differ in outer blanks alone and must still count as equal.
    TypePasswords(QStringLiteral("  Пароль Ёж 7 "), QStringLiteral("Пароль Ёж 7"));
    // Nothing else to save, yet Save is there for the password.
    EXPECT_TRUE(Frame->btnSave->isEnabled());
    Frame->btnSaveClick();
    ASSERT_TRUE(PumpMainUntil([&] { return ToastShown(QStringLiteral("Пароль изменен успешно!")); })) << ToastTexts().join(u'\n').toStdString();
    WaitIdle();
    EXPECT_TRUE(Frame->edtPASSWORD->Text().isEmpty());
    EXPECT_TRUE(Frame->edtPASSWORD_REP->Text().isEmpty());
    EXPECT_FALSE(Frame->btnSave->isEnabled());
    EXPECT_EQ(LoginResult(id, QStringLiteral("Пароль Ёж 7")), u"OK");
    EXPECT_EQ(LoginResult(id, QStringLiteral(" Пароль Ёж 7  ")), u"OK");
    // The same letters in lower case must not open the login, which shows that trimming is the
    // only change made to what was typed.
    EXPECT_NE(LoginResult(id, QStringLiteral("пароль ёж 7")), u"OK");
    // The hash never reaches the client's lists.
    EXPECT_FALSE(DMM->kvtHB_USERS->GetAllFieldNames().contains(QStringLiteral("PASS_HASH"), Qt::CaseInsensitive));
}

TEST_F(ServiceAccounts, EmptyPasswordsSaveTheRestAndKeepTheHash)
{
    TkvtDataRecord *performer = SelectPerformer();
    ASSERT_NE(performer, nullptr);
    const qint64 id = performer->GetInt64(kID);
    // A known password is set first, so the end of the test can tell a kept hash from one that was
    // overwritten.
    TypePasswords(QStringLiteral("first"), QStringLiteral("first"));
    Frame->btnSaveClick();
    ASSERT_TRUE(PumpMainUntil([&] { return ToastShown(QStringLiteral("Пароль изменен успешно!")); }));
    WaitIdle();

    // The flag is turned to its opposite, whatever it was, so there is a real edit for this save
    // to carry.
    const bool shown = performer->GetBool(QStringLiteral("SHOW_OTHER_ORDERS_FL"));
    Control<TkvtCheckBox>(Frame.get(), "chkSHOW_OTHER_ORDERS_FL")->SetChecked(!shown);
    // Blanks alone trim to nothing, so this pair counts as no password and not as a mismatch.
    TypePasswords(QStringLiteral("   "), QString());
    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IIF(SHOW_OTHER_ORDERS_FL, 1, 0) FROM HB_USERS WHERE ID = ?"), {Rtl::TVariant(id)}),
              shown ? 0 : 1);
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
    EXPECT_EQ(LoginResult(id, QStringLiteral("first")), u"OK");
}

TEST_F(ServiceAccounts, MismatchedPasswordsSaveNothing)
{
    TkvtDataRecord *performer = SelectPerformer();
    ASSERT_NE(performer, nullptr);
    const qint64 id = performer->GetInt64(kID);
    const QString name = performer->GetStr(QStringLiteral("NAME"));
    // An unrelated edit waits alongside the passwords. It must stay unsaved too, because a
    // mismatch stops the whole save.
    Control<TkvtEdit>(Frame->ShownRightCard(), "edtNAME")->SetText(name + QStringLiteral(" (новое)"));
    EXPECT_TRUE(FDMA->FPolling()->HasUnsavedChanges());
    // The entries differ only in the case of the last letter.
    TypePasswords(QStringLiteral("secret"), QStringLiteral("secreT"));
    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_TRUE(ToastShown(QStringLiteral("Пароли не совпадают!")));
    EXPECT_EQ(Frame->edtPASSWORD->Text(), u"secret");
    EXPECT_TRUE(FDMA->FPolling()->HasUnsavedChanges());
    EXPECT_EQ(Rows(QStringLiteral("SELECT NAME FROM HB_USERS WHERE ID = ?"), {Rtl::TVariant(id)}).At(0).At(0).AsString(), name);
    EXPECT_NE(LoginResult(id, QStringLiteral("secret")), u"OK");
}

TEST_F(ServiceAccounts, NonAdminCannotSetAPassword)
{
    TkvtDataRecord *performer = SelectPerformer();
    ASSERT_NE(performer, nullptr);
    const qint64 id = performer->GetInt64(kID);
    // The session acts for the manager.
    ASSERT_EQ(IndyHttpTest::UserCheckResult(FDMA->FRestClient()->ExecuteSQL(FServer->UserCheckSql(IndyHttpTest::kDemoManager))), u"OK");
    // Two sides are switched: the request above changes whom the server session acts for, and
    // these fields change whom the client takes the user to be.
    DMM->USER_ID = int(IndyHttpTest::kDemoManager.Id);
    DMM->USER_ROLE_ID = 1;
    TypePasswords(QStringLiteral("taken over"), QStringLiteral("taken over"));
    Frame->btnSaveClick();
    ASSERT_TRUE(PumpMainUntil([&] { return ToastShown(QStringLiteral("только администратор")); })) << ToastTexts().join(u'\n').toStdString();
    EXPECT_FALSE(ToastShown(QStringLiteral("Пароль изменен успешно!")));
    EXPECT_EQ(Frame->edtPASSWORD->Text(), u"taken over");
    // LoginResult leaves the session with the administrator, which is why the manager's check is
    // run once more before the hashes are queried.
    EXPECT_NE(LoginResult(id, QStringLiteral("taken over")), u"OK");
    // The manager's own session cannot read the hashes either.
    ASSERT_EQ(IndyHttpTest::UserCheckResult(FDMA->FRestClient()->ExecuteSQL(FServer->UserCheckSql(IndyHttpTest::kDemoManager))), u"OK");
    const Json::Value reply = FDMA->FRestClient()->ExecuteSQL(QStringLiteral("SELECT PASS_HASH FROM HB_USERS_PASS"));
    const Json::Value *success = reply.Find("success");
    // A reply without the success field counts as a refusal, the same as one where it is false.
    EXPECT_FALSE(success && success->AsBool());
}

TEST_F(ServiceAccounts, LogoIsSavedAsABlobAndDeletedOnTheServer)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteCOMMON_SETTINGS"));
    ClickElement(Frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_4"));
    TkvtDataRecord *firm = Frame->vtaOUR_FIRMS->CurrentRecord();
    ASSERT_NE(firm, nullptr);
    const qint64 id = firm->GetInt64(kID);
    QTemporaryDir dir;
    QImage picture(12, 9, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString file = dir.filePath(QStringLiteral("logo.Jpg"));
    ASSERT_TRUE(picture.save(file, "JPEG"));
    Frame->FChoosePicture = [&] { return file; };
    Frame->kvtSpeedButton10Click(1);
    // Kept as the exact text expected back from the server after the save.
    const QString stored = firm->GetStr(QStringLiteral("FIRM_LOGO"));
    ASSERT_TRUE(stored.startsWith(u"/9j/"));
    Frame->btnSaveClick();
    WaitIdle();
    const QString logoSql = QStringLiteral("SELECT FIRM_LOGO FROM HB_OUR_COMPANIES WHERE ID = ?");
    EXPECT_EQ(Rows(logoSql, {Rtl::TVariant(id)}).At(0).At(0).AsString(), stored);

    // Deletes on the server directly: no Save is pressed before the checks. The field must be null
    // on both sides, the preview empty, and no edit left waiting.
    Frame->kvtSpeedButton11Click(1);
    ASSERT_TRUE(PumpMainUntil([&] { return ToastShown(QStringLiteral("Картинка удалена успешно!")); })) << ToastTexts().join(u'\n').toStdString();
    EXPECT_TRUE(Rows(logoSql, {Rtl::TVariant(id)}).At(0).At(0).IsNull());
    EXPECT_TRUE(firm->GetField(QStringLiteral("FIRM_LOGO")).IsNull());
    EXPECT_TRUE(Frame->FFirmPictures[0]->IsEmpty());
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
}

} // namespace
