/*
 * Writes the bytes through QSaveFile and throws with its error text if the open, the full write or
 * the commit fails.
 */
#include "Platform/Xml/Xml.File.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QSaveFile>

namespace Xml {

void SaveDocument(const QString &AFileName, const QByteArray &ABytes)
{
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size() || !file.commit())
        throw Rtl::EInOutError(QStringLiteral("Не удалось создать файл %1: %2").arg(AFileName, file.errorString()));
}

} // namespace Xml
