/*
 * Gathers small helpers that keep nothing between calls: widget focus and repainting, checks and
 * conversions of number texts, folder lookup and clean-up, and a reversible form for stored texts.
 * The three client folders share one helper that builds and creates the path, while the shell ids
 * are translated to QStandardPaths locations. ScrambleText and UnscrambleText run one substitution
 * in opposite directions around Base64, so its two tables must stay matched position by position.
 * The shell lookup, the substitution and the decoding refuse input by throwing Rtl exceptions.
 */
#include "TovrinUtils/TovrinUtils.h"

#include "TovrinUtils/TovrinUtils.Version_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace TovrinUtils {

namespace {

// Each Base64 character (and the padding sign) at the same position in both texts stands for
// the other. Stored credentials depend on it: never change it.
constexpr char16_t kPlain[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char16_t kScrambled[] = u"H8xyvUZnERsptBKM=6iS3G1YoIkfLr2N4gCcPXlJmbjQO7T/VwFW+uz5heaD0dAq9";
static_assert(std::size(kPlain) == std::size(kScrambled));

// The position of a character in AFrom picks its replacement in ATo, so ATo must be at least as
// long; the static_assert on the two tables keeps that true for both directions.
QString Substitute(const QString &AText, const char16_t *AFrom, const char16_t *ATo)
{
    const QStringView from(AFrom);
    QString result(AText.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const qsizetype at = from.indexOf(AText[i]);
        if (at < 0)
            throw Rtl::Exception(QStringLiteral("Символ ") + QString(3, AText[i]) + QStringLiteral(" не найден"));
        result[i] = QChar(ATo[at]);
    }
    return result;
}

QString WithDelimiter(const QString &APath)
{
    return APath.endsWith(u'/') ? APath : APath + u'/';
}

QString AppFolder(QStandardPaths::StandardLocation ALocation)
{
    // The generic Qt locations carry no application name, so the client's folder name is appended
    // here. mkpath also makes missing parents and accepts a folder that already exists.
    const QString folder =
        WithDelimiter(QStandardPaths::writableLocation(ALocation)) + QLatin1String(kAppFolderName) + u'/';
    QDir().mkpath(folder);
    return folder;
}

} // namespace

void SafeSetFocus(QWidget *AControl)
{
    if (AControl && AControl->isVisible() && AControl->isEnabled())
        AControl->setFocus();
}

bool IsIntegerText(const QString &AText)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    // The extra place for "-" admits "-2147483648", which has 11 characters. A "+" counts towards
    // the 10, so "+2147483647" is refused.
    if (AText.isEmpty() || AText.size() > (AText[0] == u'-' ? 11 : 10))
        return false;
    if (AText[0] != u'+' && AText[0] != u'-' && !isDigit(AText[0]))
        return false;
    // The first character was checked above. After a lone sign the range is empty and all_of gives
    // true.
    return std::all_of(AText.begin() + 1, AText.end(), isDigit);
}

QString GetSpecialFolderPath(int ACSIDL)
{
    QStandardPaths::StandardLocation location;
    switch (ACSIDL) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        location = QStandardPaths::DesktopLocation;
        break;
    case CSIDL_PERSONAL:
        location = QStandardPaths::DocumentsLocation;
        break;
    case CSIDL_APPDATA:
        location = QStandardPaths::GenericConfigLocation;
        break;
    case CSIDL_LOCAL_APPDATA:
        location = QStandardPaths::GenericDataLocation;
        break;
    case CSIDL_MYPICTURES:
        location = QStandardPaths::PicturesLocation;
        break;
    case CSIDL_PROFILE:
        location = QStandardPaths::HomeLocation;
        break;
    default:
        throw Rtl::Exception(QStringLiteral("Shell function SHGetSpecialFolderPath fails."));
    }
    const QString path = QStandardPaths::writableLocation(location).trimmed();
    // Tested before the delimiter is added: an empty path would otherwise come back as "/", the
    // root folder.
    if (path.isEmpty())
        throw Rtl::Exception(QStringLiteral("Shell function SHGetSpecialFolderPath return an empty string."));
    return WithDelimiter(path);
}

