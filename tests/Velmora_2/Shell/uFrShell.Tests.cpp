// The order-files panel: folder names, folders made in the background with retries and the
// captions that follow them, the customer folder, the clipboard commands and the shutdown.

#include "Velmora_2/Shell/uFrShell.h"
#include "Velmora_2/Shell/uFrShell.Thumbs.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include "support/WidgetTest.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Runs the main thread's queued calls and the Qt events until ADone holds, and returns false once
// the limit has passed. ADone is tested before the clock, so a condition already met succeeds
// without any pumping. A predicate that stays false turns the call into a fixed wait, as in the 50
// ms pauses below.
bool PumpUntil(const std::function<bool()> &ADone, int ATimeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!ADone()) {
        if (timer.elapsed() > ATimeoutMs)
            return false;
        // Both queues are served: results of background threads may come through the pending
        // calls, while views and models need Qt events.
        Threading::ProcessPendingCalls();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the panel on a temporary directory with short retry delays. The base folders are not made
// by SetUp: a test without MakeBases() sees the bases as an unreachable drive.
class FrShellTest : public TestSupport::TWidgetTest {
protected:
    void SetUp() override
    {
        TestSupport::TWidgetTest::SetUp();
        ASSERT_TRUE(FDir.isValid());
        // gPrimary is shared by the whole process, so it is copied here and put back in TearDown.
        FSaved = gPrimary;
        // A static setting, shortened so that a full run of failing attempts ends quickly.
        // TearDown sets 1000 ms again for the tests that follow.
        TCreateFolderThread::SetRetryDelayMs(15);
        gPrimary.SourcePath = Path("src");
        // This base ends in a delimiter and the other two do not, so both ways of joining a path
        // are exercised.
        gPrimary.FinalPath = Path("fin/");
        gPrimary.ImpositPath = Path("imp");
        gPrimary.P = 2;
        gPrimary.SChTab = 1;
        FPanel.FrInit();
        // Reads the fixture's fields at each call, so a test changes the current order or tab by
        // assigning FOrderID or FTab. An id of zero or less means there is no current order.
        FPanel.SetCurrentOrderSource(2, [this](qint64 &AID, int &ATab) {
            AID = FOrderID;
            ATab = FTab;
            return FOrderID > 0;
        });
        FCaption = new TkvtLabel(nullptr);
    }
    void TearDown() override
    {
        // Closing the panel stops its folder threads. This comes before the label is deleted,
        // because the panel writes its progress into that label.
        FPanel.FrClose();
        delete FCaption;
        TCreateFolderThread::SetRetryDelayMs(1000);
        // The clipboard outlives the fixture, and files copied by one test must not be there for
        // the next one to paste.
        QGuiApplication::clipboard()->clear();
        gPrimary = FSaved;
        TestSupport::TWidgetTest::TearDown();
    }
    // Only builds the name inside the temporary directory; nothing is created on disk.
    QString Path(const QString &AName) const { return FDir.filePath(AName); }
    bool Red() const { return FCaption->Font().Color() == Widgets::clRed; }
    bool Black() const { return FCaption->Font().Color() == Widgets::clBlack; }
    // Creating an order folder fails as long as its base is missing, so calling this late plays
    // the drive coming back.
    void MakeBases()
    {
        for (const char *base : {"src", "fin", "imp"})
            ASSERT_TRUE(QDir().mkpath(Path(QLatin1String(base))));
    }
    // Selects every item of the folder shown, once the view has them.
    void SelectAll()
    {
        QAbstractItemView *view = FPanel.JamShellList();
        // The rows arrive through the event loop after navigation. Selecting straight away could
        // select nothing.
        ASSERT_TRUE(PumpUntil([&] { return view->model()->rowCount(view->rootIndex()) > 0; }));
        view->selectAll();
    }

    QTemporaryDir FDir;
    TgPrimary FSaved;
    TFrShell FPanel;
    TkvtLabel *FCaption = nullptr;
    qint64 FOrderID = 123;
    int FTab = 1;
};

// Six is a minimum width, not a limit: 123 gains three zeros, while 1234567 keeps its seven
// digits. Cutting it would let two orders share a folder.
TEST(OrderFolders, NumberIsSixDigitsAndALongerIdStaysWhole)
{
    const std::pair<qint64, const char *> cases[] = {
        {123, "000123"}, {1, "000001"}, {999999, "999999"}, {1234567, "1234567"}, {0, "000000"}};
    for (const auto &[id, text] : cases)
        EXPECT_EQ(OrderFolderNumber(id), QLatin1String(text)) << id;
}

// Tabs 1, 2 and 3 lead to Sources, Final and Imposition under their own bases; another tab number
// gives an empty path.
TEST(OrderFolders, PathsOfTheThreeTabsAddTheDelimiterOnlyWhereMissing)
{
    const TgPrimary saved = gPrimary;
    gPrimary.SourcePath = QStringLiteral("/mnt/share/src");
    gPrimary.FinalPath = QStringLiteral("/mnt/share/final/");
    // The blanks around this base must be trimmed, or they would end up inside the folder path.
    gPrimary.ImpositPath = QStringLiteral(" /mnt/share/imp ");
    EXPECT_EQ(OrderFolderPath(1, 123), QStringLiteral("/mnt/share/src/000123/Sources"));
    EXPECT_EQ(OrderFolderPath(2, 1234567), QStringLiteral("/mnt/share/final/1234567/Final"));
    EXPECT_EQ(OrderFolderPath(3, 42), QStringLiteral("/mnt/share/imp/000042/Imposition"));
    EXPECT_EQ(OrderFolderPath(4, 42), QString());
    // Without a base the result is empty, rather than a path starting at the root of the file
    // system.
    gPrimary.SourcePath.clear();
    EXPECT_EQ(OrderFolderPath(1, 42), QString()) << "no base, no folder";
    // The checks above are EXPECTs, which do not leave the function, so the saved settings are
    // restored even after a failure.
    gPrimary = saved;

    // The normalised form is for comparing paths: it trims blanks, drops the last delimiter and
    // lowers the case. It is no path to open on a file system that tells cases apart.
    EXPECT_EQ(NormalisedFolderPath(QStringLiteral("  /Mnt/Src/000123/Sources/ ")), QStringLiteral("/mnt/src/000123/sources"));
    // The base is what remains after removing two levels, the tab's folder and the order number,
    // with or without a trailing delimiter.
    EXPECT_EQ(OrderFolderBase(QStringLiteral("/mnt/src/000123/Sources")), QStringLiteral("/mnt/src"));
    EXPECT_EQ(OrderFolderBase(QStringLiteral("/mnt/src/000123/Sources/")), QStringLiteral("/mnt/src"));
}

TEST_F(FrShellTest, CurrentOrderDir_IsTheTabsFolderWithATrailingDelimiter)
{
    EXPECT_EQ(FPanel.GetCurOrderDir(), Path("src") + QStringLiteral("/000123/Sources/"));
    FTab = 3;
    EXPECT_EQ(FPanel.GetCurOrderDir(), Path("imp") + QStringLiteral("/000123/Imposition/"));
    // The order source now returns false, and the directory must be empty instead of being built
    // from the id -1.
    FOrderID = -1;
    EXPECT_EQ(FPanel.GetCurOrderDir(), QString()) << "no current order";
    FOrderID = 5;
    // Sources are registered per section, and SetUp registered one for section 2 only. The order
    // id is valid again here, so the empty result comes from the section alone.
    gPrimary.P = 3;
    EXPECT_EQ(FPanel.GetCurOrderDir(), QString()) << "the tasks section gave no source";
}

TEST_F(FrShellTest, AllThreeFoldersAreMadeAndTheCallerLearnsOnce)
{
    MakeBases();
    int calls = 0;
    bool allOK = false;
    // Tab 1 is merely the target tab; the folders of all three tabs are made by the one call.
    FPanel.DoCreateOrderFolders(123, 1, [&](bool AAllOK, const QString &) { ++calls, allOK = AAllOK; }, {});
    // Read before any pumping: the paths are registered by the call itself and leave the list as
    // the results come in.
    EXPECT_EQ(FPanel.FCreatingPaths().size(), 3);
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    EXPECT_TRUE(allOK);
    EXPECT_TRUE(QFileInfo(Path("src/000123/Sources")).isDir());
    EXPECT_TRUE(QFileInfo(Path("fin/000123/Final")).isDir());
    EXPECT_TRUE(QFileInfo(Path("imp/000123/Imposition")).isDir());
    EXPECT_TRUE(FPanel.FCreatingPaths().isEmpty());
    // Gives a second report time to arrive, since the wait above ended at the first one.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(calls, 1);
}

// With no bases, each folder uses up its six attempts. The caller gets one final report naming all
// the failed paths, and progress for the target tab's folder alone.
TEST_F(FrShellTest, UnreachableDrive_SixAttemptsEveryFailedPathAndTheRedCaption)
{
    // No base folders: every attempt fails.
    std::vector<int> attempts;
    bool done = false, allOK = true;
    QString failed;
    FPanel.DoCreateOrderFolders(
        123, 2,
        [&](bool AAllOK, const QString &AFailed) {
            done = true;
            allOK = AAllOK;
            failed = AFailed;
        },
        [&](int AAttempt, const QString &APath) {
            // Tab 2 is the target, so the attempts on the Sources and Imposition folders must not
            // reach this callback.
            EXPECT_EQ(APath, Path("fin/000123/Final")) << "only the target tab's progress is passed on";
            attempts.push_back(AAttempt);
        });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_FALSE(allOK);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // The paths come joined by "; ". Three threads finish in no fixed order, so the test checks
    // membership and not position.
    const QStringList paths = failed.split(QStringLiteral("; "));
    EXPECT_EQ(paths.size(), 3);
    for (const QString &path : {Path("src/000123/Sources"), Path("fin/000123/Final"), Path("imp/000123/Imposition")})
        EXPECT_TRUE(paths.contains(path)) << path.toStdString();
    EXPECT_TRUE(FPanel.FCreatingPaths().isEmpty());

    // The re-create command says so in red once its folder gave up.
    FPanel.FilesPanelReact(nullptr, THtElements::hteFolderCreate, FCaption);
    // The command starts a new round of attempts, so the caption turns to failure only after they
    // have run out.
    ASSERT_TRUE(PumpUntil([&] { return FCaption->Caption().startsWith(QStringLiteral("Не удалось")); }));
    EXPECT_EQ(FCaption->Caption(), QStringLiteral("Не удалось создать папки заказа. Повторите позже ..."));
    EXPECT_TRUE(Red());
}

TEST_F(FrShellTest, FolderBeingMade_ShowsTheAttemptThenTheFolderWithoutAskingAgain)
{
    // Time enough for the drive to come back before the sixth attempt.
    TCreateFolderThread::SetRetryDelayMs(300);
    FPanel.DoCreateOrderFolders(123, 0, {}, {});
    FPanel.FilesPanelReact(nullptr, THtElements::hteFilesSources, FCaption);
    // The panel remembers which folder it is waiting to show, in normalised form, so a finished
    // path can be matched to it whatever its case or trailing delimiter.
    EXPECT_EQ(FPanel.FPendingViewPath(), NormalisedFolderPath(Path("src/000123/Sources")));
    // Only the beginning is compared, because the attempt number may already have moved on.
    EXPECT_TRUE(FCaption->Caption().startsWith(QStringLiteral("Создаю папку. Попытка № "))) << FCaption->Caption().toStdString();
    EXPECT_TRUE(Black());
    // A later attempt shows its number (a loaded machine may run two between pumps).
    ASSERT_TRUE(PumpUntil([&] {
        return FCaption->Caption().startsWith(QStringLiteral("Создаю папку. Попытка № "))
               && FCaption->Caption() != QStringLiteral("Создаю папку. Попытка № 1 ...");
    }));
    // The drive comes back.
    MakeBases();
    const QString folder = Path("src/000123/Sources");
    // The click is not repeated: the panel itself replaces the caption and shows the folder when
    // it is ready. The caption here has no trailing delimiter, unlike that of a folder which
    // existed at the time of the click.
    ASSERT_TRUE(PumpUntil([&] { return FCaption->Caption() == folder; }));
    EXPECT_TRUE(Black());
    EXPECT_TRUE(FPanel.FPendingViewPath().isEmpty());
    EXPECT_EQ(FPanel.GetShellListPath(), folder);
}

// The bases never appear, so the awaited folder fails. The pending path must then be cleared, and
// the text differs from the one the re-create command shows on failure.
TEST_F(FrShellTest, PendingFolderThatGivesUp_RedNetworkDriveCaption)
{
    FPanel.DoCreateOrderFolders(123, 0, {}, {});
    FPanel.FilesPanelReact(nullptr, THtElements::hteFilesSources, FCaption);
    ASSERT_TRUE(PumpUntil([&] { return FPanel.FPendingViewPath().isEmpty(); }));
    EXPECT_EQ(FCaption->Caption(), QStringLiteral("Не удалось создать папку (сетевой диск). Повторите позже ..."));
    EXPECT_TRUE(Red());
}

TEST_F(FrShellTest, FolderStates_ExistingMissingAndNoCustomerFolder)
{
    MakeBases();
    // Only the Sources folder of the order exists. The Final base is there but its order folder is
    // not, which gives the "missing" state below.
    ASSERT_TRUE(QDir().mkpath(Path("src/000123/Sources")));
    // No record is passed for the order's own tabs: id and tab come from the order source set in
    // SetUp. The customer folder further down is read from the record.
    FPanel.FilesPanelReact(nullptr, THtElements::hteFilesSources, FCaption);
    EXPECT_EQ(FCaption->Caption(), Path("src/000123/Sources/"));
    EXPECT_TRUE(Black());
    EXPECT_EQ(FPanel.GetShellListPath(), Path("src/000123/Sources"));

    FTab = 2;
    FPanel.FilesPanelReact(nullptr, THtElements::hteFilesFinal, FCaption);
    EXPECT_EQ(FCaption->Caption(), QStringLiteral("Папка \"%1\" не создана!").arg(Path("fin/000123/Final/")));
    EXPECT_TRUE(Red());

    TkvtDataList orders;
    // An empty customer folder is a normal state and is told in black. A folder that is set but
    // missing on disk, as below, is told in red.
    TkvtDataRecord *order = orders.Add({"ID", "CUSTOMER_ID", "CUSTOMER_FOLDER"}, {qint64(123), qint64(0), QString()});
    FPanel.FilesPanelReact(order, THtElements::hteCustFolder, FCaption);
    EXPECT_EQ(FCaption->Caption(), QStringLiteral("Папка заказчика не задана!"));
    EXPECT_TRUE(Black());
    EXPECT_EQ(FPanel.GetShellListPath(), QString()) << "the desktop is shown";

    order->SetField(QStringLiteral("CUSTOMER_FOLDER"), TFieldValue(Path("nowhere")));
    FPanel.FilesPanelReact(order, THtElements::hteCustFolder, FCaption);
    EXPECT_EQ(FCaption->Caption(), QStringLiteral("Папка \"%1\" не создана!").arg(Path("nowhere")));
    EXPECT_TRUE(Red());
}

TEST_F(FrShellTest, CustomerFolderChosen_IsShownAndStoredAtTheCustomer)
{
    TDMM dmm;
    // DMM points at a model on the stack, so the old pointer is put back before the function ends.
    TDMM *savedDMM = std::exchange(DMM, &dmm);
    dmm.kvtHB_CUSTOMERS->Add({"ID", "CUST_FOLDER"}, {qint64(9), QString()});
    TkvtDataList orders;
    // This row carries the customer's id but no CUSTOMER_FOLDER column, so the folder has to be
    // found in the customers' table by id 9.
    TkvtDataRecord *order = orders.Add({"ID", "CUSTOMER_ID"}, {qint64(123), qint64(9)});
    const QString chosen = Path("customer");
    ASSERT_TRUE(QDir().mkpath(chosen));
    // Takes the place of the folder dialog, which would wait for a user.
    FPanel.OnBrowseForFolder = [&] { return chosen; };
    // On tab 4 the same create command chooses a folder for the customer instead of making the
    // order's folders.
    gPrimary.SChTab = 4;
    FPanel.FilesPanelReact(order, THtElements::hteFolderCreate, FCaption);
    EXPECT_EQ(FCaption->Caption(), chosen);
    EXPECT_EQ(FPanel.GetShellListPath(), chosen);
    // The choice must reach the customer's row and not just the caption, as other orders of
    // customer 9 read it from there.
    EXPECT_EQ(dmm.kvtHB_CUSTOMERS->FindByField(QStringLiteral("ID"), TFieldValue(qint64(9)))->GetStr(QStringLiteral("CUST_FOLDER")),
              chosen);
    // The tasks section's row has no looked-up column: the customer's folder is found.
    FPanel.FilesPanelReact(order, THtElements::hteCustFolder, FCaption);
    EXPECT_EQ(FCaption->Caption(), chosen);
    DMM = savedDMM;
}

TEST_F(FrShellTest, PasteEmptiesTheClipboard_ASecondPasteDoesNothing)
{
    ASSERT_TRUE(QDir().mkpath(Path("from")));
    ASSERT_TRUE(QDir().mkpath(Path("to")));
    QFile file(Path("from/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("layout");
    file.close();

    FPanel.NavigateTo(Path("from"));
    SelectAll();
    ASSERT_TRUE(FPanel.HasSelected());
    FPanel.StartInvokeCommand(TInvCommand::incCopy);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(Path("from/a.txt"))});
    // File managers read this format to tell a copy from a cut: the first line holds the verb and
    // the file URLs follow.
    EXPECT_TRUE(data->data(QStringLiteral("x-special/gnome-copied-files")).startsWith("copy\n"));

    FPanel.NavigateTo(Path("to"));
    FPanel.StartInvokeCommand(TInvCommand::incPaste);
    EXPECT_TRUE(QFileInfo(Path("to/a.txt")).isFile());
    EXPECT_TRUE(QFileInfo(Path("from/a.txt")).isFile()) << "a copy leaves the source";
    const QMimeData *after = QGuiApplication::clipboard()->mimeData();
    // The paste has emptied the clipboard, so the next paste finds no files.
    EXPECT_TRUE(!after || after->urls().isEmpty());
    FPanel.StartInvokeCommand(TInvCommand::incPaste);
    // This is the name a second copy would get; the count below also catches a copy under any
    // other name.
    EXPECT_FALSE(QFileInfo::exists(Path("to/a (2).txt")));
    EXPECT_EQ(QDir(Path("to")).entryList(QDir::Files).size(), 1);
}

// The same path as the copy test, but the cut makes the paste remove the source.
TEST_F(FrShellTest, CutThenPaste_MovesTheFile)
{
    ASSERT_TRUE(QDir().mkpath(Path("from")));
    ASSERT_TRUE(QDir().mkpath(Path("to")));
    QFile file(Path("from/b.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FPanel.NavigateTo(Path("from"));
    SelectAll();
    FPanel.StartInvokeCommand(TInvCommand::incCut);
    FPanel.NavigateTo(Path("to"));
    FPanel.StartInvokeCommand(TInvCommand::incPaste);
    EXPECT_TRUE(QFileInfo(Path("to/b.pdf")).isFile());
    EXPECT_FALSE(QFileInfo::exists(Path("from/b.pdf")));
}

TEST_F(FrShellTest, CloseWhileFoldersAreMade_StopsTheThreadsAndReportsNothing)
{
    // With the bases missing the first attempt fails, and each thread then waits a whole minute.
    // Closing in under five seconds is possible only if that wait is interrupted.
    TCreateFolderThread::SetRetryDelayMs(60000);
    bool reported = false;
    FPanel.DoCreateOrderFolders(123, 1, [&](bool, const QString &) { reported = true; },
                                [&](int, const QString &) { reported = true; });
    EXPECT_EQ(FPanel.RunningFolderThreads(), 3);
    QElapsedTimer timer;
    timer.start();
    FPanel.FrClose();
    EXPECT_LT(timer.elapsed(), 5000) << "a waiting retry is woken";
    EXPECT_EQ(FPanel.RunningFolderThreads(), 0);
    // Calls queued just before the closing would be delivered now; they must not reach callbacks
    // whose owner may be gone.
    PumpUntil([] { return false; }, 50);
    EXPECT_FALSE(reported);
    // The view is gone after FrClose. TearDown calls FrClose once more, so a repeated close has to
    // be harmless.
    EXPECT_EQ(FPanel.JamShellList(), nullptr);
}

// The panel starts with thumbnails, and the same command switches there and back.
TEST_F(FrShellTest, ViewToggle_SwitchesBetweenThumbnailsAndDetails)
{
    ASSERT_TRUE(FPanel.IconView());
    FPanel.FilesPanelReact(nullptr, THtElements::hteView, FCaption);
    EXPECT_FALSE(FPanel.IconView());
    EXPECT_EQ(FPanel.JamShellList()->objectName(), QStringLiteral("JamShellList"));
    FPanel.FilesPanelReact(nullptr, THtElements::hteView, FCaption);
    EXPECT_TRUE(FPanel.IconView());
}

TEST_F(FrShellTest, Thumbnails_AreMadeOffTheMainThreadAndFitTheSquare)
{
    ASSERT_TRUE(QDir().mkpath(Path("pics")));
    QImage wide(1000, 400, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(Path("pics/wide.png")));
    const QImage thumb = TShellListModel::MakeThumbnail(Path("pics/wide.png"), TFrShell::kThumbSize);
    // The longer side sets the scale: 1000 px shrink to 220, a factor of 0.22, and 400 px become
    // 88. The image keeps its proportions and is not cropped.
    EXPECT_EQ(thumb.size(), QSize(220, 88));
    // A file that cannot be read gives a null image, not an exception.
    EXPECT_TRUE(TShellListModel::MakeThumbnail(Path("pics/none.png"), 220).isNull());

    FPanel.NavigateTo(Path("pics"));
    QAbstractItemView *view = FPanel.JamShellList();
    ASSERT_TRUE(PumpUntil([&] { return view->model()->rowCount(view->rootIndex()) == 1; }));
    const QModelIndex index = view->model()->index(0, 0, view->rootIndex());
    // The returned value is ignored: asking for the decoration is what orders the thumbnail, which
    // reaches the cache later, while the main thread pumps.
    view->model()->data(index, Qt::DecorationRole);
    ASSERT_TRUE(PumpUntil([&] { return FPanel.ThumbModel()->CachedThumbnails() == 1; }));
    EXPECT_EQ(FPanel.ThumbModel()->PendingThumbnails(), 0);
}

} // namespace
