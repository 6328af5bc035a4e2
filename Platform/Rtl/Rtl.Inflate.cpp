#include "Platform/Rtl/Rtl.Inflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

namespace Rtl {

namespace {

// The first guess of the inflated size, in times the packed size (rows of JSON pack about 7 to 1).
constexpr qint64 kGuessRatio = 16;

struct TDecompressorFree {
    void operator()(libdeflate_decompressor *ADecompressor) const { libdeflate_free_decompressor(ADecompressor); }
};

} // namespace

std::optional<QByteArray> InflateZlibWhole(QByteArrayView AStream, qint64 AMaxBytes, qint64 AMinGuess,
                                           const TInflateAround &AAround)
{
    thread_local const std::unique_ptr<libdeflate_decompressor, TDecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor || AMaxBytes <= 0)
        return std::nullopt;
    qint64 size = std::min<qint64>(AMaxBytes, std::max<qint64>(qint64(AStream.size()) * kGuessRatio, AMinGuess));
    for (;;) {
        QByteArray out(qsizetype(size), Qt::Uninitialized);
        size_t produced = 0;
        libdeflate_result result = LIBDEFLATE_BAD_DATA;
        const auto inflate = [&] {
            // Decompression stops at the stream's end: bytes after it are left unread, as zlib leaves them.
            result = libdeflate_zlib_decompress(decompressor.get(), AStream.data(), size_t(AStream.size()), out.data(),
                                                size_t(out.size()), &produced);
        };
        if (AAround)
            AAround(out.data(), out.size(), inflate);
        else
            inflate();
        if (result == LIBDEFLATE_SUCCESS) {
            out.resize(qsizetype(produced));
            return out;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || size >= AMaxBytes)
            return std::nullopt;
        size = std::min<qint64>(AMaxBytes, size * 4);
    }
}

quint32 Adler32(quint32 AAdler, QByteArrayView ABytes)
{
    return quint32(libdeflate_adler32(AAdler, ABytes.data(), size_t(ABytes.size())));
}

} // namespace Rtl
