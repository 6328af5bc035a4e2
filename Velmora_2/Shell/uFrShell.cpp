/*
 * Shows one folder of files as icons or as a detailed list, and creates order folders in the
 * background. A menu element enters at FilesPanelReact, which works out a folder path and then
 * opens it, waits for it or says why it cannot. Each requested path gets its own thread, whose
 * progress and result come back over the main queue to RecordAttempt and EndCreation, so the map
 * of running creations and the pending view need no lock. FrInit must run before the panel can
 * show anything, and FrClose stops the threads before it takes down the views and models.
 */
#include "Velmora_2/Shell/uFrShell.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.DockLayout.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Shell/uFrShell.Thumbs.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>

namespace {

// Carries the cut or copy mark beside the file addresses; CopyToClipboard writes it and
// PasteFromClipboard reads it.
constexpr char kCopiedFilesMime[] = "x-special/gnome-copied-files";
// Atomic because folder threads read it while SetRetryDelayMs may be changing it; one value serves
// all of them.
std::atomic<int> gRetryDelayMs{1000};

// AFilesTab must be 1 to 3, as it indexes the array unchecked; OrderFolderPath tests the range
// before calling.
const QString &FolderName(int AFilesTab)
{
    static const QString names[] = {QStringLiteral("Sources"), QStringLiteral("Final"), QStringLiteral("Imposition")};
    return names[AFilesTab - 1];
}

QString FilesTabBase(int AFilesTab)
{
    switch (AFilesTab) {
    case 1: return gPrimary.SourcePath;
    case 2: return gPrimary.FinalPath;
    case 3: return gPrimary.ImpositPath;
    default: return {};
    }
}

// Returns 0 for an element that is no order folder, and FilesTabBase answers 0 with an empty path.
int FilesTabOf(THtElements AElement)
{
    switch (AElement) {
    case THtElements::hteFilesSources: return 1;
    case THtElements::hteFilesFinal: return 2;
    case THtElements::hteFilesImposition: return 3;
    default: return 0;
    }
}

const QString kShopFolderUnreachable = QStringLiteral(
    "Папка заказов недоступна: %1. Подключите общую папку типографии или укажите, где она, в settings.ini (раздел PATHS).");

QString WithDelimiter(const QString &APath)
{
    return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

bool IsDirectory(const QString &APath) { return !APath.isEmpty() && QFileInfo(APath).isDir(); }

// Copies a file or a folder tree; false at the first failure.
bool CopyPath(const QString &ASource, const QString &ATarget)
{
    const QFileInfo info(ASource);
    if (!info.isDir())
        return QFile::copy(ASource, ATarget);
    if (!QDir().mkpath(ATarget))
        return false;
    const QDir dir(ASource);
    // Hidden and system entries are listed too, because a cut that falls back to copying removes
    // the source tree afterwards and would otherwise lose them.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!CopyPath(entry.absoluteFilePath(), ATarget + QLatin1Char('/') + entry.fileName()))
            return false;
    return true;
}

// A free name in the folder for a pasted item: the name itself, else "name (2).ext" and on.
QString FreeTargetName(const QString &AFolder, const QString &AName)
{
    // For "plan.pdf" in a folder that already holds "plan.pdf" and "plan (2).pdf", the loop stops
    // at "plan (3).pdf". Only the last suffix is split off, so "a.tar.gz" becomes "a.tar (2).gz".
    QString target = AFolder + QLatin1Char('/') + AName;
    const QFileInfo info(AName);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = AFolder + QLatin1Char('/') + QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
    return target;
}

} // namespace

// Pads to six digits, so 42 gives "000042"; a longer number keeps all its digits.
QString OrderFolderNumber(qint64 AOrderID) { return QStringLiteral("%1").arg(AOrderID, 6, 10, QLatin1Char('0')); }

// With the base "/shop", tab 2 and order 42 the result is "/shop/000042/Final". A tab outside 1 to
// 3 or a blank base gives an empty path, which callers take as "cannot be determined".
QString OrderFolderPath(int AFilesTab, qint64 AOrderID)
{
    if (AFilesTab < 1 || AFilesTab > 3)
        return {};
    const QString base = FilesTabBase(AFilesTab).trimmed();
    if (base.isEmpty())
        return {};
    return WithDelimiter(base) + OrderFolderNumber(AOrderID) + QLatin1Char('/') + FolderName(AFilesTab);
}

// Makes the key under which a creation is recorded and looked up, so "/Shop/000042/Final/" and
// "/shop/000042/final" meet in one entry. The lowered case makes it fit for comparing, not for
// opening a folder.
QString NormalisedFolderPath(const QString &APath)
{
    QString path = APath.trimmed();
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path.toLower();
}

// Undoes OrderFolderPath by cutting the last two levels: "/shop/000042/Final" gives "/shop". A
// path with fewer than two separators gives an empty base, with which the creating thread cannot
// succeed.
QString OrderFolderBase(const QString &AFullPath)
{
    QString path = AFullPath.trimmed();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    for (int level = 0; level < 2; ++level) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        // Keeps the slash itself at the root, so "/000042/Final" yields "/" and not an empty
        // string.
        path.truncate(slash == 0 ? 1 : slash);
    }
    return path;
}

