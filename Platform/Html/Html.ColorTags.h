#pragma once

#include <QString>

namespace Html {

// The panels' colour tags: "<c:NAME>" (a colour name or "#rrggbb") colours the text after it up to
// the next colour tag or the end of the element it stands in. They become spans before the markup
// is parsed; a tag whose colour is neither a name nor a hex colour is left as text.
QString ColorTagsToSpans(const QString &AHtml);

} // namespace Html
