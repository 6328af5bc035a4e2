// settings.ini: the keys read at login and per user, the keys written at login and at exit, and
// the protected authorization code.

#include "ModelTestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include "TovrinUtils/TovrinUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ModelTest;

namespace {

// Checks how settings.ini is turned into TgPrimary and back, partly on ini text in memory and
// partly on a real file. ReadLoginSettings fills the keys shared by all users, ReadUserSettings
// those with the user's number at the end, and WriteLoginKeys and WriteExitKeys put values back
// into an ini object. DataModuleDestroy writes the file at exit, but not before the user's keys
// have been read, so the order of calls matters in those tests. The last tests need no fixture and
// turn Windows paths into local ones and back.
class SettingsFileTest : public TModelFixture {
protected:
    void WriteFile(const QByteArray &ABytes) const
    {
        // Opening a file does not create its folder, so the folder must be made first.
        QDir().mkpath(TovrinUtils::GetAppConfigFolder());
        QFile file(SettingsFile::SettingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ABytes);
    }
    QByteArray ReadFile() const
    {
        QFile file(SettingsFile::SettingsFilePath());
        // A file that cannot be opened reads as empty, so a comparison with the expected text
        // fails instead of passing unseen.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    TgPrimary ReadLogin(const QByteArray &ABytes) const
    {
        // A new TgPrimary for each call keeps values of one table row out of the next.
        TgPrimary primary;
        SettingsFile::ReadLoginSettings(Ini::TIniFile::FromBytes(ABytes), primary);
        return primary;
    }
};

TEST_F(SettingsFileTest, LoginKeys_DefaultsOfAMissingFile)
{
    // Empty bytes stand for a file that is not there, so the values below are the defaults of the
    // login keys.
    const TgPrimary p = ReadLogin(QByteArray());
    EXPECT_TRUE(p.LastSessionIsLocal);
    EXPECT_EQ(p.ConnAuthCode, QString());
    EXPECT_EQ(p.LastAuthUser, QString());
    EXPECT_EQ(p.LabelsPrinter, 1);
    EXPECT_EQ(p.LabelsFormat, 3);
    EXPECT_TRUE(p.Opt_show_logo && p.Opt_show_req && p.Opt_show_barqr_code && p.Opt_show_stamp && p.Opt_show_signature);
    EXPECT_FALSE(SettingsFile::WasRead()) << "the login keys alone are no login";
}

TEST_F(SettingsFileTest, LoginKeys_ServersFollowTheLastSession)
{
    const QByteArray servers = "Common_Server=https://a:1/\nERP_Server=https://b:2/\n";
    struct TCase {
        const char *Name;
        QByteArray File;
        QString Common, Erp, Crm;
    };
    const QString local = QStringLiteral("https://127.0.0.1:8085");
    const QString fallback = SettingsFile::kDefaultServerAddress;
    // The server keys count only when LastSessionIsLocal is 0; an absent flag or the text "no"
    // means local. The fourth row writes section and flag in lower case and is still understood,
    // and since it has no CRM_Server that address falls back to the default.
    const std::vector<TCase> cases = {
        {"NoFlagMeansLocal", "[SETUP]\n" + servers, local, local, local},
        {"LocalIgnoresTheServers", "[SETUP]\nLastSessionIsLocal=1\n" + servers, local, local, local},
        {"RemoteWithoutServers", "[SETUP]\nLastSessionIsLocal=0\n", fallback, fallback, fallback},
        {"RemoteWithServers", "[setup]\nlastsessionislocal=0\n" + servers, "https://a:1/", "https://b:2/", fallback},
        {"FlagThatIsNoNumberMeansLocal", "[SETUP]\nLastSessionIsLocal=no\n" + servers, local, local, local},
    };
    for (const TCase &c : cases) {
        const TgPrimary p = ReadLogin(c.File);
        EXPECT_EQ(p.Common_Server, c.Common) << c.Name;
        EXPECT_EQ(p.ERP_Server, c.Erp) << c.Name;
        EXPECT_EQ(p.CRM_Server, c.Crm) << c.Name;
    }
    // Only the scheme and the port of the default address are fixed here, so its host can change
    // without touching the test.
    EXPECT_TRUE(fallback.startsWith(QStringLiteral("https://")) && fallback.endsWith(QStringLiteral(":8085/")));

    // The deployment's server stands in for the keys that are missing or empty.
    TgPrimary deployed;
    SettingsFile::ReadLoginSettings(
        Ini::TIniFile::FromBytes("[SETUP]\nLastSessionIsLocal=0\nCommon_Server=\nERP_Server=https://b:2/\n"), deployed,
        QStringLiteral("https://office:9443/"));
    // Common_Server is present but empty and CRM_Server is absent, and both take the deployment's
    // address; ERP_Server has a value and keeps it.
    EXPECT_EQ(deployed.Common_Server, QStringLiteral("https://office:9443/"));
    EXPECT_EQ(deployed.ERP_Server, QStringLiteral("https://b:2/"));
    EXPECT_EQ(deployed.CRM_Server, QStringLiteral("https://office:9443/"));
}

TEST_F(SettingsFileTest, UserKeys_DefaultsAndOtherUsersKeys)
{
    TgPrimary p;
    // The user's number is the key's suffix: reading for 12 takes OrderBlankViewID_12=3 and passes
    // over OrderBlankViewID_7=9.
    SettingsFile::ReadUserSettings(
        Ini::TIniFile::FromBytes("[SETUP]\nOrderBlankViewID_12=3\nCashier_12=Иванова\nCashBox_is_active_12=1\n"
                                 "OrderBlankViewID_7=9\nCurTasksFilterId_12=x\n"),
        12, p);
    EXPECT_EQ(p.PERSSET_OrderBlankViewID, 3);
    EXPECT_EQ(p.PERSSET_Cashier, QStringLiteral("Иванова"));
    EXPECT_TRUE(p.PERSSET_CashBox_is_active);
    // The file has "x" for this key, which is no number, so the default -2 is used.
    EXPECT_EQ(p.CurTasksFilterId, -2);
    EXPECT_EQ(p.PERSSET_TechcardViewID, 1);
    EXPECT_EQ(p.PERSSET_Act_af_cr_order, 0);
    EXPECT_EQ(p.PERSSET_CashBox_vendor, QStringLiteral("Атол"));
    EXPECT_EQ(p.PERSSET_CashBox_ffd_ver, QStringLiteral("1.05"));
    EXPECT_EQ(p.PERSSET_CashBox_kvit_ver, QStringLiteral("Сокращенная"));
    EXPECT_FALSE(p.PERSSET_CashBox_is_barc_check || p.PERSSET_CashBox_is_barc_kvit);
    EXPECT_EQ(p.PERSSET_Cashier_INN, QString());
}

TEST_F(SettingsFileTest, AuthCode_IsNeverWrittenInTheClear)
{
    Ini::TIniFile ini = Ini::TIniFile::FromBytes("[SETUP]\nAuthCode=1111-2222\n");
    TgPrimary p;
    SettingsFile::ReadLoginSettings(ini, p);
    EXPECT_EQ(p.ConnAuthCode, QStringLiteral("1111-2222")) << "the installer's plain code is taken as it is";

    // This changes the ini object in memory and not the file, so the checks below read from the
    // same object.
    SettingsFile::WriteLoginKeys(ini, QStringLiteral("Иван"), p.ConnAuthCode);
    const QString stored = ini.ReadString(QStringLiteral("SETUP"), QStringLiteral("AuthCode"), QString());
    EXPECT_FALSE(stored.contains(QStringLiteral("1111")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("SETUP"), QStringLiteral("LastAuthUser"), QString()), QStringLiteral("Иван"));
    TgPrimary again;
    SettingsFile::ReadLoginSettings(ini, again);
    EXPECT_EQ(again.ConnAuthCode, QStringLiteral("1111-2222"));

    // Under another key the protected text does not open and stands as it is.
    ASSERT_TRUE(QFile::remove(KeyFilePath()));
    SettingsFile::SetAuthCodeProtector(MakeProtector(KeyFilePath()));
    // Protect is called for its effect under the new protector; its result is not needed.
    SettingsFile::AuthCodeProtector().Protect(QStringLiteral("other key"));
    TgPrimary wrongKey;
    SettingsFile::ReadLoginSettings(ini, wrongKey);
    EXPECT_EQ(wrongKey.ConnAuthCode, stored);

    // Without any place for a key nothing is kept.
    SettingsFile::SetAuthCodeProtector(MakeProtector(FDir.filePath(QStringLiteral("config/Velmora_2/authcode.key/x"))));
    QDir().mkpath(KeyFilePath());
    SettingsFile::WriteLoginKeys(ini, QStringLiteral("Иван"), QStringLiteral("1111-2222"));
    // The default "?" would show up if the key were absent. An empty text therefore proves that
    // the old stored value was overwritten, and that the code was not written in the clear when it
    // could not be protected.
    EXPECT_EQ(ini.ReadString(QStringLiteral("SETUP"), QStringLiteral("AuthCode"), QStringLiteral("?")), QString());
}

TEST_F(SettingsFileTest, ExitKeys_WrittenInOrderAndOtherUsersKeysStay)
{
    // Fields not set here are expected in the output as 0, such as CurBkDocFilterStatusID and
    // Opt_show_req.
    TgPrimary p;
    p.LabelsFormat = 4;
    p.LabelsPrinter = 2;
    p.CurBkDocSchID = 77;
    p.PERSSET_OrderBlankViewID = 2;
    p.PERSSET_TechcardViewID = 3;
    p.PERSSET_Act_af_cr_order = 1;
    p.CurTasksFilterId = -1;
    p.Opt_show_logo = true;
    Ini::TIniFile ini = Ini::TIniFile::FromBytes("[SETUP]\r\nOrderBlankViewID_12=5\r\nOPT_SHOW_LOGO=0\r\n");
    SettingsFile::WriteExitKeys(ini, 7, p);
    // The whole text is compared, so the order of the keys counts. OPT_SHOW_LOGO=0 is found
    // despite its case, keeps its place and becomes Opt_show_logo=1, while new keys are added
    // after it. The line of user 12 stays, as the keys written are those of user 7.
    EXPECT_EQ(ini.ToBytes(), QByteArray("[SETUP]\r\nOrderBlankViewID_12=5\r\nOpt_show_logo=1\r\nLabelsFormat=4\r\n"
                                        "LabelsPrinter=2\r\nCurBkDocFilterOurFirmId=0\r\nCurBkDocFilterStatusID=0\r\n"
                                        "CurBkDocFilterManagerID=0\r\nCurBkDocSchID=77\r\nOrderBlankViewID_7=2\r\n"
                                        "TechcardViewID_7=3\r\nAct_af_cr_order_7=1\r\nCurTasksFilterId_7=-1\r\n"
                                        "Opt_show_req=0\r\nOpt_show_barqr_code=0\r\nOpt_show_stamp=0\r\n"
                                        "Opt_show_signature=0\r\n"));
}

TEST_F(SettingsFileTest, ModuleExit_WritesOnlyAfterTheFileWasRead)
{
    // JamPreviewWidth and the Report_Bill section are not among the exit keys, so they show
    // whether a write keeps what it does not know.
    const QByteArray original = "; installer\r\n[SETUP]\r\nLabelsFormat=4\r\nOrderBlankViewID_7=3\r\nJamPreviewWidth=300\r\n"
                                "[Report_Bill]\r\nLastPrinter=PDF\r\n";
    WriteFile(original);
    {
        TDMM dmm;
        dmm.USER_ID = 7;
    }
    EXPECT_EQ(ReadFile(), original) << "a run that never read the file leaves it alone";
    {
        TDMM dmm;
        // Only the login keys are read in this run, which is not enough for DataModuleDestroy to
        // write.
        SettingsFile::ReadLoginSettings(SettingsFile::Open(), gPrimary);
        dmm.DataModuleDestroy();
    }
    EXPECT_EQ(ReadFile(), original) << "a run that never got past the login window leaves it alone";

    {
        TDMM dmm;
        SettingsFile::ReadLoginSettings(SettingsFile::Open(), gPrimary);
        // Reading the user's keys is the step that allows the write at exit. The value 3 from the
        // file is then changed to 2 in gPrimary, from where it must reach the file.
        SettingsFile::ReadUserSettings(SettingsFile::Open(), 7, gPrimary);
        dmm.USER_ID = 7;
        gPrimary.PERSSET_OrderBlankViewID = 2;
        dmm.DataModuleDestroy();
    }
    const Ini::TIniFile after = SettingsFile::Open();
    EXPECT_EQ(after.ReadInteger(QStringLiteral("SETUP"), QStringLiteral("OrderBlankViewID_7"), 0), 2);
    EXPECT_EQ(after.ReadInteger(QStringLiteral("SETUP"), QStringLiteral("LabelsFormat"), 0), 4);
    // The original file has no TechcardViewID_7: the default 1 taken at reading is written out at
    // exit.
    EXPECT_EQ(after.ReadInteger(QStringLiteral("SETUP"), QStringLiteral("TechcardViewID_7"), 0), 1);
    EXPECT_EQ(after.ReadString(QStringLiteral("SETUP"), QStringLiteral("JamPreviewWidth"), QString()), QStringLiteral("300"));
    EXPECT_EQ(after.ReadString(QStringLiteral("Report_Bill"), QStringLiteral("LastPrinter"), QString()), QStringLiteral("PDF"));
    EXPECT_TRUE(ReadFile().startsWith("; installer\r\n[SETUP]\r\nLabelsFormat=4\r\n"));
}

TEST_F(SettingsFileTest, ModuleExit_ReportsAnUnwritableFileAndKeepsTheOldOne)
{
    // settings.ini is a folder here: it can be neither read nor replaced.
    QDir().mkpath(SettingsFile::SettingsFilePath());
    TgPrimary p;
    // Both reads are needed, even from an empty ini object; without them DataModuleDestroy would
    // not try to write and nothing would be thrown.
    SettingsFile::ReadLoginSettings(Ini::TIniFile(), p);
    SettingsFile::ReadUserSettings(Ini::TIniFile(), 7, p);
    TDMM dmm;
    EXPECT_THROW(dmm.DataModuleDestroy(), Rtl::EInOutError);
    EXPECT_TRUE(QFileInfo(SettingsFile::SettingsFilePath()).isDir());
    // A second call must pass quietly: the failure is reported once, and an exception here would
    // fail the test.
    dmm.DataModuleDestroy();
}

} // namespace

namespace {

TEST(SettingsPathMap, LongestPrefixWinsAndBackslashesTurn)
{
    const Ini::TIniFile ini = Ini::TIniFile::FromBytes("[PATHS]\r\n\\\\server\\share\\=/mnt/share/\r\n"
                                                       "\\\\server\\share\\orders\\=/srv/orders/\r\n"
                                                       "D:\\=/home/shop/d/\r\n");
    const SettingsFile::TPathMap map = SettingsFile::ReadPathMap(ini);
    ASSERT_EQ(map.size(), 3u);
    // The second path fits both the share and its orders folder, and the longer prefix gives
    // /srv/orders/12/. Case is ignored in the prefix, but the rest keeps its own, as in "Макеты".
    // A path with no matching prefix merely has its backslashes turned.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"\\\\server\\share\\2024\\a.pdf", "/mnt/share/2024/a.pdf"},
        {"\\\\SERVER\\Share\\Orders\\12\\", "/srv/orders/12/"},
        {"d:\\Макеты\\x.tif", "/home/shop/d/Макеты/x.tif"},
        {"\\\\other\\x", "//other/x"},
        {"/already/local", "/already/local"},
        {"", ""},
    };
    for (const auto &[windows, local] : cases)
        EXPECT_EQ(SettingsFile::MapWindowsPath(map, QString::fromUtf8(windows)), QString::fromUtf8(local)) << windows;
    EXPECT_EQ(SettingsFile::MapWindowsPath({}, QStringLiteral("a\\b")), QStringLiteral("a/b"));
}

// A company folder here: mapped as any Windows path; a relative one, as the demo shop's, in the
// user's own data folder; another machine's drive and an empty setting as they are.
TEST(SettingsPathMap, CompanyFoldersAreMappedAndRelativeOnesAreTheUsersOwn)
{
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The environment belongs to the whole process, so the old value is kept for the tests that
    // run after this one.
    const QByteArray kept = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const struct TRestore {
        QByteArray Value;
        // The destructor also runs when the test leaves early. A null value means the variable was
        // not set, so it is removed again and not put back as an empty text.
        ~TRestore() { Value.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", Value); }
    } restore{kept};
    const SettingsFile::TPathMap map = {{QStringLiteral("\\\\server\\share\\"), QStringLiteral("/mnt/share/")}};
    const QString own = home.path() + QStringLiteral("/Velmora_2/");
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("orders\\source\\"), own + QStringLiteral("orders/source/")},
        {QStringLiteral(" orders\\final\\ "), own + QStringLiteral("orders/final/")},
        {QStringLiteral("\\\\server\\share\\orders\\"), QStringLiteral("/mnt/share/orders/")},
        {QStringLiteral("/srv/orders/"), QStringLiteral("/srv/orders/")},
        {QStringLiteral("D:\\orders\\"), QStringLiteral("D:/orders/")},
        {QString(), QString()},
    };
    for (const auto &[stored, local] : cases)
        EXPECT_EQ(SettingsFile::LocalFolder(map, stored), local) << qPrintable(stored);
}

TEST(SettingsPathMap, LocalPathsGoBackToTheirWindowsForm)
{
    const SettingsFile::TPathMap map = {{QStringLiteral("\\\\server\\share\\"), QStringLiteral("/mnt/share/")},
                                        {QStringLiteral("\\\\server\\share\\orders\\"), QStringLiteral("/srv/orders/")}};
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"/mnt/share/2024/Клиент", "\\\\server\\share\\2024\\Клиент"},
        {"/srv/orders/12/", "\\\\server\\share\\orders\\12\\"},
        {"/home/shop/own", "/home/shop/own"},
    };
    for (const auto &[local, windows] : cases) {
        // Slashes turn into backslashes only under a mapped folder; /home/shop/own has no Windows
        // form and stays as it is in both directions.
        EXPECT_EQ(SettingsFile::UnmapWindowsPath(map, QString::fromUtf8(local)), QString::fromUtf8(windows)) << local;
        EXPECT_EQ(SettingsFile::MapWindowsPath(map, QString::fromUtf8(windows)), QString::fromUtf8(local)) << windows;
    }
}

} // namespace
