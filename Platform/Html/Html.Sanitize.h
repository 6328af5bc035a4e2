#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace Html {

// What a message's HTML may keep: formatting tags, paragraphs, line breaks, spans whose style
// holds only colour, weight and slant, links to http(s) addresses, and pictures whose source
// begins with one of the allowed local prefixes. Everything else goes: ids, classes, event
// attributes, scripts and styles (with their content), other tags (their content stays), remote
// or absolute pictures.
struct TSanitizePolicy {
    QStringList PicturePrefixes;
    // Rewrites each escaped text outside links (to make links of addresses in it); its result
    // is markup taken as it is.
    std::function<QString(const QString &AEscapedText)> TextFilter;
};

// The allowed part of the fragment, re-serialised, every text and attribute value escaped.
QString SanitizeHtml(QStringView AFragment, const TSanitizePolicy &APolicy);

} // namespace Html