// ---- TCreateFolderThread ----

TCreateFolderThread::TCreateFolderThread(QObject *AContext, QString ABasePath, QString APath,
                                         TFolderCreateProgress AOnProgress, TFolderCreateResult AOnDone)
    : FContext(AContext), FBasePath(std::move(ABasePath)), FPath(std::move(APath)),
      FOnProgress(std::move(AOnProgress)), FOnDone(std::move(AOnDone))
{
}

// Joining here is required: destroying a std::thread that is still joinable ends the program.
TCreateFolderThread::~TCreateFolderThread() { Join(); }

void TCreateFolderThread::Start() { FThread = std::thread([this] { Execute(); }); }

// The flag is set under the lock that the retry wait uses, so the wake-up cannot fall between the
// waiter's test of the flag and its going to sleep.
void TCreateFolderThread::Cancel()
{
    {
        std::lock_guard lock(FLock);
        FTerminated = true;
    }
    FWake.notify_all();
}

// Cancels first, so the caller waits for the file operation in hand at most and not for the
// remaining retries. A second call finds nothing to join.
void TCreateFolderThread::Join()
{
    Cancel();
    if (FThread.joinable())
        FThread.join();
}

bool TCreateFolderThread::Finished() const
{
    std::lock_guard lock(FLock);
    return FFinished;
}

void TCreateFolderThread::SetRetryDelayMs(int AMs) { gRetryDelayMs = AMs; }

int TCreateFolderThread::RetryDelayMs() { return gRetryDelayMs; }

// Runs on the worker. Each attempt queues its number, tries to make the folder, and on failure
// sleeps before the next. A cancelled run queues no result, so AOnDone is not called for it; a run
// that is not cancelled queues one result after its last attempt.
void TCreateFolderThread::Execute()
{
    // The context is only handed to the main queue here; it is read on the main thread.
    QObject *context = FContext.data();
    const auto terminated = [this] {
        std::lock_guard lock(FLock);
        return FTerminated;
    };
    bool success = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (terminated()) {
            std::lock_guard lock(FLock);
            FFinished = true;
            return;
        }
        Threading::Queue(context, [progress = FOnProgress, attempt, path = FPath] {
            if (progress)
                progress(attempt, path);
        });
        // mkpath makes missing parents as well, so the base is tested first: without that, a
        // shared folder that is not connected would be replaced by a new local tree of the same
        // name. The folder is looked at again after mkpath, and one that already exists counts as
        // success.
        if (!FPath.isEmpty() && QFileInfo(FBasePath).isDir())
            success = QFileInfo(FPath).isDir() || (QDir().mkpath(FPath) && QFileInfo(FPath).isDir());
        if (success)
            break;
        // There is no sleep after the last attempt, and Cancel ends a sleep early through the
        // predicate.
        if (attempt < kAttempts) {
            std::unique_lock lock(FLock);
            FWake.wait_for(lock, std::chrono::milliseconds(gRetryDelayMs.load()), [this] { return FTerminated; });
        }
    }
    if (terminated()) {
        std::lock_guard lock(FLock);
        FFinished = true;
        return;
    }
    FFSuccess = success;
    // The callback and path are copied into the queued call, so it can still run after this thread
    // object has been reaped.
    Threading::Queue(context, [done = FOnDone, success, path = FPath] {
        if (done)
            done(success, path);
    });
    // Set after the result is queued: once Finished() is true the worker has only to return, and a
    // Join from ReapThreads hardly waits.
    std::lock_guard lock(FLock);
    FFinished = true;
}

// ---- TFrShell ----

