#pragma once

#include <QByteArray>
#include <QString>

// Text in the Windows-1251 code page, through iconv.
namespace Xml {

struct TCodePageText {
    QByteArray Bytes;
    // How many characters the code page lacks (each written as "?"), and those characters,
    // each once, in order of first appearance.
    int UnmappedCount = 0;
    QString Unmapped;
};

// Raises Rtl::Exception when the system has no converter for the code page.
TCodePageText ToWindows1251(const QString &AText);
// Whether the code page holds the character; a lone surrogate is no character it holds.
bool InWindows1251(char32_t ACodePoint);

} // namespace Xml
