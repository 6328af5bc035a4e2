/*
 * Gives picture files their thumbnails on demand: when a view asks data() for an item's icon, a
 * cached thumbnail is returned, or else the ordinary icon while a pool worker decodes the file.
 * The finished image travels over the main queue to ThumbnailReady, which caches it as an icon and
 * emits dataChanged, so the view asks again and finds it. Workers get copies of the key, path and
 * size and touch neither FCache nor FPending, which is why those two have no lock.
 */
#include "Velmora_2/Shell/uFrShell.Thumbs.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImageReader>
#include <QPainter>

namespace {

// About 300 thumbnails of 220 × 220 pixels.
constexpr int kCacheCost = 300;

QString CacheKey(const QFileInfo &AInfo)
{
    // With size and modification time in the key, a picture saved again misses the cache and is
    // decoded anew.
    return AInfo.absoluteFilePath() + QLatin1Char('|') + QString::number(AInfo.size()) + QLatin1Char('|') +
           QString::number(AInfo.lastModified().toMSecsSinceEpoch());
}

} // namespace

TShellListModel::TShellListModel(int AThumbSize, QObject *AParent)
    : QIdentityProxyModel(AParent), FThumbSize(AThumbSize), FCache(kCacheCost)
{
    FPool.setMaxThreadCount(2);
}

TShellListModel::~TShellListModel()
{
    // Jobs that have not started are dropped, so the wait covers at most the two decodes already
    // running.
    FPool.clear();
    FPool.waitForDone();
}

void TShellListModel::WaitForThumbnails()
{
    FPool.waitForDone();
    // Results of the finished workers are still queued; this pass takes them in.
    Threading::ProcessPendingCalls();
}

bool TShellListModel::IsPictureName(const QString &AFileName)
{
    static const QSet<QString> suffixes = [] {
        QSet<QString> set;
        for (const QByteArray &format : QImageReader::supportedImageFormats())
            set.insert(QString::fromLatin1(format).toLower());
        return set;
    }();
    return suffixes.contains(QFileInfo(AFileName).suffix().toLower());
}

QImage TShellListModel::MakeThumbnail(const QString &APath, int ASize)
{
    QImageReader reader(APath);
    reader.setAutoTransform(true);
    // The size is read before decoding: 4000 × 3000 fitted to 220 asks the decoder for 220 × 165.
    const QSize full = reader.size();
    if (full.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(full.scaled(ASize, ASize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > ASize || image.height() > ASize)
        image = image.scaled(ASize, ASize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QVariant TShellListModel::data(const QModelIndex &AIndex, int ARole) const
{
    if (ARole != Qt::DecorationRole || AIndex.column() != 0)
        return QIdentityProxyModel::data(AIndex, ARole);
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (!files)
        return QIdentityProxyModel::data(AIndex, ARole);
    const QFileInfo info = files->fileInfo(mapToSource(AIndex));
    if (!info.isFile() || !IsPictureName(info.fileName()))
        return QIdentityProxyModel::data(AIndex, ARole);
    const QString key = CacheKey(info);
    if (const QIcon *icon = FCache.object(key))
        return *icon;
    // Repaints ask for the same icon many times; the pending key keeps a second worker from
    // starting.
    if (!FPending.contains(key)) {
        FPending.insert(key);
        const QString path = info.absoluteFilePath();
        const int size = FThumbSize;
        auto *self = const_cast<TShellListModel *>(this);
        // The pool is waited for before the model goes, so the model outlives every worker; the
        // queued result goes with the model.
        FPool.start([self, key, path, size] {
            QImage image = MakeThumbnail(path, size);
            Threading::Queue(self, [self, key, path, image = std::move(image)] { self->ThumbnailReady(key, path, image); });
        });
    }
    return QIdentityProxyModel::data(AIndex, ARole);
}

void TShellListModel::ThumbnailReady(const QString &AKey, const QString &APath, const QImage &AImage)
{
    FPending.remove(AKey);
    // No dataChanged follows a failed decode, so it does not prompt the view to ask again.
    if (AImage.isNull())
        return;
    // Centred on a square so the grid stays even.
    QImage square(FThumbSize, FThumbSize, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    // A 220 × 165 image lands at (0, 27), as (220 - 165) / 2 rounds down.
    painter.drawImage((FThumbSize - AImage.width()) / 2, (FThumbSize - AImage.height()) / 2, AImage);
    painter.end();
    FCache.insert(AKey, new QIcon(QPixmap::fromImage(square)));
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (!files)
        return;
    // The row is looked up afresh from the path, since the listing may have changed during the
    // decode.
    const QModelIndex index = mapFromSource(files->index(APath));
    if (index.isValid())
        emit dataChanged(index, index, {Qt::DecorationRole});
}