TFrShell::TFrShell() : QWidget(nullptr)
{
    setObjectName(QStringLiteral("FrSHELL"));
    FpaSHELL = new QWidget(this);
    FpaSHELL->setObjectName(QStringLiteral("paSHELL"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FpaSHELL);
}

TFrShell::~TFrShell() { FrClose(); }

// Builds the models first and then both views over them. A repeated call returns at once.
void TFrShell::FrInit()
{
    if (FInitDone)
        return;
    FInitDone = true;
    FCallbackContext = std::make_unique<QObject>();
    FFileModel = new QFileSystemModel(this);
    // Renaming in the views writes through this model, which refuses edits while it is read-only.
    FFileModel->setReadOnly(false);
    FFileModel->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    FThumbModel = new TShellListModel(kThumbSize, this);
    FThumbModel->setSourceModel(FFileModel);

    FViews = new QStackedWidget(FpaSHELL);
    auto *layout = new QVBoxLayout(FpaSHELL);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FViews);

    FIconList = new QListView(FViews);
    FIconList->setViewMode(QListView::IconMode);
    FIconList->setIconSize(QSize(kThumbSize, kThumbSize));
    FIconList->setGridSize(QSize(kThumbSize + 24, kThumbSize + 44));
    FIconList->setResizeMode(QListView::Adjust);
    FIconList->setMovement(QListView::Static);
    FIconList->setUniformItemSizes(true);
    FIconList->setWordWrap(true);
    // The icon list sits on the thumbnail proxy and the details list directly on the file model.
    // Indexes from the icon list must therefore go through mapToSource before the file model is
    // asked about them.
    FIconList->setModel(FThumbModel);
    FDetailsList = new QTreeView(FViews);
    FDetailsList->setRootIsDecorated(false);
    FDetailsList->setItemsExpandable(false);
    FDetailsList->setModel(FFileModel);
    FEmptyText = new QLabel(QStringLiteral("Файлы в папке отсутствуют ..."), FViews);
    FEmptyText->setAlignment(Qt::AlignCenter);
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(FIconList), static_cast<QAbstractItemView *>(FDetailsList)}) {
        // The copy-and-paste menu finds the file view by this name.
        view->setObjectName(QStringLiteral("JamShellList"));
        view->setFrameShape(QFrame::NoFrame);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setEditTriggers(QAbstractItemView::EditKeyPressed);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->setFont(font());
        connect(view, &QWidget::customContextMenuRequested, this, [view](const QPoint &APos) {
            if (DMM && DMM->Menus().pmCOPY_PASTE) {
                DMM->pmCOPY_PASTEPopup();
                TDMM::Popup(DMM->Menus().pmCOPY_PASTE, view, view->viewport()->mapToGlobal(APos));
            }
        });
        // A folder opens inside the panel; a file goes to the program the desktop has set for it.
        connect(view, &QAbstractItemView::doubleClicked, this, [this, view](const QModelIndex &AIndex) {
            const QModelIndex source = view == FIconList ? FThumbModel->mapToSource(AIndex) : AIndex;
            const QString path = FFileModel->filePath(source);
            if (QFileInfo(path).isDir())
                NavigateTo(path);
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        });
    }
    FViews->addWidget(FIconList);
    FViews->addWidget(FDetailsList);
    FViews->addWidget(FEmptyText);
    connect(FFileModel, &QFileSystemModel::directoryLoaded, this, [this](const QString &APath) {
        if (QDir::cleanPath(APath) == QDir::cleanPath(FShownPath) && FViews->currentWidget() == FEmptyText
            && FFileModel->rowCount(FFileModel->index(FShownPath)) > 0)
            FViews->setCurrentWidget(FIconView ? static_cast<QWidget *>(FIconList) : FDetailsList);
    });
    FViews->setCurrentWidget(FIconList);
}

// The order matters: threads, queued calls, views, thumbnail proxy, file model. Views go before
// the models they read, and the proxy before its source. The pointers are nulled, so the
// destructor finds nothing left to delete after an explicit close.
void TFrShell::FrClose()
{
    FFPendingViewPath.clear();
    FPendingViewCaption = nullptr;
    // The threads stop first, so none hands a report to the context while it goes; what they
    // queued goes with the context: nothing reaches a closed panel.
    for (const auto &thread : FThreads)
        thread->Cancel();
    for (const auto &thread : FThreads)
        thread->Join();
    FThreads.clear();
    // Must come after the joins, since workers pass this object to the main queue until they end.
    FCallbackContext.reset();
    FFCreatingPaths.clear();
    if (FViews) {
        delete FViews;
        FViews = nullptr;
        FIconList = nullptr;
        FDetailsList = nullptr;
        FEmptyText = nullptr;
    }
    delete FThumbModel;
    FThumbModel = nullptr;
    delete FFileModel;
    FFileModel = nullptr;
    FInitDone = false;
}

// Null before FrInit and after FrClose. It answers with the view chosen by FIconView, even while
// the empty text covers it.
QAbstractItemView *TFrShell::JamShellList() const
{
    if (!FViews)
        return nullptr;
    return FIconView ? static_cast<QAbstractItemView *>(FIconList) : FDetailsList;
}

