/*
 * Turns colour tags into spans in one pass from left to right. ColorTagsToSpans keeps a stack with
 * one flag per open element, so a span is closed before the next colour tag or before its element
 * closes, and spans nest properly with the markup around them. IsColorName decides which tags are
 * rewritten, and IsVoidTag keeps content-free elements off the stack.
 */
#include "Platform/Html/Html.ColorTags.h"

#include <vector>

namespace Html {

namespace {

bool IsColorName(QStringView AName)
{
    // An accepted name is pasted verbatim into a quoted style attribute, so quotes, spaces and
    // semicolons must fail here.
    if (AName.isEmpty() || AName.size() > 32)
        return false;
    const bool hex = AName.front() == u'#';
    if (hex && AName.size() != 4 && AName.size() != 7)
        return false;
    for (qsizetype i = hex ? 1 : 0; i < AName.size(); ++i) {
        const QChar c = AName[i];
        const bool ok = hex ? (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'))
                            : ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
        if (!ok)
            return false;
    }
    return true;
}

// Elements that never hold content, so they open no level.
bool IsVoidTag(QStringView AName)
{
    static const char *const kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                        "link", "meta", "source", "track", "wbr"};
    for (const char *name : kVoid)
        if (AName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QString ColorTagsToSpans(const QString &AHtml)
{
    if (!AHtml.contains(QLatin1String("<c:")))
        return AHtml;
    QString out;
    out.reserve(AHtml.size() + 64);
    // Per open element: whether a colour span opened inside it is still open.
    std::vector<bool> open{false};
    qsizetype i = 0;
    while (i < AHtml.size()) {
        const QChar c = AHtml[i];
        if (c != u'<') {
            out += c;
            ++i;
            continue;
        }
        // A "<" with no ">" after it cannot be a tag, so the rest of the input is copied as it
        // stands.
        const qsizetype end = AHtml.indexOf(u'>', i);
        if (end < 0) {
            out += QStringView(AHtml).mid(i);
            break;
        }
        const QStringView tag = QStringView(AHtml).mid(i + 1, end - i - 1);
        i = end + 1;
        if (tag.startsWith(u"c:") && IsColorName(tag.mid(2))) {
            if (open.back())
                out += QLatin1String("</span>");
            out += QLatin1String("<span style=\"color:");
            out += tag.mid(2);
            out += QLatin1String("\">");
            open.back() = true;
            continue;
        }
        if (tag.startsWith(u'/')) {
            if (open.back())
                out += QLatin1String("</span>");
            // The bottom entry stands for text outside any element and must stay, because
            // open.back() needs a non-empty stack. A stray closing tag therefore only clears its
            // flag.
            if (open.size() > 1)
                open.pop_back();
            else
                open.back() = false;
        } else if (!tag.startsWith(u'!') && !tag.startsWith(u'?') && !tag.endsWith(u'/')) {
            qsizetype n = 0;
            while (n < tag.size() && (tag[n].isLetterOrNumber() || tag[n] == u'-'))
                ++n;
            if (n > 0 && !IsVoidTag(tag.left(n)))
                open.push_back(false);
        }
        out += u'<';
        out += tag;
        out += u'>';
    }
    // Elements left unclosed at the end of the input may still hold spans.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (*it)
            out += QLatin1String("</span>");
    return out;
}

} // namespace Html
