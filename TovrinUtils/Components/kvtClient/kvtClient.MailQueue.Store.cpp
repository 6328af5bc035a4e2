/*
 * Keeps every stored mail in a folder of its own under one root, as a JSON file beside copies of
 * its attachments. The item's StoreId is that folder's name, and an empty one means the mail is
 * not on disk. Save copies the attachments first and writes the JSON last, so a folder without the
 * JSON marks a save that did not finish, and Load deletes it. Update rewrites the JSON alone and
 * Remove drops the folder. Nothing here locks, so callers must keep the calls from overlapping.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.MailQueue_p.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <atomic>

namespace {

const QString kFilesFolder = QStringLiteral("files");
// The execute bit is what lets the owner enter a folder on Unix; read and write alone would leave
// its files out of reach.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// A folder of the user alone: the mails hold the shop's correspondence.
bool MakePrivateFolder(const QString &APath)
{
    // mkpath also succeeds for a folder that exists, so its permissions are narrowed again on each
    // call.
    return QDir().mkpath(APath) && QFile::setPermissions(APath, kOwnerOnly);
}

// Oldest first when sorted by name, and never the same twice.
QString NewStoreId()
{
    // The counter restarts with the process, so the time in front keeps the order between runs.
    // Padding keeps it within a millisecond: 000009 sorts before 000010. UTC avoids the backward
    // jump of local time when summer time ends.
    static std::atomic<quint32> counter{0};
    return QStringLiteral("%1-%2-%3")
        .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz")))
        .arg(++counter, 6, 10, QChar(u'0'))
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

Json::Value Strings(const QStringList &AList)
{
    Json::Value array = Json::Value::Array();
    for (const QString &item : AList)
        array.Add(Json::Value(item));
    return array;
}

// A missing member and one of another type both read as empty, so a mail file that lacks a field
// still loads.
QString Text(const Json::Value &AObject, const char *AName)
{
    const Json::Value *member = AObject.Find(AName);
    return member && member->IsString() ? member->AsString() : QString();
}

QStringList StringList(const Json::Value &AObject, const char *AName)
{
    QStringList list;
    const Json::Value *member = AObject.Find(AName);
    for (qsizetype i = 0; member && member->IsArray() && i < member->Count(); ++i)
        if (member->At(i).IsString())
            list << member->At(i).AsString();
    return list;
}

} // namespace

// The path is made absolute so that a later change of the working directory does not move the
// store. A failure here is only remembered: Save then refuses and Load returns nothing.
TMailQueueStore::TMailQueueStore(const QString &AFolder) : FFolder(QDir(AFolder).absolutePath())
{
    FValid = MakePrivateFolder(FFolder);
}

// The mail's folder must exist already, and the attachments must be the copies inside it. Attempts
// is not written, so the count does not survive a restart.
bool TMailQueueStore::Write(const TMailQueueItem &AItem, QString &AError) const
{
    const QDir folder(QDir(FFolder).filePath(AItem.StoreId));
    Json::Value mail = Json::Value::Object();
    mail.Add("FromAddr", AItem.FromAddr);
    mail.Add("FromName", AItem.FromName);
    mail.Add("ToAddrs", Strings(AItem.ToAddrs));
    mail.Add("CcAddrs", Strings(AItem.CcAddrs));
    mail.Add("BccAddrs", Strings(AItem.BccAddrs));
    mail.Add("Subject", AItem.Subject);
    mail.Add("HtmlBody", AItem.HtmlBody);
    mail.Add("PlainBody", AItem.PlainBody);
    QStringList attachments;
    // Stored relative to the mail's folder, such as files/0/bill.pdf, so the paths still hold when
    // the whole store is moved.
    for (const QString &path : AItem.Attachments)
        attachments << folder.relativeFilePath(path);
    mail.Add("Attachments", Strings(attachments));
    mail.Add("EnqueuedAt", AItem.EnqueuedAt.ToQDateTime().toString(Qt::ISODateWithMs));
    mail.Add("OrderID", AItem.OrderID);
    mail.Add("Tag", AItem.Tag);
    mail.Add("FailureReported", AItem.FailureReported);
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed write
    // leaves the previous JSON whole.
    QSaveFile file(folder.filePath(kMailFile));
    if (!file.open(QIODevice::WriteOnly) || file.write(Json::Write(mail, Json::WriteOption::Indented)) < 0 || !file.commit()) {
        AError = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// On success the item points at its new folder and at the copies. On failure it keeps its former
// StoreId and attachment paths, so it can still be sent from the original files.
bool TMailQueueStore::Save(TMailQueueItem &AItem, QString &AError)
{
    if (!FValid) {
        AError = QStringLiteral("the mail store %1 cannot be made").arg(FFolder);
        return false;
    }
    TMailQueueItem kept;
    const QString id = NewStoreId();
    const QString folder = QDir(FFolder).filePath(id);
    // Every failure once the folder is named goes through here, so no partial copy stays behind.
    const auto fail = [&](const QString &AWhy) {
        QDir(folder).removeRecursively();
        AError = AWhy;
        return false;
    };
    if (!MakePrivateFolder(folder))
        return fail(QStringLiteral("cannot make %1").arg(folder));
    QStringList copies;
    for (qsizetype i = 0; i < AItem.Attachments.size(); ++i) {
        const QFileInfo source(AItem.Attachments[i]);
        // A missing file is left out, as the message builder leaves it out.
        if (!source.isFile())
            continue;
        // A numbered folder per attachment keeps equal names apart: two files called bill.pdf
        // become files/0/bill.pdf and files/1/bill.pdf. QFile::copy does not overwrite, so in one
        // shared folder the second would fail.
        const QString into = QDir(folder).filePath(QStringLiteral("%1/%2").arg(kFilesFolder).arg(i));
        const QString copy = QDir(into).filePath(source.fileName());
        if (!QDir().mkpath(into) || !QFile::copy(source.absoluteFilePath(), copy))
            return fail(QStringLiteral("cannot copy %1 into %2").arg(source.absoluteFilePath(), into));
        copies << copy;
    }
    // Set before Write, which finds the folder by StoreId and makes the attachment paths relative
    // to it.
    const QString previousId = std::exchange(AItem.StoreId, id);
    const QStringList previous = std::exchange(AItem.Attachments, copies);
    if (!Write(AItem, AError)) {
        AItem.StoreId = previousId;
        AItem.Attachments = previous;
        return fail(AError);
    }
    return true;
}

// A mail that was never stored counts as updated, with AError untouched.
bool TMailQueueStore::Update(const TMailQueueItem &AItem, QString &AError)
{
    if (AItem.StoreId.isEmpty())
        return true;
    return Write(AItem, AError);
}

void TMailQueueStore::Remove(const TMailQueueItem &AItem)
{
    // The check matters: with an empty StoreId, filePath gives the root itself, and the whole
    // store would be deleted.
    if (!AItem.StoreId.isEmpty())
        QDir(QDir(FFolder).filePath(AItem.StoreId)).removeRecursively();
}

// Must not run beside a Save in the same folder, because a save in progress has no JSON yet and
// would be deleted as unfinished. Sorting by name returns the oldest mail first.
std::vector<std::unique_ptr<TMailQueueItem>> TMailQueueStore::Load(QStringList &AProblems) const
{
    std::vector<std::unique_ptr<TMailQueueItem>> items;
    if (!FValid)
        return items;
    const QStringList folders = QDir(FFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &id : folders) {
        QDir folder(QDir(FFolder).filePath(id));
        QFile file(folder.filePath(kMailFile));
        if (!file.exists()) {
            // Never queued: the copies of a save that did not finish.
            folder.removeRecursively();
            continue;
        }
        Json::Value mail;
        // A true result of TryParse counts as a failure here. The unreadable folder stays on disk
        // and is reported again at the next load.
        if (!file.open(QIODevice::ReadOnly) || Json::TryParse(file.readAll(), mail) || !mail.IsObject()) {
            AProblems << QStringLiteral("%1 holds no readable mail").arg(file.fileName());
            continue;
        }
        auto item = std::make_unique<TMailQueueItem>();
        item->StoreId = id;
        item->FromAddr = Text(mail, "FromAddr");
        item->FromName = Text(mail, "FromName");
        item->ToAddrs = StringList(mail, "ToAddrs");
        item->CcAddrs = StringList(mail, "CcAddrs");
        item->BccAddrs = StringList(mail, "BccAddrs");
        item->Subject = Text(mail, "Subject");
        item->HtmlBody = Text(mail, "HtmlBody");
        item->PlainBody = Text(mail, "PlainBody");
        // With the folder /store/a, "files/0/x.pdf" becomes /store/a/files/0/x.pdf and is kept,
        // while "../b/x.pdf" cleans to /store/b/x.pdf and is dropped. The added "/" also keeps out
        // a neighbour such as /store/ab.
        for (const QString &attachment : StringList(mail, "Attachments"))
            // Only the mail's own copies: a path that leads out of its folder is not followed.
            if (const QString path = QDir::cleanPath(folder.filePath(attachment)); path.startsWith(folder.absolutePath() + u'/'))
                item->Attachments << path;
        item->EnqueuedAt = Rtl::TDateTime::FromQDateTime(QDateTime::fromString(Text(mail, "EnqueuedAt"), Qt::ISODateWithMs));
        std::int64_t order = 0;
        if (const Json::Value *member = mail.Find("OrderID"); member && member->IsNumber() && member->TryGetInt64(order))
            item->OrderID = int(order);
        item->Tag = Text(mail, "Tag");
        const Json::Value *reported = mail.Find("FailureReported");
        // When the member is missing the failure counts as not yet reported, so it will be told
        // once more rather than never.
        item->FailureReported = reported && reported->IsBool() && reported->AsBool();
        items.push_back(std::move(item));
    }
    return items;
}
