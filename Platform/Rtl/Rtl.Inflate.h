#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// A zlib stream inflated whole in one call, several times as fast as zlib's steps.
namespace Rtl {

// Runs one inflating call (ACall) into the buffer AOut of ASize bytes; a caller may reach the
// buffer's pages ahead of it.
using TInflateAround = std::function<void(char *AOut, qsizetype ASize, const std::function<void()> &ACall)>;

// The inflated bytes of the zlib stream AStream, into a buffer first given 16 times the packed
// size (at least AMinGuess bytes) and made four times larger while the result does not fit, up to
// AMaxBytes; bytes after the stream are left unread, and pages of the buffer never written are
// never touched. Nothing for a broken stream or one that inflates to more than AMaxBytes: zlib's
// steps then word the fault.
std::optional<QByteArray> InflateZlibWhole(QByteArrayView AStream, qint64 AMaxBytes, qint64 AMinGuess,
                                           const TInflateAround &AAround = {});

// The Adler-32 checksum a zlib stream ends with, of ABytes continued from AAdler (1 for none
// yet): zlib's adler32, several times as fast.
quint32 Adler32(quint32 AAdler, QByteArrayView ABytes);

} // namespace Rtl