QString GetDesktopFolder()
{
    return GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY);
}

bool DirectoryExistsW(const QString &APath)
{
    return !APath.isEmpty() && QFileInfo(APath).isDir();
}

void SetControlRedraw(QWidget *AControl, bool ADisable)
{
    if (!AControl)
        return;
    AControl->setUpdatesEnabled(!ADisable);
    if (ADisable)
        return;
    AControl->update();
    // findChildren searches at any depth, so nested controls are repainted too.
    for (QWidget *child : AControl->findChildren<QWidget *>())
        child->update();
}

QString CommaToDot(const QString &AText)
{
    QString text = AText;
    return text.replace(u',', u'.');
}

double TextToFloat(const QString &AText)
{
    const Rtl::TFormatSettings &settings = Rtl::FormatSettings();
    QString text = AText;
    for (QChar &c : text)
        if (c == u',' || c == u'.') {
            // With "," as the process separator "1.5" becomes "1,5". The loop stops at the first
            // mark, so a second one is left for StrToFloat to judge.
            c = settings.DecimalSeparator;
            break;
        }
    return Rtl::StrToFloat(text, settings);
}

QString IntToBinText(qint32 AValue)
{
    if (AValue < 0)
        return QString();
    return QString::number(AValue, 2);
}

qint32 BinTextToInt(const QString &AText)
{
    // Unsigned, so that shifting into the top bit is well defined. "101" goes through 1, 2 and 5;
    // 32 ones give -1, and beyond 32 characters the earliest bits drop out.
    quint32 value = 0;
    for (const QChar c : AText)
        value = value << 1 | (c == u'1' ? 1u : 0u);
    return qint32(value);
}

TFileVersion GetFileVersion()
{
    return TFileVersion{kVersionMajor, kVersionMinor, kVersionRelease, kVersionBuild};
}

void DeleteFolderFiles(const QString &AFolderPath)
{
    if (!DirectoryExistsW(AFolderPath))
        return;
    // Without the Subdirectories flag the iterator stays at the top level, and next() gives the
    // path with the folder in front.
    QDirIterator it(AFolderPath, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext())
        QFile::remove(it.next());
}

// The text goes into Base64 as UTF-8, which is its ASCII bytes for an ASCII text: stored ASCII
// values keep their form, and any other letter survives.
QString ScrambleText(const QString &AText)
{
    return Substitute(QString::fromLatin1(AText.toUtf8().toBase64()), kPlain, kScrambled);
}

QString UnscrambleText(const QString &AText)
{
    // The substitution yields only characters of the plain table, all ASCII, so toLatin1 loses
    // nothing. The abort flag matters: by default Qt skips invalid Base64 characters and would
    // return an altered text instead of a failure.
    const QByteArray base64 = Substitute(AText, kScrambled, kPlain).toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Rtl::EConvertError(QStringLiteral("Некорректный текст: это не зашифрованное значение"));
    return QString::fromUtf8(*decoded);
}

bool ForceForegroundWindow(QWidget *AWindow)
{
    if (!AWindow || !AWindow->isWindow())
        return false;
    if (AWindow->isMinimized())
        AWindow->showNormal();
    AWindow->raise();
    AWindow->activateWindow();
    // On Wayland the raise and the activation are still requested; just the answer differs.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QString GetAppConfigFolder()
{
    return AppFolder(QStandardPaths::GenericConfigLocation);
}

QString GetAppCacheFolder()
{
    return AppFolder(QStandardPaths::GenericCacheLocation);
}

QString GetAppDataFolder()
{
    return AppFolder(QStandardPaths::GenericDataLocation);
}

} // namespace TovrinUtils
