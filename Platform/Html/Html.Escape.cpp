/*
 * Turns text into markup that reads back as the same text, each special character replaced in a
 * single pass, so an ampersand it has just written is not escaped again.
 */
#include "Platform/Html/Html.Escape.h"

namespace Html {

QString Escape(QStringView text)
{
    QString result;
    result.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': result += QLatin1String("&amp;"); break;
        case '<': result += QLatin1String("&lt;"); break;
        case '>': result += QLatin1String("&gt;"); break;
        case '"': result += QLatin1String("&quot;"); break;
        case '\'': result += QLatin1String("&#39;"); break;
        default: result += c; break;
        }
    }
    return result;
}

} // namespace Html
