#pragma once

#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The mail queue's store: one folder per mail under the store's folder, named so that the oldest
// sorts first, holding "mail.json" and copies of the attachments under "files/<n>/" with their own
// names (a copy stays when the attachment folder is emptied for the next mail). "mail.json" is
// written last and replaced whole, so a folder without it is a mail never queued. No setting of
// the mailbox is kept: a mail goes out with the settings of its attempt.
class TMailQueueStore {
public:
    static inline const QString kMailFile = QStringLiteral("mail.json");

    // The folder is made (for the user alone) when it does not exist; Valid tells whether it is there.
    explicit TMailQueueStore(const QString &AFolder);
    bool Valid() const { return FValid; }
    QString Folder() const { return FFolder; }

    // Keeps AItem: its attachments copied, its StoreId set and its Attachments pointing at the
    // copies. False with the reason in AError; then nothing of it is left behind.
    bool Save(TMailQueueItem &AItem, QString &AError);
    // Rewrites what is kept of a kept mail (whether its failure has been reported).
    bool Update(const TMailQueueItem &AItem, QString &AError);
    // The mail's folder removed.
    void Remove(const TMailQueueItem &AItem);
    // The kept mails, oldest first; a folder that holds no readable mail is left alone and named in
    // AProblems.
    std::vector<std::unique_ptr<TMailQueueItem>> Load(QStringList &AProblems) const;

private:
    bool Write(const TMailQueueItem &AItem, QString &AError) const;

    QString FFolder;
    bool FValid = false;
};