bool TFrShell::HasSelected() const
{
    const QAbstractItemView *view = JamShellList();
    return view && view->selectionModel() && view->selectionModel()->hasSelection();
}

// One source is held per section; registering a section again replaces the earlier one. The source
// fills in the order's id and its files tab.
void TFrShell::SetCurrentOrderSource(int ASection, TCurrentOrderSource ASource)
{
    FOrderSources.insert(ASection, std::move(ASource));
}

// Asks the source registered for the section now in gPrimary.P. No source, a refusal, an id of 0
// or less, or a tab outside 1 to 3 all give an empty string; otherwise the path ends with a slash.
QString TFrShell::GetCurOrderDir() const
{
    const TCurrentOrderSource source = FOrderSources.value(gPrimary.P);
    qint64 id = 0;
    int tab = 0;
    if (!source || !source(id, tab) || id <= 0)
        return {};
    const QString path = OrderFolderPath(tab, id);
    return path.isEmpty() ? QString() : path + QLatin1Char('/');
}

// Accepts a null label, which lets callbacks pass on a QPointer whose label has since been
// destroyed.
void TFrShell::SetCaption(TkvtLabel *ACaption, const QString &AText, bool AError)
{
    if (!ACaption)
        return;
    Widgets::TFont font = ACaption->Font();
    font.SetColor(AError ? Widgets::clRed : Widgets::clBlack);
    ACaption->SetFont(font);
    ACaption->SetCaption(AText);
    // Painted at once and not on the next pass of the message loop, because a slow folder access
    // may follow.
    ACaption->repaint();
}

void TFrShell::ShowFolder(const QString &APath)
{
    if (!FViews)
        return;
    FShownPath = APath;
    const QModelIndex root = FFileModel->setRootPath(APath);
    // Both views get the new root whichever is in front, so switching between them needs no
    // navigation.
    FDetailsList->setRootIndex(root);
    FIconList->setRootIndex(FThumbModel->mapFromSource(root));
    FViews->setCurrentWidget(FIconView ? static_cast<QWidget *>(FIconList) : FDetailsList);
}

void TFrShell::ShowDesktop()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (IsDirectory(desktop))
        ShowFolder(desktop);
    else
        ClearItems();
    // The desktop is a stand-by view and not a chosen folder: with the path cleared, pasting and
    // going up do nothing and GetShellListPath returns an empty string.
    FShownPath.clear();
}

// A path that is not an existing folder brings up the empty text in place of the old listing.
void TFrShell::NavigateTo(const QString &APath)
{
    if (!FViews)
        return;
    if (!IsDirectory(APath)) {
        ClearItems();
        return;
    }
    ShowFolder(QDir::cleanPath(APath));
}

void TFrShell::NavigateUp()
{
    if (FShownPath.isEmpty())
        return;
    QDir dir(FShownPath);
    // cdUp fails at the root, where the view then stays as it is.
    if (dir.cdUp() && dir.exists())
        NavigateTo(dir.absolutePath());
}

QString TFrShell::GetShellListPath() const { return FViews ? FShownPath : QString(); }

void TFrShell::ClearItems()
{
    if (!FViews)
        return;
    FShownPath.clear();
    FViews->setCurrentWidget(FEmptyText);
}

// Drops the wait of the view only; the folder's creation goes on.
void TFrShell::CancelPendingView()
{
    FFPendingViewPath.clear();
    FPendingViewCaption = nullptr;
}

QString TFrShell::BrowseForFolder()
{
    // A set OnBrowseForFolder takes the place of the dialog. An empty answer means that nothing
    // was chosen.
    if (OnBrowseForFolder)
        return OnBrowseForFolder();
    return QFileDialog::getExistingDirectory(window(), QStringLiteral("Папка заказчика"), FShownPath);
}

// There is one panel, moved from card to card. It leaves the old layout before it gets a new
// parent; a null card leaves it hidden and without a parent.
void TFrShell::PlaceOn(QWidget *ACard)
{
    if (FPlacedOn == ACard)
        return;
    if (FPlacedOn && FPlacedOn->layout())
        FPlacedOn->layout()->removeWidget(this);
    FPlacedOn = ACard;
    setParent(ACard);
    if (!ACard) {
        hide();
        return;
    }
    if (auto *box = qobject_cast<QBoxLayout *>(ACard->layout())) {
        // A stretch left by the card gives way to the panel.
        for (int i = box->count() - 1; i >= 0; --i)
            if (QLayoutItem *item = box->itemAt(i); item && item->spacerItem())
                delete box->takeAt(i);
        box->addWidget(this, 1);
    } else {
        Widgets::SetAlign(this, Widgets::TAlign::alClient);
    }
    // setParent hides a widget, so it has to be shown again.
    show();
}

