#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// A writer of XML documents: the declaration, then one element per line, nested elements
// indented by one tab per level unless the layout is flat, every line ended by CR LF, empty
// elements written self-closing, and "&", "<", ">" and '"' escaped in texts and attribute values.
// Control characters that XML 1.0 forbids are left out; tabs and line breaks in attribute values
// are written as character references, so they survive a parser and keep every element on its line.
namespace Xml {

enum class TXmlLayout { Indented, Flat };

// A number with 6 significant digits: "0"; "-" and the text of -v; the exponent form
// "1.234E-3" below 0.01 and from 10^8 on; otherwise plain, without a zero before the point
// (".5", "16.67", "1234570"); "NAN" and "INF" for those.
QString FloatToText(double AValue);
// An amount rounded to kopecks (halves away from zero) with every digit, in the same plain form:
// "1234567.89", ".5", "1000", "-12.3".
QString MoneyToText(double AValue);
// An amount rounded to kopecks (halves away from zero) with exactly two decimals after a point
// and no grouping: "1234567.89", "0.50", "1000.00", "-12.30".
QString FixedMoneyToText(double AValue);

// An attribute value as the writer writes it between its quotes.
QString EscapeAttribute(QStringView AValue);

class TXmlWriter {
public:
    // Starts the document with its declaration.
    TXmlWriter(QStringView AVersion, QStringView AEncoding, TXmlLayout ALayout = TXmlLayout::Indented);

    // Room for about this many characters, to spare the growing of a large document.
    void Reserve(qsizetype ACharacters);

    // Opens an element; its attributes follow at once.
    void StartElement(QStringView AName);
    void Attribute(QStringView AName, QStringView AValue);
    // The text of the element just opened (after its attributes); nothing else goes into it.
    void ElementText(QStringView AText);
    // Closes the innermost open element (self-closing when nothing was written into it).
    void EndElement();
    // An element holding only text.
    void TextElement(QStringView AName, QStringView AText);

    // The document; every element must be closed.
    const QString &Text() const;

private:
    void CloseStartTag();
    void Indent();

    QString FText;
    TXmlLayout FLayout;
    std::vector<QString> FOpen;
    // The last opened element's start tag still lacks its ">".
    bool FStartTagOpen = false;
    // The innermost element holds a text on its start tag's line.
    bool FInlineText = false;
};

} // namespace Xml
