/*
 * Checks an INI file class that edits settings while leaving the bytes it does not need to change
 * as they were. Text comes in through FromBytes or Load, is read and written by section and key,
 * and goes out through ToBytes or Save, so most tests compare whole byte arrays. A realistic
 * sample with awkward lines serves the round trip, lookup and save tests, while small tables cover
 * value conversion and line placement. The last tests force saving to fail and check that an error
 * is raised and the earlier file survives.
 */
#include "Platform/Ini/Ini.File.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <vector>

using Ini::TIniFile;

namespace {

// Comments, a key before any section, other users' keys, mixed case, a malformed line, invalid
// UTF-8, CR LF and a BOM.
const QByteArray kFile = QByteArrayLiteral(
    "\xEF\xBB\xBF; written by the installer\r\n"
    "orphan=1\r\n"
    "[SETUP]\r\n"
    "LastSessionIsLocal = 0\r\n"
    "Opt_show_logo=1\r\n"
    "OrderBlankViewID_12=3\r\n"
    "this line has no equals sign\r\n"
    "JamPreviewWidth=\xFF\xFE raw\r\n"
    "\r\n"
    "[Report_Labels]\r\n"
    "LastPrinter=Zebra \xD0\x9F\xD1\x80\xD0\xB8\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80\r\n");

// ABytes is taken by value, so the shared sample stays unchanged. Every occurrence is replaced, so
// the old text must be specific enough to match once when one line is meant.
QByteArray Replaced(QByteArray ABytes, const QByteArray &AOld, const QByteArray &ANew)
{
    return ABytes.replace(AOld, ANew);
}

TEST(IniFile, RoundTrip_KeepsEveryByteOfAnUnchangedFile)
{
    EXPECT_EQ(TIniFile::FromBytes(kFile).ToBytes(), kFile);
    // Taking off the first three bytes removes the byte order mark, so this variant has LF ends
    // and no mark.
    const QByteArray unix = Replaced(kFile, "\r\n", "\n").mid(3);
    EXPECT_EQ(TIniFile::FromBytes(unix).ToBytes(), unix);
    // Drops the last CR LF; a missing final line end must not be added on output.
    const QByteArray noFinalEnd = kFile.chopped(2);
    EXPECT_EQ(TIniFile::FromBytes(noFinalEnd).ToBytes(), noFinalEnd);
}

TEST(IniFile, Read_SectionsAndKeysIgnoreCase)
{
    const TIniFile ini = TIniFile::FromBytes(kFile);
    // The default 7 differs from the stored 0, so a failed lookup could not pass for a hit.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("setup"), QStringLiteral("LASTSESSIONISLOCAL"), 7), 0);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Setup"), QStringLiteral("OPT_SHOW_LOGO"), false));
    EXPECT_EQ(ini.ReadString(QStringLiteral("report_labels"), QStringLiteral("lastprinter"), QString()),
              QStringLiteral("Zebra Принтер"));
    // Names come back in the file's own spelling and order. The line without an equals sign is not
    // listed as a key, and the undecodable value does not hide its key.
    EXPECT_EQ(ini.ReadSections(), (QStringList{"SETUP", "Report_Labels"}));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("SETUP")),
              (QStringList{"LastSessionIsLocal", "Opt_show_logo", "OrderBlankViewID_12", "JamPreviewWidth"}));
    // The key stands above the first header, so it belongs to no section, not to the one that
    // follows.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("SETUP"), QStringLiteral("orphan")));
}

struct TReadCase {
    const char *Name;
    QByteArray Value;
    int Integer;   // with the default 5
    bool Bool;     // with the default true
};

// ReadBool follows the integer reading: -3 is true because it is not zero, and the word True is no
// integer, so it gives the default. $10 is hexadecimal 16, and 99999999999 does not fit an int, so
// the default 5 comes back instead of a wrapped value.
TEST(IniFile, ReadIntegerAndBool_ValuesOfOtherTypesGiveTheDefault)
{
    const std::vector<TReadCase> cases = {
        {"Zero", "0", 0, false},         {"One", "1", 1, true},      {"AnyNonZeroIsTrue", "-3", -3, true},
        {"Hex", "$10", 16, true},        {"Blank", "", 5, true},     {"Word", "True", 5, true},
        {"Fraction", "1.5", 5, true},    {"TooLarge", "99999999999", 5, true},
    };
    for (const TReadCase &c : cases) {
        const TIniFile ini = TIniFile::FromBytes("[S]\nK=" + c.Value + "\n");
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 5), c.Integer) << c.Name;
        EXPECT_EQ(ini.ReadBool(QStringLiteral("S"), QStringLiteral("K"), true), c.Bool) << c.Name;
    }
    const TIniFile empty;
    EXPECT_EQ(empty.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 5), 5);
    EXPECT_FALSE(empty.ReadBool(QStringLiteral("S"), QStringLiteral("K"), false));
    EXPECT_EQ(empty.ReadString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("d")), QStringLiteral("d"));
}

// Before and After are whole files in bytes, so a row also fixes line ends, blank lines and the
// position of the key.
struct TWriteCase {
    const char *Name;
    QByteArray Before;
    QString Section, Key, Value;
    QByteArray After;
};

