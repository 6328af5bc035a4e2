#pragma once

#include <QChar>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

// Lower case as the locale-aware Unicode lower case (QString::toLower) gives it, without building
// a lower-cased copy for every cell: the filter's text operators, the hash index keys, the group
// keys and the index maps' name lookups all fold this way.
namespace kvtTextFold {

// The one character whose lower case is two code units.
inline constexpr char16_t kDottedCapitalI = 0x0130;

// Latin and Cyrillic, the letters of nearly every cell, fold inline; the rest asks Unicode.
inline char16_t FoldUnit(char16_t AUnit)
{
    if (AUnit < 0x80)
        return AUnit >= u'A' && AUnit <= u'Z' ? char16_t(AUnit + (u'a' - u'A')) : AUnit;
    if (AUnit >= u'\u0430' && AUnit <= u'\u045F')   // а..я, ѐ..џ
        return AUnit;
    if (AUnit >= u'\u0410' && AUnit <= u'\u042F')   // А..Я
        return char16_t(AUnit + (u'\u0430' - u'\u0410'));
    if (AUnit >= u'\u0400' && AUnit <= u'\u040F')   // Ѐ..Џ
        return char16_t(AUnit + (u'\u0450' - u'\u0400'));
    return char16_t(QChar::toLower(char32_t(AUnit)));
}

// Whether lower-casing code unit by code unit gives what lower-casing the whole text gives. It
// does for every unit but U+0130 and the halves of surrogate pairs (lower-cased as one character).
inline bool FoldsUnitByUnit(QStringView AText)
{
    for (const QChar c : AText)
        if (c.unicode() == kDottedCapitalI || c.isSurrogate())
            return false;
    return true;
}

using TFoldBuffer = QVarLengthArray<char16_t, 64>;

// AText lower-cased: a view of AText itself when nothing changes, else of ABuffer (or, for the
// rare texts that do not fold unit by unit, of ASlow). Valid while those live.
inline QStringView Lowered(QStringView AText, TFoldBuffer &ABuffer, QString &ASlow)
{
    qsizetype i = 0;
    for (; i < AText.size(); ++i) {
        const char16_t unit = AText[i].unicode();
        if (unit == kDottedCapitalI || QChar::isSurrogate(unit))
            break;
        if (FoldUnit(unit) != unit)
            break;
    }
    if (i == AText.size())
        return AText;
    if (!FoldsUnitByUnit(AText.sliced(i))) {
        ASlow = AText.toString().toLower();
        return ASlow;
    }
    ABuffer.resize(AText.size());
    for (qsizetype k = 0; k < AText.size(); ++k)
        ABuffer[k] = k < i ? AText[k].unicode() : FoldUnit(AText[k].unicode());
    return QStringView(ABuffer.constData(), ABuffer.size());
}

// A QString over a view without copying, for lookups in containers keyed by QString.
inline QString RawString(QStringView AText)
{
    return QString::fromRawData(reinterpret_cast<const QChar *>(AText.data()), AText.size());
}

} // namespace kvtTextFold