// To be called before a container is destroyed: Qt deletes children with their parent, and the
// panel would go with the card. It acts when the container is the card itself or holds it at some
// depth.
void TFrShell::ReleaseFrom(QWidget *AContainer)
{
    if (FPlacedOn && AContainer && (FPlacedOn == AContainer || AContainer->isAncestorOf(FPlacedOn)))
        PlaceOn(nullptr);
}

// ---- Reacting to the files menu ----

void TFrShell::FilesPanelReact(TkvtDataRecord *AOrder, THtElements AElement, TkvtLabel *ACaption)
{
    if (!FViews)
        return;
    switch (AElement) {
    case THtElements::hteExplorerOpen:
        if (ACaption)
            OpenInExplorer(ACaption->Caption());
        return;
    case THtElements::hteView: {
        // While the empty text is in front only the flag changes, and the next ShowFolder brings
        // up the chosen view.
        FIconView = !FIconView;
        if (FViews->currentWidget() != FEmptyText)
            FViews->setCurrentWidget(FIconView ? static_cast<QWidget *>(FIconList) : FDetailsList);
        return;
    }
    case THtElements::hteFilesSources:
    case THtElements::hteFilesFinal:
    case THtElements::hteFilesImposition:
    case THtElements::hteCustFolder: {
        const bool customer = AElement == THtElements::hteCustFolder;
        QString folder;
        if (customer) {
            // The folder is stored as a Windows path; here it is a local one.
            QString stored = AOrder ? AOrder->GetStr(QStringLiteral("CUSTOMER_FOLDER")).trimmed() : QString();
            // A row without the looked-up column (a task row) finds it at its customer.
            if (stored.isEmpty() && AOrder && DMM && DMM->kvtHB_CUSTOMERS)
                if (const TkvtDataRecord *customer = DMM->kvtHB_CUSTOMERS->FindByField(
                        QStringLiteral("ID"), TFieldValue(AOrder->GetInt64(QStringLiteral("CUSTOMER_ID")))))
                    stored = customer->GetStr(QStringLiteral("CUST_FOLDER")).trimmed();
            folder = stored.isEmpty() ? QString() : SettingsFile::MapWindowsPath(SettingsFile::PathMap(), stored);
        } else {
            // The tab in this path comes from the order source, not from AElement, which serves
            // below only to name the base folder in an error.
            folder = GetCurOrderDir();
        }
        // The new choice replaces an earlier wait; otherwise a folder finished later would pull
        // the view away from what was just picked.
        CancelPendingView();
        // A customer without a folder is an ordinary state and shown in black; an order path that
        // cannot be worked out is an error and shown in red.
        if (folder.isEmpty()) {
            ShowDesktop();
            SetCaption(ACaption, customer ? QStringLiteral("Папка заказчика не задана!")
                                          : QStringLiteral("Не удалось определить путь к папке."),
                       !customer);
        } else if (IsDirectory(folder)) {
            // The caption and waiting events come first, so the path is already visible if opening
            // the folder takes long.
            SetCaption(ACaption, folder, false);
            QCoreApplication::processEvents();
            NavigateTo(folder);
        } else if (const QString key = NormalisedFolderPath(folder); !customer && FFCreatingPaths.contains(key)) {
            // The folder is still being made: key and label are remembered, RecordAttempt then
            // keeps the caption's count current, and EndCreation opens the folder or reports the
            // failure.
            FFPendingViewPath = key;
            FPendingViewCaption = ACaption;
            const int attempt = FFCreatingPaths.value(key);
            SetCaption(ACaption,
                       attempt > 0 ? QStringLiteral("Создаю папку. Попытка № %1 ...").arg(attempt)
                                   : QStringLiteral("Создаю папку ..."),
                       false);
            ShowDesktop();
        } else {
            ShowDesktop();
            // The order folders lie under the shop's folder, which a share may hold: when that is
            // not there the user is told where it was looked for.
            const QString base = customer ? QString() : FilesTabBase(FilesTabOf(AElement)).trimmed();
            // If the base "/shop" is absent, the message names "/shop"; if it is there and only
            // "/shop/000042/Final" is missing, the message names that folder as not created.
            SetCaption(ACaption,
                       !base.isEmpty() && !IsDirectory(base) ? kShopFolderUnreachable.arg(base)
                                                             : QStringLiteral("Папка \"%1\" не создана!").arg(folder),
                       true);
        }
        TovrinUtils::SafeSetFocus(JamShellList());
        return;
    }
    case THtElements::hteFolderCreate: {
        // The open tab decides what is made: 1 to 3 are order folders, 4 is the customer's folder.
        const int tab = gPrimary.SChTab;
        if (tab >= 1 && tab <= 3) {
            const QString folder = GetCurOrderDir();
            if (folder.isEmpty()) {
                SetCaption(ACaption, QStringLiteral("Не удалось определить путь к папке."), true);
                return;
            }
            qint64 id = 0;
            int ignored = 0;
            // The source is asked again for the id alone. The non-empty folder above shows that it
            // has just given a positive one.
            if (const TCurrentOrderSource source = FOrderSources.value(gPrimary.P))
                source(id, ignored);
            // Starts all three order folders with no callbacks. The open tab's folder is requested
            // once more below, this time with callbacks that drive the caption; a thread that
            // finds the folder already there reports success.
            DoCreateOrderFolders(id, 0, {}, {});
            // The callbacks run later from the main queue, when the label may be gone; the
            // QPointer is then null and SetCaption ignores it.
            QPointer<TkvtLabel> caption = ACaption;
            DoCreateOrderFolderPath(
                folder,
                [caption](int AAttempt, const QString &) {
                    SetCaption(caption, QStringLiteral("Создаю папки заказа. Попытка № %1 ...").arg(AAttempt), false);
                },
                [this, caption, tab](bool ASuccess, const QString &APath) {
                    // The folder is tested again because time passes between the worker's report
                    // and this call.
                    if (ASuccess && IsDirectory(APath)) {
                        static const THtElements files[] = {THtElements::hteFilesSources, THtElements::hteFilesFinal,
                                                            THtElements::hteFilesImposition};
                        // The order folders need no order row; the one given may be gone by now.
                        FilesPanelReact(nullptr, files[tab - 1], caption);
                    } else {
                        SetCaption(caption, QStringLiteral("Не удалось создать папки заказа. Повторите позже ..."), true);
                    }
                });
        } else if (tab == 4 && (gPrimary.P == 2 || gPrimary.P == 3)) {
            // Offered in sections 2 and 3 only; in another section tab 4 does nothing.
            ChooseCustomerFolder(AOrder, ACaption);
        }
        return;
    }
    default: return;
    }
}

