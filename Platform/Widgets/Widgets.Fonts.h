#pragma once

#include "Platform/Widgets/Widgets.Color.h"

#include <QFlags>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

// Fonts as the controls describe them: a family name, a size in points (a height in pixels at
// 96 dpi) and a style set, with the text colour beside them. The families the forms name do not
// exist here; RegisterApplicationFonts maps them onto an open font from Debian's packages.
namespace Widgets {

enum class TFontStyle : quint8 { fsBold = 0x01, fsItalic = 0x02, fsUnderline = 0x04, fsStrikeOut = 0x08 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)

// Points at 96 dpi -> pixels, rounded half away from zero (10 pt -> 13 px, 9 pt -> 12 px).
int PointsToPixels(int points);
int PixelsToPoints(int pixels);

// The family the forms name for the bold face of "Fira Sans".
inline constexpr char kBoldFamily[] = "Fira Sans Bold";

// A QFont of the family, the pixel size and the styles (bold, italic, underline, strike-out);
// kBoldFamily is always bold.
QFont MakeFont(const QString &family, int pixelSize, TFontStyles style = {});

// The families the forms name ("Segoe UI", "Fira Sans", "Fira Sans Bold") that
// RegisterApplicationFonts maps.
QStringList NamedFamilies();
// Registers Noto Sans (fonts-noto-core) and substitutes it for every named family. Returns false
// (after a warning naming the missing file) when the font is not installed.
bool RegisterApplicationFonts();
// Makes every named family resolve to AFamily (tests use their bundled font).
void SubstituteNamedFamilies(const QString &AFamily);

// A control's font: name, size, colour and styles, raising OnChange after every change.
class TFont {
public:
    TFont() = default;
    TFont(const QString &AName, int ASize, TColor AColor = clWindowText, TFontStyles AStyle = {});

    const QString &Name() const { return FName; }
    void SetName(const QString &AValue);
    // Points; Height is the same size as negative pixels.
    int Size() const { return FSize; }
    void SetSize(int AValue);
    int Height() const { return -PointsToPixels(FSize); }
    void SetHeight(int AValue);
    int PixelSize() const { return PointsToPixels(FSize); }
    TColor Color() const { return FColor; }
    void SetColor(TColor AValue);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles AValue);

    // Copies every value and raises OnChange once when any differed.
    void Assign(const TFont &ASource);
    QFont ToQFont() const;

    std::function<void()> OnChange;

private:
    void Changed();

    QString FName = QStringLiteral("Segoe UI");
    int FSize = 10;
    TColor FColor = clWindowText;
    TFontStyles FStyle;
};

} // namespace Widgets

Q_DECLARE_OPERATORS_FOR_FLAGS(Widgets::TFontStyles)
