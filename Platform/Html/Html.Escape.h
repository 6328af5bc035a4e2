#pragma once

#include <QString>
#include <QStringView>

namespace Html {

// Every text the application puts into a panel's markup (names, comments, numbers typed by a
// user) goes through Escape, so data can never open a tag or an attribute. It escapes the five
// characters that matter in content and in quoted attribute values.
QString Escape(QStringView text);

} // namespace Html