void TFrShell::OpenInExplorer(const QString &APath)
{
    // The caption comes from server data: only an existing folder is handed to the desktop.
    const QString canonical = QFileInfo(APath.trimmed()).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(canonical));
}

void TFrShell::ChooseCustomerFolder(TkvtDataRecord *AOrder, TkvtLabel *ACaption)
{
    const QString chosen = BrowseForFolder();
    if (chosen.isEmpty())
        return;
    // The chosen folder is shown even when no customer can be found to store it with.
    NavigateTo(chosen);
    SetCaption(ACaption, chosen, false);
    if (!AOrder || !DMM || !DMM->kvtHB_CUSTOMERS)
        return;
    const qint64 customerID = AOrder->GetInt64(QStringLiteral("CUSTOMER_ID"));
    // The path is turned back into its Windows form before storing, the reverse of the mapping
    // FilesPanelReact applies when it reads the field.
    if (TkvtDataRecord *customer =
            DMM->kvtHB_CUSTOMERS->FindByField(QStringLiteral("ID"), TFieldValue(customerID)))
        customer->SetField(QStringLiteral("CUST_FOLDER"),
                           TFieldValue(SettingsFile::UnmapWindowsPath(SettingsFile::PathMap(), chosen)));
}

// ---- Folder creation ----

void TFrShell::RecordAttempt(const QString &APath, int AAttempt)
{
    const QString key = NormalisedFolderPath(APath);
    FFCreatingPaths.insert(key, AAttempt);
    if (!FFPendingViewPath.isEmpty() && FFPendingViewPath == key)
        SetCaption(FPendingViewCaption, QStringLiteral("Создаю папку. Попытка № %1 ...").arg(AAttempt), false);
}

void TFrShell::EndCreation(const QString &APath)
{
    const QString key = NormalisedFolderPath(APath);
    FFCreatingPaths.remove(key);
    // The thread that sent this result may not have marked itself finished yet; it then stays in
    // the list until a later pass.
    ReapThreads();
    if (FFPendingViewPath.isEmpty() || FFPendingViewPath != key)
        return;
    // Copied before CancelPendingView clears the field, and held as a QPointer because
    // processEvents below may destroy the label.
    QPointer<TkvtLabel> caption = FPendingViewCaption;
    CancelPendingView();
    // Goes by the folder on disk and not by the thread's result, so a folder made by someone else
    // in the meantime opens as well.
    if (IsDirectory(APath)) {
        NavigateTo(APath);
        QCoreApplication::processEvents();
        SetCaption(caption, APath, false);
    } else {
        ShowDesktop();
        SetCaption(caption, QStringLiteral("Не удалось создать папку (сетевой диск). Повторите позже ..."), true);
    }
}

