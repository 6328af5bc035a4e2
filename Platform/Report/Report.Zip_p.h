#pragma once

#include <QByteArray>

#include <vector>

// The few zip operations the ODT export needs: an archive read into its entries, one entry's
// content replaced, the archive written again with every other entry as it was.
namespace Report::Zip {

struct TEntry {
    QByteArray Name;
    quint16 Method = 0; // 0 stored, 8 deflated
    quint16 Time = 0;
    quint16 Date = 0;
    quint32 Crc = 0;
    quint32 Size = 0; // uncompressed
    QByteArray Data;  // as it is stored
};

// Rtl::Exception naming what is wrong for an archive that is not a whole one without encryption.
std::vector<TEntry> Read(const QByteArray &AArchive);
// The entry's content, inflated.
QByteArray Content(const TEntry &AEntry);
// The entry now holds AContent, stored.
void SetContent(TEntry &AEntry, const QByteArray &AContent);
QByteArray Write(const std::vector<TEntry> &AEntries);

} // namespace Report::Zip
