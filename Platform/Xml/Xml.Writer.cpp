/*
 * Builds an XML document in one growing string and formats numbers as text for such documents.
 * TXmlWriter keeps a stack of open names and two flags: a start tag stays unfinished until a
 * child, a text or the end of the element decides between ">" and "/>". Names are appended as
 * given, while attribute values and texts pass through AppendEscaped. The number functions are
 * independent of the writer and of the locale.
 */
#include "Platform/Xml/Xml.Writer.h"

#include "Platform/Rtl/Rtl.Math.h"

#include <QtGlobal>

#include <cmath>

namespace Xml {

namespace {

constexpr int kFloatDigits = 6;
inline const QString kLineEnd = QStringLiteral("\r\n");

// The text of a finite AValue > 0.
QString PositiveFloatText(double AValue)
{
    // p counts the digits before the point: 16.67 gives 2, and 0.05 gives -1, meaning one zero
    // after the point.
    int p = int(std::floor(std::log10(AValue))) + 1;
    const auto scaled = [&](int APoint) {
        // Scales the value to a six-digit whole number: 16.67 with p = 2 becomes 166700.
        return std::nearbyint(static_cast<long double>(AValue) * std::pow(10.0L, kFloatDigits - APoint));
    };
    long double n = scaled(p);
    // log10 may land one decade off near a power of ten.
    if (n < 100000.0L) {
        --p;
        n = scaled(p);
    } else if (n > 1000000.0L) {
        ++p;
        n = scaled(p);
    }
    qint64 digits = qint64(n);
    // Rounding may carry into a seventh digit: 999999.7 becomes 1000000, is held as 100000 with p
    // = 7, and prints as "1000000".
    if (digits >= 1000000) {
        digits = 100000;
        ++p;
    }
    int d = kFloatDigits;
    // Only zeros after the point go, hence the stop at p == d: 166700 with p = 2 shrinks to 1667
    // and d = 4, giving "16.67".
    while (digits % 10 == 0 && p < d) {
        digits /= 10;
        --d;
    }
    const QString text = QString::number(digits);
    // 0.001234 has p = -2 and digits 1234, so it prints as "1.234E-3". On the large side d is
    // still 6, so the exponent form starts at p = 9.
    if (p < -1 || p > d + 2) {
        QString result = text.left(1);
        if (d > 1)
            result += u'.' + text.mid(1);
        return result + u'E' + QString::number(p - 1);
    }
    if (p >= d)
        return text + QString(p - d, u'0');
    // 0.05 arrives as digits 5 with p = -1 and prints as ".05".
    if (p <= 0)
        return u'.' + QString(-p, u'0') + text;
    return text.left(p) + u'.' + text.mid(p);
}

// Characters XML 1.0 does not allow in a document at all.
bool Forbidden(char16_t AChar)
{
    return (AChar < 0x20 && AChar != u'\t' && AChar != u'\n' && AChar != u'\r') || AChar == 0xFFFE || AChar == 0xFFFF;
}

enum class TEscape { Text, Attribute };

void AppendEscaped(QString &AOut, QStringView AText, TEscape AMode)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const char16_t c = AText[i].unicode();
        const char *entity = nullptr;
        switch (c) {
        case u'&': entity = "&amp;"; break;
        case u'<': entity = "&lt;"; break;
        case u'>': entity = "&gt;"; break;
        case u'"': entity = "&quot;"; break;
        case u'\t': entity = AMode == TEscape::Attribute ? "&#9;" : nullptr; break;
        case u'\n': entity = AMode == TEscape::Attribute ? "&#10;" : nullptr; break;
        case u'\r': entity = AMode == TEscape::Attribute ? "&#13;" : nullptr; break;
        default:
            // An ordinary character stays in the pending run from start to i, which is copied in
            // one piece at the next replacement or at the end. A forbidden one gets an empty
            // entity, which cuts it out of the run.
            if (!Forbidden(c))
                continue;
            entity = "";
            break;
        }
        if (!entity)
            continue;
        AOut += AText.mid(start, i - start);
        AOut += QLatin1String(entity);
        start = i + 1;
    }
    AOut += AText.mid(start);
}

// The whole kopecks of an amount rounded half away from zero.
qint64 Kopecks(double AValue)
{
    return std::llround(Rtl::RoundMoney(AValue, 2) * 100.0);
}

} // namespace

QString FloatToText(double AValue)
{
    if (std::isnan(AValue))
        return QStringLiteral("NAN");
    // Negative zero compares equal to zero too, so "-0" is never written.
    if (AValue == 0)
        return QStringLiteral("0");
    if (AValue < 0)
        return u'-' + FloatToText(-AValue);
    if (std::isinf(AValue))
        return QStringLiteral("INF");
    return PositiveFloatText(AValue);
}