void TFrShell::StartFolderThread(const QString &ABase, const QString &APath, TFolderCreateProgress AOnProgress,
                                 TFolderCreateResult AOnDone)
{
    if (!FCallbackContext)
        FCallbackContext = std::make_unique<QObject>();
    ReapThreads();
    auto thread = std::make_unique<TCreateFolderThread>(FCallbackContext.get(), ABase, APath, std::move(AOnProgress),
                                                        std::move(AOnDone));
    thread->Start();
    // Kept by pointer because the running thread holds the object's address, which must not change
    // when the vector grows.
    FThreads.push_back(std::move(thread));
}

// Joins finished threads only, so it does not hold up the main thread for one that is still
// retrying.
void TFrShell::ReapThreads()
{
    std::erase_if(FThreads, [](const std::unique_ptr<TCreateFolderThread> &AThread) {
        if (!AThread->Finished())
            return false;
        AThread->Join();
        return true;
    });
}

int TFrShell::RunningFolderThreads() const
{
    return int(std::count_if(FThreads.begin(), FThreads.end(),
                             [](const std::unique_ptr<TCreateFolderThread> &AThread) { return !AThread->Finished(); }));
}

// Starts one thread for each of the three order folders. AOnDone, if given, runs once after the
// last of them, with the failed paths joined by "; ". AOnProgress hears of ATargetTab alone, so 0
// keeps it silent. Closing the panel first means that AOnDone is not called.
void TFrShell::DoCreateOrderFolders(qint64 AOrderID, int ATargetTab, TFolderBatchResult AOnDone,
                                    TFolderCreateProgress AOnProgress)
{
    struct TFolderBatchCounter {
        int Remaining = 3;
        bool AllOK = true;
        QStringList FailedPaths;
        TFolderBatchResult OnDone;
    };
    // Shared by the three result callbacks, which run one after another on the main thread, so the
    // count needs no lock.
    std::shared_ptr<TFolderBatchCounter> counter;
    if (AOnDone) {
        counter = std::make_shared<TFolderBatchCounter>();
        counter->OnDone = std::move(AOnDone);
    }
    for (int tab = 1; tab <= 3; ++tab) {
        // An unset base path gives an empty path here. Its thread fails after the last attempt and
        // is counted like the others, so the count still reaches zero.
        const QString path = OrderFolderPath(tab, AOrderID);
        RecordAttempt(path, 1);
        TFolderCreateProgress progress = [this, tab, ATargetTab, AOnProgress](int AAttempt, const QString &APath) {
            RecordAttempt(APath, AAttempt);
            if (tab == ATargetTab && AOnProgress)
                AOnProgress(AAttempt, APath);
        };
        TFolderCreateResult done = [this, counter](bool ASuccess, const QString &APath) {
            EndCreation(APath);
            if (!counter)
                return;
            if (!ASuccess) {
                counter->AllOK = false;
                counter->FailedPaths << APath;
            }
            if (--counter->Remaining == 0)
                counter->OnDone(counter->AllOK, counter->FailedPaths.join(QStringLiteral("; ")));
        };
        StartFolderThread(FilesTabBase(tab), path, std::move(progress), std::move(done));
    }
}

// Needs a full path of the form base/number/folder, since the base is derived from it:
// "/shop/000042/Final/" is trimmed and gives "/shop".
void TFrShell::DoCreateOrderFolderPath(const QString &AFullPath, TFolderCreateProgress AOnProgress,
                                       TFolderCreateResult AOnDone)
{
    QString path = AFullPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    RecordAttempt(path, 1);
    StartFolderThread(
        OrderFolderBase(path), path,
        [this, AOnProgress](int AAttempt, const QString &APath) {
            RecordAttempt(APath, AAttempt);
            if (AOnProgress)
                AOnProgress(AAttempt, APath);
        },
        [this, AOnDone](bool ASuccess, const QString &APath) {
            EndCreation(APath);
            if (AOnDone)
                AOnDone(ASuccess, APath);
        });
}

// ---- Shell commands ----

QStringList TFrShell::SelectedPaths() const
{
    QStringList paths;
    const QAbstractItemView *view = JamShellList();
    if (!view || !view->selectionModel())
        return paths;
    for (const QModelIndex &index : view->selectionModel()->selectedIndexes()) {
        // The details list selects whole rows with one index per column; without this test a file
        // would be returned several times.
        if (index.column() != 0)
            continue;
        const QModelIndex source = view == FIconList ? FThumbModel->mapToSource(index) : index;
        paths << FFileModel->filePath(source);
    }
    return paths;
}

