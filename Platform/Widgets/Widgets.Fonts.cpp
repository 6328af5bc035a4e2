/*
 * Turns the controls' font descriptions into QFonts and makes the family names they use resolve to
 * an installed font. RegisterApplicationFonts() loads the font files and passes their family to
 * SubstituteNamedFamilies(). TFont keeps its size in points, converts it to pixels on demand and
 * reports real changes through OnChange.
 */
#include "Platform/Widgets/Widgets.Fonts.h"

#include "Platform/Widgets/Widgets.Scale.h"

#include <QFile>
#include <QFontDatabase>
#include <QtDebug>

namespace Widgets {

namespace {

constexpr int kPixelsPerInch = 96;
constexpr int kPointsPerInch = 72;

const char *const kNotoFolder = "/usr/share/fonts/truetype/noto/";
const char *const kNotoFiles[] = {"NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSans-Italic.ttf",
                                  "NotoSans-BoldItalic.ttf"};

} // namespace

int PointsToPixels(int points) { return MulDiv(points, kPixelsPerInch, kPointsPerInch); }
// A point size survives the way to pixels and back (10 -> 13 -> 9.75 -> 10), but a pixel size may
// not: 14 -> 10.5 -> 11 -> 15.
int PixelsToPoints(int pixels) { return MulDiv(pixels, kPointsPerInch, kPixelsPerInch); }

QFont MakeFont(const QString &family, int pixelSize, TFontStyles style)
{
    QFont font(family);
    // QFont rejects pixel sizes of 0 or less.
    font.setPixelSize(qMax(1, pixelSize));
    // The bold face was registered as a family of its own; it draws bold whatever the style says.
    font.setBold(style.testFlag(TFontStyle::fsBold) || family == QLatin1String(kBoldFamily));
    font.setItalic(style.testFlag(TFontStyle::fsItalic));
    font.setUnderline(style.testFlag(TFontStyle::fsUnderline));
    font.setStrikeOut(style.testFlag(TFontStyle::fsStrikeOut));
    return font;
}

QStringList NamedFamilies()
{
    return {QStringLiteral("Segoe UI"), QStringLiteral("Fira Sans"), QString::fromLatin1(kBoldFamily)};
}

bool RegisterApplicationFonts()
{
    QString family;
    // The first missing file ends the loop before any substitution is made; files loaded until
    // then stay registered.
    for (const char *file : kNotoFiles) {
        const QString path = QString::fromLatin1(kNotoFolder) + QString::fromLatin1(file);
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            qWarning("font %s is missing (package fonts-noto-core)", qPrintable(path));
            return false;
        }
        if (family.isEmpty())
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }
    SubstituteNamedFamilies(family);
    return true;
}

void SubstituteNamedFamilies(const QString &AFamily)
{
    for (const QString &name : NamedFamilies()) {
        // insertSubstitution() appends to a list, so without the removal an earlier substitute
        // would keep precedence.
        QFont::removeSubstitutions(name);
        QFont::insertSubstitution(name, AFamily);
    }
}

TFont::TFont(const QString &AName, int ASize, TColor AColor, TFontStyles AStyle)
    : FName(AName), FSize(ASize), FColor(AColor), FStyle(AStyle)
{
}

void TFont::SetName(const QString &AValue)
{
    if (FName == AValue)
        return;
    FName = AValue;
    Changed();
}

void TFont::SetSize(int AValue)
{
    if (FSize == AValue)
        return;
    FSize = AValue;
    Changed();
}

// The sign is ignored. As points are stored, the height may read back changed: -14 becomes 11
// points, and Height() then gives -15.
void TFont::SetHeight(int AValue) { SetSize(PixelsToPoints(qAbs(AValue))); }

void TFont::SetColor(TColor AValue)
{
    if (FColor == AValue)
        return;
    FColor = AValue;
    Changed();
}

void TFont::SetStyle(TFontStyles AValue)
{
    if (FStyle == AValue)
        return;
    FStyle = AValue;
    Changed();
}

void TFont::Assign(const TFont &ASource)
{
    if (FName == ASource.FName && FSize == ASource.FSize && FColor == ASource.FColor && FStyle == ASource.FStyle)
        return;
    // All values are stored before the single notification, so the handler never sees a mixture.
    // OnChange itself is not copied.
    FName = ASource.FName;
    FSize = ASource.FSize;
    FColor = ASource.FColor;
    FStyle = ASource.FStyle;
    Changed();
}

QFont TFont::ToQFont() const { return MakeFont(FName, PixelSize(), FStyle); }

void TFont::Changed()
{
    if (OnChange)
        OnChange();
}

} // namespace Widgets
