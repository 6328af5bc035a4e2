/*
 * Tests the general helpers of TovrinUtils: number and binary texts, text scrambling, system and
 * application folders, file deletion and a few widget calls. Most tests run a table of inputs
 * against expected results and name the failing case. Some touch state of the whole process, such
 * as environment variables, the current directory and the decimal separator, which has to be put
 * back so that later tests are not affected. File tests work in temporary folders.
 */
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Rtl/RtlTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace TovrinUtils;

namespace {

struct TTextCase {
    const char *Name;
    const char *Text;
    bool Expected;
};

// The limit is ten characters, not counting a minus: "-2147483648" passes with eleven,
// "+1234567890" does not. A lone sign passes and digits outside ASCII fail, so true means no more
// than a plausible shape.
TEST(TovrinUtils, IsIntegerText_ChecksShapeAndLengthNotRange)
{
    const std::vector<TTextCase> cases = {
        {"Empty", "", false},
        {"Digits", "42", true},
        {"Smallest32Bit", "-2147483648", true},
        {"TenDigitsOutOfRange", "9999999999", true},
        {"ElevenDigits", "12345678901", false},
        {"PlusWithTenDigits", "+1234567890", false},
        {"Fraction", "1.5", false},
        {"LonePlus", "+", true},
        {"LoneMinus", "-", true},
        {"InnerSign", "1-2", false},
        {"Blank", " 1", false},
        {"ArabicIndicDigit", "\xD9\xA1", false},
    };
    for (const TTextCase &c : cases)
        EXPECT_EQ(IsIntegerText(QString::fromUtf8(c.Text)), c.Expected) << c.Name;
    // Callers convert with a checked conversion: what passes the check may still be no Integer.
    int value = 0;
    // 9999999999 has ten digits but exceeds 2147483647, the largest 32-bit value.
    EXPECT_FALSE(Rtl::TryStrToInt(QStringLiteral("9999999999"), value));
}

TEST(TovrinUtils, BinaryDigitText_BothWays)
{
    // Negative numbers give an empty text, so -1 does not survive the way there and back.
    const std::vector<std::pair<qint32, const char *>> toText = {
        {0, "0"}, {1, "1"}, {5, "101"}, {1024, "10000000000"}, {-1, ""}, {2147483647, "1111111111111111111111111111111"}};
    for (const auto &[value, text] : toText)
        EXPECT_EQ(IntToBinText(value), QString::fromLatin1(text)) << value;
    // A character other than 1 counts as a zero and still takes its place: "1x1" is 4 + 0 + 1 = 5.
    // Thirty-two ones fill the sign bit as well and give -1.
    const std::vector<std::pair<const char *, qint32>> toInt = {
        {"", 0}, {"101", 5}, {"1x1", 5}, {"0001", 1}, {"abc", 0}, {"11111111111111111111111111111111", -1}};
    for (const auto &[text, value] : toInt)
        EXPECT_EQ(BinTextToInt(QString::fromLatin1(text)), value) << text;
}

TEST(TovrinUtils, CommaToDot_ReplacesEveryComma)
{
    EXPECT_EQ(CommaToDot(QStringLiteral("1,2,3")), QStringLiteral("1.2.3"));
    EXPECT_EQ(CommaToDot(QStringLiteral("12.5")), QStringLiteral("12.5"));
}

class TextToFloatTest : public RtlTest::DecimalSeparatorTest {};

// Runs once for each separator listed in the instantiation below; the results must be the same,
// because TextToFloat takes a comma or a point whatever the current setting is.
TEST_P(TextToFloatTest, ReadsCommaAndPointAsTheDecimalSeparator)
{
    const std::vector<std::pair<const char *, double>> cases = {
        {"1,5", 1.5}, {"1.5", 1.5}, {"-0,25", -0.25}, {"7", 7.0}, {"1e3", 1000.0}};
    for (const auto &[text, value] : cases)
        EXPECT_DOUBLE_EQ(TextToFloat(QString::fromLatin1(text)), value) << text;
    // A second separator, trailing letters and an empty text are errors, not a partial value or
    // zero.
    for (const char *bad : {"", "abc", "1,2,3", "1.2.3", "1,5x"})
        EXPECT_THROW(TextToFloat(QString::fromLatin1(bad)), Rtl::EConvertError) << bad;
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, TextToFloatTest, ::testing::Values(u',', u'.'), RtlTest::SeparatorName);

// Covers the empty text, control characters, Cyrillic and an emoji outside the 16-bit range, so no
// character may be lost on the way.
TEST(TovrinUtils, Scramble_RoundTripsEveryText)
{
    for (const QString &text : {QString(), QStringLiteral("a"), QStringLiteral("smtp.example.com"), QStringLiteral("p@ss:w0rd!"),
                                QStringLiteral("~\x7F\t"), QStringLiteral("Пароль1"), QStringLiteral("ёЖик №5 — 😀")})
        EXPECT_EQ(UnscrambleText(ScrambleText(text)), text) << text.toStdString();
}

TEST(TovrinUtils, Scramble_StoredValuesNeverChange)
{
    // Values stored by earlier versions must read back: this table is fixed for good.
    const std::vector<std::pair<const char *, const char *>> stored = {
        {"a", "o=99"},
        {"password", "LZUWL5r/Ll=9"},
        {"mail@velmora.ru", "f1Ubfv8zI1w7f5RgpJRu"},
    };
    // Both directions are checked against fixed texts: a change made alike in both functions would
    // still pass the round-trip test, but stored values would no longer read back.
    for (const auto &[plain, scrambled] : stored) {
        EXPECT_EQ(ScrambleText(QString::fromLatin1(plain)), QString::fromLatin1(scrambled)) << plain;
        EXPECT_EQ(UnscrambleText(QString::fromLatin1(scrambled)), QString::fromLatin1(plain)) << plain;
    }
}

struct TBadScrambleCase {
    const char *Name;
    QString Text;
    QString Message;
};

TEST(TovrinUtils, Unscramble_RejectsTextsOutsideTheTable)
{
    // The message repeats the offending character three times, so a blank gives five blanks in a
    // row: three of its own and one on either side. The last case shows that a trailing line feed
    // is not trimmed.
    const std::vector<TBadScrambleCase> cases = {
        {"Blank", QStringLiteral("o= 9"), QStringLiteral("Символ     не найден")},
        {"Cyrillic", QStringLiteral("Ж"), QStringLiteral("Символ ЖЖЖ не найден")},
        {"LineBreak", QStringLiteral("o=99\n"), QStringLiteral("Символ \n\n\n не найден")},
    };
    for (const TBadScrambleCase &c : cases) {
        try {
            UnscrambleText(c.Text);
            // Reports the case if no exception came; without it a text that is wrongly accepted
            // would pass in silence.
            ADD_FAILURE() << c.Name;
        } catch (const Rtl::Exception &E) {
            EXPECT_EQ(E.Message(), c.Message) << c.Name;
        }
    }
    // Characters of the table that do not decode as Base64 (data after the padding).
    EXPECT_THROW(UnscrambleText(QStringLiteral("o=9k")), Rtl::EConvertError);
}

// The closing delimiter matters to callers that append a file name directly. An unknown id must
// raise an exception and not return an empty path.
TEST(TovrinUtils, SpecialFolders_EndWithADelimiterAndUnknownIdsFail)
{
    EXPECT_TRUE(GetDesktopFolder().endsWith(u'/'));
    EXPECT_TRUE(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA).endsWith(u'/'));
    try {
        GetSpecialFolderPath(0x7777);
        ADD_FAILURE() << "an unknown folder id gave a folder";
    } catch (const Rtl::Exception &E) {
        EXPECT_EQ(E.Message(), QStringLiteral("Shell function SHGetSpecialFolderPath fails."));
    }
}