void TFrShell::StartInvokeCommand(TInvCommand ACommand)
{
    if (!FViews)
        return;
    switch (ACommand) {
    case TInvCommand::incCut: CopyToClipboard(true); break;
    case TInvCommand::incCopy: CopyToClipboard(false); break;
    case TInvCommand::incPaste: PasteFromClipboard(); break;
    case TInvCommand::incDelete: DeleteSelected(); break;
    case TInvCommand::incRename: RenameSelected(); break;
    }
}

void TFrShell::CopyToClipboard(bool ACut)
{
    const QStringList paths = SelectedPaths();
    if (paths.isEmpty())
        return;
    auto *data = new QMimeData;
    QList<QUrl> urls;
    // The data reads "cut" or "copy", then one encoded address per line. The plain address list
    // set beside it serves programs that do not know this format, but cannot tell a cut from a
    // copy.
    QByteArray copied = ACut ? "cut" : "copy";
    for (const QString &path : paths) {
        urls << QUrl::fromLocalFile(path);
        copied += '\n' + QUrl::fromLocalFile(path).toEncoded();
    }
    data->setUrls(urls);
    data->setData(QString::fromLatin1(kCopiedFilesMime), copied);
    // The clipboard takes ownership of data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void TFrShell::PasteFromClipboard()
{
    if (FShownPath.isEmpty() || !IsDirectory(FShownPath))
        return;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    QList<QUrl> urls = data->urls();
    const QList<QByteArray> lines = data->data(QString::fromLatin1(kCopiedFilesMime)).split('\n');
    // Without the mark, as with files copied by a program that sets only addresses, the paste is a
    // copy and the sources stay.
    const bool cut = !lines.isEmpty() && lines.front().trimmed() == "cut";
    // The first line is the mark, so the addresses start at index 1.
    if (urls.isEmpty())
        for (qsizetype i = 1; i < lines.size(); ++i)
            urls << QUrl::fromEncoded(lines[i].trimmed());
    QStringList failed;
    bool any = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString source = url.toLocalFile();
        if (!QFileInfo::exists(source))
            continue;
        any = true;
        const QString target = FreeTargetName(FShownPath, QFileInfo(source).fileName());
        // A cut tries a rename first. If that fails, for instance for a folder going to another
        // file system, it copies and removes the source only once the whole copy has succeeded.
        const bool ok = cut ? QFile::rename(source, target) || (CopyPath(source, target) && QFileInfo::exists(target)
                                                                && (QFileInfo(source).isDir() ? QDir(source).removeRecursively()
                                                                                              : QFile::remove(source)))
                            : CopyPath(source, target);
        if (!ok)
            failed << source;
    }
    // With no existing local file among the addresses, the clipboard is left as it was.
    if (!any)
        return;
    // What was pasted cannot be pasted a second time.
    QGuiApplication::clipboard()->clear();
    if (!failed.isEmpty() && gShell.Dialogs)
        gShell.Dialogs->ShowWarningMessage(QStringLiteral("Внимание!"),
                                           QStringLiteral("Не удалось вставить:\r\n%1").arg(failed.join(QStringLiteral("\r\n"))));
}

void TFrShell::DeleteSelected()
{
    const QStringList paths = SelectedPaths();
    // Without dialogs there is no way to ask, so nothing is deleted.
    if (paths.isEmpty() || !gShell.Dialogs)
        return;
    const QString what = paths.size() == 1 ? QStringLiteral("\"%1\"").arg(QFileInfo(paths.front()).fileName())
                                           : QStringLiteral("выбранные объекты (%1)").arg(paths.size());
    if (gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"),
                                           QStringLiteral("Переместить в корзину %1 ?").arg(what))
        != 1)
        return;
    QStringList failed;
    // One failure does not stop the rest; the files that could not be moved are listed together at
    // the end.
    for (const QString &path : paths)
        if (!QFile::moveToTrash(path))
            failed << path;
    if (!failed.isEmpty())
        gShell.Dialogs->ShowWarningMessage(
            QStringLiteral("Внимание!"),
            QStringLiteral("Корзина недоступна, не удалено:\r\n%1").arg(failed.join(QStringLiteral("\r\n"))));
}

void TFrShell::RenameSelected()
{
    QAbstractItemView *view = JamShellList();
    if (!view || !view->selectionModel())
        return;
    const QModelIndex current = view->selectionModel()->currentIndex();
    // The editor opens on column 0, which holds the name, even if the current cell of the details
    // list is in another column. It acts on the current item, not on the whole selection.
    if (current.isValid())
        view->edit(current.siblingAtColumn(0));
}
