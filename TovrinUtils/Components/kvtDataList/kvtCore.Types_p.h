#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The text buffers behind text cells, for the cell and the table's storage.
//
// A text is one allocation in Qt's own string layout: the header, the characters with their
// terminator, and behind them the QString object that refers to them. A handle is the address of
// that QString. Handles count in the header's reference count, so a QString copied from a handle
// shares the buffer too, and whichever reference goes last frees it. The header's capacity
// covers the characters only, so Qt never writes over the object; a sole QString owner that grows
// the text reallocates it. The empty text is one static handle that counts nothing.
//
// A QString that alone holds its buffer, with room behind its terminator for the object (and not
// much more), lends the
// buffer instead of a copy: the object goes into that room and the handle counts one more
// reference, so the QString sees the buffer shared and never writes into it while a handle lives.
namespace kvtText {

// The longest text whose characters a loader decodes on the stack before looking it up.
inline constexpr qsizetype kMaxStackUtf8 = 1024;

const QString *New(QStringView AText);
// The QString's own buffer where it can be lent, else a copy.
const QString *New(const QString &AText);
const QString *Empty() noexcept;
void Retain(const QString *AText) noexcept;
void Release(const QString *AText) noexcept;
// Whether only one reference holds the buffer (so dropping it frees the text).
bool IsSoleReference(const QString *AText) noexcept;

// A non-empty handle reached from its characters, for lookups that keep only those.
const char16_t *CharsOf(const QString *AText) noexcept;
const QString *HandleAt(const char16_t *AChars, qsizetype ALength) noexcept;
void RetainAt(const char16_t *AChars) noexcept;
void ReleaseAt(const char16_t *AChars) noexcept;
bool IsSoleReferenceAt(const char16_t *AChars) noexcept;

// Decodes UTF-8 as QString::fromUtf8 does into ABuffer, which holds at least AUtf8.size()
// characters; returns the characters written.
qsizetype DecodeUtf8(QByteArrayView AUtf8, char16_t *ABuffer) noexcept;

} // namespace kvtText