// A changed line takes the caller's spelling of the key, while the header keeps the file's. An
// equal value leaves even the spaces of K = 1 alone. New lines use the file's line ending, or LF
// when it has none. CR and LF inside a value each become a space, so a\r\n[EVIL] is stored as a,
// two spaces, [EVIL] and cannot open a section.
TEST(IniFile, Write_ChangesOnlyTheLineOfTheKey)
{
    const std::vector<TWriteCase> cases = {
        {"OtherCaseReplacesTheKey", "[setup]\r\nOPT_SHOW_LOGO=1\r\nX=2\r\n", "SETUP", "Opt_show_logo", "0",
         "[setup]\r\nOpt_show_logo=0\r\nX=2\r\n"},
        {"EqualValueKeepsTheLine", "[S]\nK = 1\n", "S", "K", "1", "[S]\nK = 1\n"},
        {"FirstOfTwoKeysIsReplaced", "[S]\nK=1\nK=2\n", "S", "k", "3", "[S]\nk=3\nK=2\n"},
        {"NewKeyFollowsTheSectionsLastKey", "[S]\nA=1\n; note\n\n[T]\nB=2\n", "S", "C", "3",
         "[S]\nA=1\nC=3\n; note\n\n[T]\nB=2\n"},
        {"NewKeyInAnEmptySection", "[S]\n[T]\n", "S", "A", "1", "[S]\nA=1\n[T]\n"},
        {"NewSectionAtTheEnd", "[S]\r\nA=1", "T", "B", "2", "[S]\r\nA=1\r\n\r\n[T]\r\nB=2\r\n"},
        {"EmptyFile", "", "SETUP", "A", "x", "[SETUP]\nA=x\n"},
        {"LineBreaksCannotStartALine", "", "S", "K", "a\r\n[EVIL]\nX=1", "[S]\nK=a  [EVIL] X=1\n"},
        {"Utf8Value", "[S]\n", "S", "K", QStringLiteral("Иванов"), "[S]\nK=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\n"},
    };
    for (const TWriteCase &c : cases) {
        TIniFile ini = TIniFile::FromBytes(c.Before);
        ini.WriteString(c.Section, c.Key, c.Value);
        EXPECT_EQ(ini.ToBytes(), c.After) << c.Name;
    }
}

TEST(IniFile, Write_KeepsTheRestOfARealFile)
{
    TIniFile ini = TIniFile::FromBytes(kFile);
    ini.WriteInteger(QStringLiteral("setup"), QStringLiteral("OrderBlankViewID_7"), 2);
    ini.WriteBool(QStringLiteral("SETUP"), QStringLiteral("OPT_SHOW_LOGO"), false);
    // The new key lands after JamPreviewWidth, the last key of its section, and before the blank
    // line. The invalid bytes in that neighbouring line must come through untouched.
    const QByteArray expected =
        Replaced(Replaced(kFile, "Opt_show_logo=1\r\n", "OPT_SHOW_LOGO=0\r\n"), "JamPreviewWidth=\xFF\xFE raw\r\n",
                 "JamPreviewWidth=\xFF\xFE raw\r\nOrderBlankViewID_7=2\r\n");
    EXPECT_EQ(ini.ToBytes(), expected);
}

TEST(IniFile, LoadAndSave_MissingFileIsEmptyAndSavedBytesReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // A file that does not exist is no error: it loads as an empty set, as on a first start.
    EXPECT_TRUE(TIniFile::Load(path).ReadSections().isEmpty());
    TIniFile::FromBytes(kFile).Save(path);
    EXPECT_EQ(TIniFile::Load(path).ToBytes(), kFile);
}

// A file-size limit makes the write fail half-way, for root too.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t ABytes)
    {
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an
        // error instead, so this must come before the limit is lowered.
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit limited = FOld;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        limited.rlim_cur = ABytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~TFileSizeLimit()
    {
        // Undone in reverse: the limit is lifted while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

TEST(IniFile, Save_FailedWriteRaisesAndLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    TIniFile::FromBytes(kFile).Save(path);
    TIniFile changed = TIniFile::FromBytes(kFile);
    // 4000 characters make the new content far larger than the 64 bytes allowed below, so the
    // write cannot finish.
    changed.WriteString(QStringLiteral("SETUP"), QStringLiteral("A"), QString(4000, u'x'));
    {
        // The limit holds for every file the process writes, so the scope ends before the checks
        // that follow.
        const TFileSizeLimit limit(64);
        try {
            changed.Save(path);
            ADD_FAILURE() << "no error for a write that could not finish";
        } catch (const Rtl::EInOutError &E) {
            EXPECT_TRUE(E.Message().contains(path)) << E.Message().toStdString();
        }
    }
    // The old content must still be there byte for byte, which rules out truncating the target
    // before the new bytes are complete.
    EXPECT_EQ(TIniFile::Load(path).ToBytes(), kFile);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.ini"});
}

TEST(IniFile, Save_PathThatIsAFolderRaises)
{
    QTemporaryDir dir;
    // A folder exists but cannot be read or written as a file, so unlike a missing file it raises
    // in both directions.
    EXPECT_THROW(TIniFile().Save(dir.path()), Rtl::EInOutError);
    EXPECT_THROW(TIniFile::Load(dir.path()), Rtl::EInOutError);
}

} // namespace
