#pragma once

#include <QByteArray>
#include <QString>

// Saving a finished document.
namespace Xml {

// Writes the bytes to a temporary file beside the target and renames it over the target, so a
// failed write leaves the old file, or none, and no partial one. Raises Rtl::EInOutError with
// the file name and the system's reason.
void SaveDocument(const QString &AFileName, const QByteArray &ABytes);

} // namespace Xml
