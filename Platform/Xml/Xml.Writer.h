#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// A writer of readable XML documents: the declaration, then one element per line, nested
// elements indented by one tab per level, every line ended by CR LF, empty elements written
// self-closing, and "&", "<", ">" and '"' escaped in texts and attribute values.
namespace Xml {

// A number with 6 significant digits: "0"; "-" and the text of -v; the exponent form
// "1.234E-3" below 0.01 and from 10^8 on; otherwise plain, without a zero before the point
// (".5", "16.67", "1234570"); "NAN" and "INF" for those.
QString FloatToText(double AValue);
// An amount rounded to kopecks (halves away from zero) with every digit, in the same plain form:
// "1234567.89", ".5", "1000", "-12.3".
QString MoneyToText(double AValue);

class TXmlWriter {
public:
    // Starts the document with its declaration.
    TXmlWriter(QStringView AVersion, QStringView AEncoding);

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
    void AppendEscaped(QStringView AText);

    QString FText;
    std::vector<QString> FOpen;
    // The last opened element's start tag still lacks its ">".
    bool FStartTagOpen = false;
    // The innermost element holds a text on its start tag's line.
    bool FInlineText = false;
};

} // namespace Xml
