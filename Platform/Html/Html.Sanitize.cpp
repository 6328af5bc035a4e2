/*
 * Parses an HTML fragment with gumbo and writes it anew from an allow-list, so the source's own
 * markup is never copied through. SanitizeHtml hands the children of the parsed body to
 * TSanitizer, whose Children, Node and Element call one another down the tree and append to one
 * output string in document order. Element drops a tag with its content, replaces it by its
 * content or writes it out, and the helpers above the class decide which attributes stay. Texts
 * and attribute values are escaped as they are written.
 */
#include "Platform/Html/Html.Sanitize.h"

#include "Platform/Html/Html.Escape.h"

#include <QByteArray>

#include <gumbo.h>

#include <array>
#include <memory>

namespace Html {

namespace {

// Tags that are written out again. A tag in neither this list nor the next, such as div, vanishes
// while its children are still visited.
constexpr std::array<GumboTag, 14> kFormattingTags = {GUMBO_TAG_B, GUMBO_TAG_STRONG, GUMBO_TAG_I,   GUMBO_TAG_EM,
                                                      GUMBO_TAG_U, GUMBO_TAG_S,      GUMBO_TAG_STRIKE, GUMBO_TAG_SUB,
                                                      GUMBO_TAG_SUP, GUMBO_TAG_P,    GUMBO_TAG_BR,  GUMBO_TAG_SPAN,
                                                      GUMBO_TAG_A, GUMBO_TAG_IMG};
// Tags whose content is no text for the reader.
constexpr std::array<GumboTag, 11> kDroppedWithContent = {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE,    GUMBO_TAG_IFRAME,
                                                          GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED,    GUMBO_TAG_NOSCRIPT,
                                                          GUMBO_TAG_TEMPLATE, GUMBO_TAG_TITLE,  GUMBO_TAG_TEXTAREA,
                                                          GUMBO_TAG_SELECT, GUMBO_TAG_HEAD};
constexpr std::array<const char *, 3> kSpanProperties = {"color", "font-weight", "font-style"};

template <size_t N>
bool OneOf(GumboTag ATag, const std::array<GumboTag, N> &ATags)
{
    for (const GumboTag tag : ATags)
        if (tag == ATag)
            return true;
    return false;
}

// A missing attribute gives an empty string, which the callers' checks refuse just as they refuse
// an empty value, so they need no separate test for presence.
QString Attribute(const GumboElement &AElement, const char *AName)
{
    const GumboAttribute *attribute = gumbo_get_attribute(&AElement.attributes, AName);
    return attribute ? QString::fromUtf8(attribute->value) : QString();
}

// The declarations of the allowed properties, values without anything that could open a url or
// an expression.
QString SpanStyle(const QString &AStyle)
{
    // Rebuilds the style from its parts instead of editing it: "Color: RED; top: 0" is split at
    // the semicolon, the name is lowercased and matched, and "color: RED" is all that comes back.
    // An empty result makes the caller leave out the style attribute.
    QStringList kept;
    for (const QString &declaration : AStyle.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        bool allowed = false;
        for (const char *property : kSpanProperties)
            allowed = allowed || name == QLatin1String(property);
        // The bracket test keeps out calls such as url(...), and the backslash test keeps out CSS
        // escapes that could spell one in another way.
        const bool plain = !value.isEmpty() && !value.contains(u'(') && !value.contains(u'\\') && !value.contains(u'/');
        // The one call let through is rgb(...), for color only: "rgb(1, 2, 3)" has a bracket and
        // so is not plain, but it has a single "(" and ends with ")".
        if (allowed && (plain || (name == u"color" && value.startsWith(QLatin1String("rgb("), Qt::CaseInsensitive)
                                  && value.count(u'(') == 1 && value.endsWith(u')'))))
            kept << name + QStringLiteral(": ") + value;
    }
    return kept.join(QStringLiteral("; "));
}

bool AllowedPicture(const QString &ASource, const TSanitizePolicy &APolicy)
{
    // These are refused before any prefix is compared: ".." could climb out of an allowed folder,
    // and a colon would bring in a scheme or a drive letter.
    if (ASource.contains(QLatin1String("..")) || ASource.contains(u':') || ASource.contains(u'\\'))
        return false;
    // The comparison is case-sensitive, and a policy without prefixes allows no picture at all.
    for (const QString &prefix : APolicy.PicturePrefixes)
        if (ASource.startsWith(prefix))
            return true;
    return false;
}

bool AllowedLink(const QString &AHref)
{
    // A link must name its scheme, so relative addresses and schemes such as javascript: or
    // mailto: fail. The a tag itself is still written then, without an href.
    return AHref.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || AHref.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// One to AMaxLength decimal, or hexadecimal, digits.
bool Digits(const QString &AText, bool AHex, qsizetype AMaxLength)
{
    if (AText.isEmpty() || AText.size() > AMaxLength)
        return false;
    for (const QChar c : AText) {
        const char16_t u = c.unicode();
        const bool digit = (u >= u'0' && u <= u'9') || (AHex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
        if (!digit)
            return false;
    }
    return true;
}

// Walks the tree once and collects the output. One instance serves one fragment, because FOut is
// never reset.
class TSanitizer {
public:
    explicit TSanitizer(const TSanitizePolicy &APolicy) : FPolicy(APolicy) {}

    void Children(const GumboVector &AChildren)
    {
        for (unsigned i = 0; i < AChildren.length; ++i)
            Node(*static_cast<const GumboNode *>(AChildren.data[i]));
    }

    QString Result() const { return FOut; }

private:
    void Node(const GumboNode &ANode)
    {
        switch (ANode.type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const QString text = Escape(QString::fromUtf8(ANode.v.text.text));
            // Escaping comes before the filter, which therefore receives markup-ready text and
            // whose result is not escaped again. Inside a link the filter is skipped, since a link
            // it made there would be nested in another. An unset TextFilter leaves the escaped
            // text as it is.
            FOut += FPolicy.TextFilter && FLinkDepth == 0 ? FPolicy.TextFilter(text) : text;
            return;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            Element(ANode.v.element);
            return;
        // Comments and other node types leave nothing in the output.
        default:
            return;
        }
    }

    void Element(const GumboElement &AElement)
    {
        // Checked first, so that the children of these tags are never visited and their text
        // cannot surface as ordinary text.
        if (OneOf(AElement.tag, kDroppedWithContent))
            return;
        if (!OneOf(AElement.tag, kFormattingTags)) {
            Children(AElement.children);
            return;
        }
        const QString tag = QString::fromUtf8(gumbo_normalized_tagname(AElement.tag));
        QString attributes;
        const auto add = [&attributes](const char *AName, const QString &AValue) {
            // Both placeholders are filled by one arg call, so a "%1" or "%2" inside the value
            // stays plain text and is not replaced in turn.
            attributes += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(AName), Escape(AValue));
        };
        switch (AElement.tag) {
        case GUMBO_TAG_SPAN: {
            const QString style = SpanStyle(Attribute(AElement, "style"));
            if (!style.isEmpty())
                add("style", style);
            break;
        }
        case GUMBO_TAG_A: {
            const QString href = Attribute(AElement, "href");
            if (AllowedLink(href))
                add("href", href);
            break;
        }
        case GUMBO_TAG_IMG: {
            const QString source = Attribute(AElement, "src");
            // A picture that is not allowed disappears whole, whereas a span or link that fails
            // its check loses only the attribute.
            if (!AllowedPicture(source, FPolicy))
                return;
            add("src", source);
            for (const char *name : {"width", "height"})
                if (Digits(Attribute(AElement, name), false, 4))
                    add(name, Attribute(AElement, name));
            if (Digits(Attribute(AElement, "smile"), true, 8))
                add("smile", Attribute(AElement, "smile"));
            break;
        }
        default: break;
        }
        FOut += u'<' + tag + attributes + u'>';
        // br and img are void elements in HTML: they have no children and must not get a closing
        // tag.
        if (AElement.tag == GUMBO_TAG_BR || AElement.tag == GUMBO_TAG_IMG)
            return;
        // Counted for every a element, even one whose href was refused, and taken back after its
        // children so that text behind the link is filtered again.
        FLinkDepth += AElement.tag == GUMBO_TAG_A ? 1 : 0;
        Children(AElement.children);
        FLinkDepth -= AElement.tag == GUMBO_TAG_A ? 1 : 0;
        FOut += QStringLiteral("</") + tag + u'>';
    }

    // Held by reference, so the policy must outlive the sanitizer.
    const TSanitizePolicy &FPolicy;
    QString FOut;
    int FLinkDepth = 0;
};

} // namespace

QString SanitizeHtml(QStringView AFragment, const TSanitizePolicy &APolicy)
{
    // Must be declared before the output: gumbo's tree keeps pointers into the source buffer, so
    // the bytes have to be destroyed after it.
    const QByteArray utf8 = AFragment.toUtf8();
    const std::unique_ptr<GumboOutput, void (*)(GumboOutput *)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size())),
        [](GumboOutput *AOutput) { gumbo_destroy_output(&kGumboDefaultOptions, AOutput); });
    TSanitizer sanitizer(APolicy);
    // The fragment is the body of the parsed document; what the parser put into its head (a
    // stray style or title) is dropped.
    const GumboVector &root = output->root->v.element.children;
    for (unsigned i = 0; i < root.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(root.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
            sanitizer.Children(child->v.element.children);
    }
    return sanitizer.Result();
}

} // namespace Html