QString MoneyToText(double AValue)
{
    const qint64 kopecks = Kopecks(AValue);
    // The test is on the rounded amount, so -0.004 gives "0" without a sign.
    if (kopecks == 0)
        return QStringLiteral("0");
    if (kopecks < 0)
        return u'-' + MoneyToText(-AValue);
    const qint64 whole = kopecks / 100;
    const int fraction = int(kopecks % 100);
    QString text = whole > 0 ? QString::number(whole) : QString();
    // A fraction of 50 kopecks gives ".5", 5 gives ".05" and 0 gives no point at all.
    if (fraction != 0) {
        text += u'.' + QString::number(fraction / 10);
        if (fraction % 10 != 0)
            text += QChar(u'0' + fraction % 10);
    }
    return text;
}

QString FixedMoneyToText(double AValue)
{
    const qint64 kopecks = Kopecks(AValue);
    // The sign is kept apart from the digits because the whole part may be zero: -50 kopecks must
    // give "-0.50".
    const quint64 magnitude = kopecks < 0 ? quint64(-kopecks) : quint64(kopecks);
    QString text = kopecks < 0 ? QStringLiteral("-") : QString();
    text += QString::number(magnitude / 100);
    text += u'.';
    text += QChar(u'0' + int(magnitude % 100 / 10));
    text += QChar(u'0' + int(magnitude % 10));
    return text;
}

QString EscapeAttribute(QStringView AValue)
{
    QString text;
    AppendEscaped(text, AValue, TEscape::Attribute);
    return text;
}

TXmlWriter::TXmlWriter(QStringView AVersion, QStringView AEncoding, TXmlLayout ALayout) : FLayout(ALayout)
{
    FText += QStringLiteral("<?xml version=\"");
    AppendEscaped(FText, AVersion, TEscape::Attribute);
    FText += QStringLiteral("\" encoding=\"");
    AppendEscaped(FText, AEncoding, TEscape::Attribute);
    FText += QStringLiteral("\"?>");
    FText += kLineEnd;
}

void TXmlWriter::Reserve(qsizetype ACharacters)
{
    FText.reserve(ACharacters);
}

void TXmlWriter::StartElement(QStringView AName)
{
    // The parent's tag must be finished first, and the indent written before the push, so that the
    // depth counts only the ancestors.
    CloseStartTag();
    Indent();
    FText += u'<';
    FText += AName;
    FOpen.push_back(AName.toString());
    FStartTagOpen = true;
}

void TXmlWriter::Attribute(QStringView AName, QStringView AValue)
{
    Q_ASSERT(FStartTagOpen);
    FText += u' ';
    FText += AName;
    FText += QStringLiteral("=\"");
    AppendEscaped(FText, AValue, TEscape::Attribute);
    FText += u'"';
}

void TXmlWriter::ElementText(QStringView AText)
{
    Q_ASSERT(FStartTagOpen);
    // An empty text leaves the start tag open, so EndElement still writes the element
    // self-closing.
    if (AText.isEmpty())
        return;
    FText += u'>';
    AppendEscaped(FText, AText, TEscape::Text);
    FStartTagOpen = false;
    FInlineText = true;
}

void TXmlWriter::EndElement()
{
    Q_ASSERT(!FOpen.empty());
    // The name is copied because the pop destroys it, and popped before Indent so that the end tag
    // lines up with its start tag.
    const QString name = FOpen.back();
    FOpen.pop_back();
    if (FInlineText) {
        FText += QStringLiteral("</");
        FText += name;
        FText += u'>';
        FText += kLineEnd;
        FInlineText = false;
        return;
    }
    if (FStartTagOpen) {
        FText += QStringLiteral("/>");
        FText += kLineEnd;
        FStartTagOpen = false;
        return;
    }
    Indent();
    FText += QStringLiteral("</");
    FText += name;
    FText += u'>';
    FText += kLineEnd;
}

void TXmlWriter::TextElement(QStringView AName, QStringView AText)
{
    // The element is written whole and never enters FOpen, so no EndElement belongs to it.
    CloseStartTag();
    Indent();
    FText += u'<';
    FText += AName;
    if (AText.isEmpty()) {
        FText += QStringLiteral("/>");
    } else {
        FText += u'>';
        AppendEscaped(FText, AText, TEscape::Text);
        FText += QStringLiteral("</");
        FText += AName;
        FText += u'>';
    }
    FText += kLineEnd;
}

const QString &TXmlWriter::Text() const
{
    Q_ASSERT(FOpen.empty());
    return FText;
}

void TXmlWriter::CloseStartTag()
{
    if (!FStartTagOpen)
        return;
    FText += u'>';
    FText += kLineEnd;
    FStartTagOpen = false;
}

void TXmlWriter::Indent()
{
    if (FLayout == TXmlLayout::Flat)
        return;
    for (size_t i = 0; i < FOpen.size(); ++i)
        FText += u'\t';
}

} // namespace Xml