TEST(TovrinUtils, AppFolders_FollowTheXdgVariables)
{
    QTemporaryDir dir;
    // The variables belong to the whole process, so their values are kept here and written back at
    // the end.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
    EXPECT_EQ(GetAppConfigFolder(), dir.filePath(QStringLiteral("config/Velmora_2/")));
    EXPECT_EQ(GetAppCacheFolder(), dir.filePath(QStringLiteral("cache/Velmora_2/")));
    // The temporary folder starts empty, so the folder can exist only because GetAppConfigFolder
    // created it.
    EXPECT_TRUE(QFileInfo(GetAppConfigFolder()).isDir());
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_CACHE_HOME", oldCache);
}

TEST(TovrinUtils, FileVersion_HasABuildAboveZero)
{
    const TFileVersion version = GetFileVersion();
    EXPECT_GT(version.Build, 0);
    EXPECT_GE(version.Major, 2);
}

// Builds a small tree for each test: a target folder with plain, hidden and extensionless files, a
// subfolder and a link, plus files outside it that must survive.
class DeleteFolderFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSavedCurrent = QDir::currentPath();
        ASSERT_TRUE(QDir(FRoot.path()).mkpath(QStringLiteral("target/sub")));
        ASSERT_TRUE(QDir(FRoot.path()).mkpath(QStringLiteral("current")));
        for (const char *name : {"target/a.txt", "target/.hidden", "target/noext", "target/sub/kept.txt",
                                 "current/bystander.txt", "outside.txt"})
            Touch(QString::fromLatin1(name));
        // The first argument is the existing file, the second the link to create: the link lies in
        // the target folder and points out of it.
        QFile::link(FRoot.filePath(QStringLiteral("outside.txt")), FRoot.filePath(QStringLiteral("target/link")));
        // Makes "current" the working directory, so that a deletion which used relative paths or
        // an empty path would hit bystander.txt and be noticed.
        QDir::setCurrent(FRoot.filePath(QStringLiteral("current")));
    }
    // Runs before FRoot is destroyed and its tree removed, so the process is not left in a deleted
    // directory.
    void TearDown() override { QDir::setCurrent(FSavedCurrent); }

    void Touch(const QString &ARelative)
    {
        QFile file(FRoot.filePath(ARelative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    bool Exists(const char *ARelative) const { return QFileInfo::exists(FRoot.filePath(QString::fromLatin1(ARelative))); }

    QTemporaryDir FRoot;
    QString FSavedCurrent;
};

// Deletion stays on one level: the subfolder's file is kept, and the link goes while the file it
// points to stays.
TEST_F(DeleteFolderFilesTest, DeletesOnlyTheFilesOfTheNamedFolder)
{
    DeleteFolderFiles(FRoot.filePath(QStringLiteral("target")));
    EXPECT_FALSE(Exists("target/a.txt"));
    EXPECT_FALSE(Exists("target/.hidden"));
    EXPECT_FALSE(Exists("target/noext"));
    // Asks about the link itself, since Exists follows links and would answer for outside.txt.
    EXPECT_FALSE(QFileInfo(FRoot.filePath(QStringLiteral("target/link"))).isSymLink());
    EXPECT_TRUE(Exists("outside.txt"));
    EXPECT_TRUE(Exists("target/sub/kept.txt"));
    EXPECT_TRUE(Exists("current/bystander.txt"));
    EXPECT_EQ(QDir::currentPath(), FRoot.filePath(QStringLiteral("current")));
}

// An empty path must not be taken for the current directory, and the path of a file must delete
// neither that file nor its neighbours.
TEST_F(DeleteFolderFilesTest, PathsThatAreNoFolderDeleteNothing)
{
    for (const QString &path : {QString(), FRoot.filePath(QStringLiteral("missing")),
                                FRoot.filePath(QStringLiteral("outside.txt"))})
        DeleteFolderFiles(path);
    EXPECT_TRUE(Exists("current/bystander.txt"));
    EXPECT_TRUE(Exists("target/a.txt"));
    EXPECT_TRUE(Exists("outside.txt"));
    EXPECT_EQ(QDir::currentPath(), FRoot.filePath(QStringLiteral("current")));
}

TEST(TovrinUtils, DirectoryExistsW_FollowsLinks)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("real"));
    QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link")));
    EXPECT_TRUE(DirectoryExistsW(dir.filePath(QStringLiteral("link"))));
    EXPECT_FALSE(DirectoryExistsW(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(DirectoryExistsW(QString()));
}

TEST(TovrinUtils, SafeSetFocus_OnlyFocusesWhatCanTakeTheFocus)
{
    QWidget window;
    // The window owns its children and deletes them at the end of the test.
    auto *shown = new QLineEdit(&window);
    auto *disabled = new QLineEdit(&window);
    auto *hidden = new QLineEdit(&window);
    disabled->setEnabled(false);
    hidden->hide();
    window.show();
    SafeSetFocus(disabled);
    SafeSetFocus(hidden);
    // focusWidget() names the child the window has marked for focus, even if the window is not
    // active, so the check does not depend on the desktop.
    EXPECT_NE(window.focusWidget(), disabled);
    EXPECT_NE(window.focusWidget(), hidden);
    SafeSetFocus(shown);
    EXPECT_EQ(window.focusWidget(), shown);
    // A null widget must be ignored; the test passes if this call returns.
    SafeSetFocus(nullptr);
}

TEST(TovrinUtils, SetControlRedraw_StopsAndResumesPainting)
{
    QWidget window;
    // The flag reads the other way round from the function's name: true stops painting and false
    // resumes it.
    SetControlRedraw(&window, true);
    EXPECT_FALSE(window.updatesEnabled());
    SetControlRedraw(&window, false);
    EXPECT_TRUE(window.updatesEnabled());
    SetControlRedraw(nullptr, true);
}

TEST(TovrinUtils, ForceForegroundWindow_RestoresAndRaisesWindowsOnly)
{
    QWidget window;
    auto *child = new QWidget(&window);
    window.showMinimized();
    EXPECT_FALSE(ForceForegroundWindow(nullptr));
    // A child widget is not a window of its own, so it is refused like null, and its parent is not
    // raised in its place.
    EXPECT_FALSE(ForceForegroundWindow(child));
    EXPECT_TRUE(ForceForegroundWindow(&window));
    EXPECT_FALSE(window.isMinimized());
}

} // namespace
