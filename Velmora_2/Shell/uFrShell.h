#pragma once

#include "Velmora_2/Model/uaShellServices.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <vector>

class QAbstractItemView;
class QFileSystemModel;
class QLabel;
class QListView;
class QStackedWidget;
class QTreeView;
class TShellListModel;
class TkvtLabel;

// The order number as folder name: six digits, zero-padded; a longer number stays whole.
QString OrderFolderNumber(qint64 AOrderID);
// The folder of files tab 1-3 of the order: base + delimiter + number + delimiter + name. Empty
// for another tab or without a base.
QString OrderFolderPath(int AFilesTab, qint64 AOrderID);
// Trimmed, without a trailing delimiter, lower case.
QString NormalisedFolderPath(const QString &APath);
// The base a folder of the order layout is made in: the path without its last two levels.
QString OrderFolderBase(const QString &AFullPath);

// One folder made with retries in a thread of its own. Reports go to the main thread through the
// context object: once that is gone nothing is reported. Cancel wakes a waiting retry and stops it.
class TCreateFolderThread {
public:
    static constexpr int kAttempts = 6;

    TCreateFolderThread(QObject *AContext, QString ABasePath, QString APath, TFolderCreateProgress AOnProgress,
                        TFolderCreateResult AOnDone);
    ~TCreateFolderThread();
    TCreateFolderThread(const TCreateFolderThread &) = delete;
    TCreateFolderThread &operator=(const TCreateFolderThread &) = delete;

    void Start();
    void Cancel();
    // Cancels and waits for the thread.
    void Join();
    bool Finished() const;
    bool FSuccess() const { return FFSuccess; }
    // The pause between failed attempts; tests shorten it.
    static void SetRetryDelayMs(int AMs);
    static int RetryDelayMs();

private:
    void Execute();

    QPointer<QObject> FContext;
    QString FBasePath;
    QString FPath;
    TFolderCreateProgress FOnProgress;
    TFolderCreateResult FOnDone;
    bool FFSuccess = false;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FTerminated = false;
    bool FFinished = false;
    std::thread FThread;
};

// The order-files panel: the folders of an order's files tabs, made on demand in the background,
// shown in a file view with thumbnails and the shell's clipboard commands.
class TFrShell final : public QWidget, public IFrShell {
    Q_OBJECT

public:
    static constexpr int kThumbSize = 220;

    TFrShell();
    ~TFrShell() override;

    void FrInit();
    void FrClose();

    // ---- IFrShell ----
    bool HasSelected() const override;
    void FilesPanelReact(TkvtDataRecord *AOrder, THtElements AElement, TkvtLabel *ACaption) override;
    void DoCreateOrderFolders(qint64 AOrderID, int ATargetTab, TFolderBatchResult AOnDone,
                              TFolderCreateProgress AOnProgress) override;
    QString GetCurOrderDir() const override;
    void NavigateTo(const QString &APath) override;
    void ClearItems() override;
    void CancelPendingView() override;
    void StartInvokeCommand(TInvCommand ACommand) override;
    void PlaceOn(QWidget *ACard) override;
    QWidget *PlacedOn() const override { return FPlacedOn; }
    void ReleaseFrom(QWidget *AContainer) override;
    void SetCurrentOrderSource(int ASection, TCurrentOrderSource ASource) override;

    void DoCreateOrderFolderPath(const QString &AFullPath, TFolderCreateProgress AOnProgress,
                                 TFolderCreateResult AOnDone);
    void NavigateUp();
    // The folder shown; empty without a file view or on the desktop.
    QString GetShellListPath() const;
    // The folder dialog; empty when cancelled.
    QString BrowseForFolder();
    // Chooses the folder BrowseForFolder answers (tests); empty restores the dialog.
    std::function<QString()> OnBrowseForFolder;

    // ---- State the tests look at ----
    QWidget *paSHELL() const { return FpaSHELL; }
    QAbstractItemView *JamShellList() const;
    bool IconView() const { return FIconView; }
    // Attempt number by normalised path of the folders being made now.
    const QHash<QString, int> &FCreatingPaths() const { return FFCreatingPaths; }
    const QString &FPendingViewPath() const { return FFPendingViewPath; }
    // Folder threads not finished yet.
    int RunningFolderThreads() const;
    // The thumbnail model of the icon view.
    TShellListModel *ThumbModel() const { return FThumbModel; }
    QFileSystemModel *FileModel() const { return FFileModel; }

private:
    // The caption in black or red.
    static void SetCaption(TkvtLabel *ACaption, const QString &AText, bool AError);
    void ShowFolder(const QString &APath);
    void ShowDesktop();
    void RecordAttempt(const QString &APath, int AAttempt);
    void EndCreation(const QString &APath);
    void StartFolderThread(const QString &ABase, const QString &APath, TFolderCreateProgress AOnProgress,
                           TFolderCreateResult AOnDone);
    void ReapThreads();
    void OpenInExplorer(const QString &APath);
    void ChooseCustomerFolder(TkvtDataRecord *AOrder, TkvtLabel *ACaption);
    void CopyToClipboard(bool ACut);
    void PasteFromClipboard();
    void DeleteSelected();
    void RenameSelected();
    QStringList SelectedPaths() const;

    QWidget *FpaSHELL = nullptr;
    QStackedWidget *FViews = nullptr;
    QListView *FIconList = nullptr;
    QTreeView *FDetailsList = nullptr;
    QLabel *FEmptyText = nullptr;
    QFileSystemModel *FFileModel = nullptr;
    TShellListModel *FThumbModel = nullptr;
    bool FIconView = true;
    bool FInitDone = false;
    QString FShownPath;
    QHash<QString, int> FFCreatingPaths;
    QString FFPendingViewPath;
    QPointer<TkvtLabel> FPendingViewCaption;
    QPointer<QWidget> FPlacedOn;
    // Reports of folder threads are delivered through this object; it goes at FrClose.
    std::unique_ptr<QObject> FCallbackContext;
    std::vector<std::unique_ptr<TCreateFolderThread>> FThreads;
    QHash<int, TCurrentOrderSource> FOrderSources;
};
