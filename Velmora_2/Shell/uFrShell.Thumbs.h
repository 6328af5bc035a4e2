#pragma once

#include <QCache>
#include <QHash>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QImage>
#include <QSet>
#include <QThreadPool>

// The icon view's model over the file system model: pictures get thumbnails, made by worker
// threads and cached by path, size and modification time; until one is ready the item shows the
// file type's icon, so a folder of large pictures paints at once.
class TShellListModel final : public QIdentityProxyModel {
    Q_OBJECT

public:
    TShellListModel(int AThumbSize, QObject *AParent = nullptr);
    ~TShellListModel() override;

    QVariant data(const QModelIndex &AIndex, int ARole) const override;

    // A picture scaled to fit the square, read at that size where the format allows it; null for
    // a file that is not a readable picture.
    static QImage MakeThumbnail(const QString &APath, int ASize);
    static bool IsPictureName(const QString &AFileName);
    // Thumbnails being made or waiting for a worker.
    int PendingThumbnails() const { return FPending.size(); }
    int CachedThumbnails() const { return FCache.size(); }
    // Waits for the workers (tests and benchmarks).
    void WaitForThumbnails();

private:
    void ThumbnailReady(const QString &AKey, const QString &APath, const QImage &AImage);

    int FThumbSize;
    mutable QCache<QString, QIcon> FCache;
    mutable QSet<QString> FPending;
    mutable QThreadPool FPool;
};
