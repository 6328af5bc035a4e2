// The order tab's files card: the files menu drives the order-files panel, the panel sits on the
// tab's card and leaves it when the tab goes, and a saved new order gets its folders.

#include "OrdersTestSupport.h"

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Shell/uFrShell.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace OrdersTest;

// Both confirm methods return 1 at once, so no modal window can stop a test. Only the text given
// to ShowConfirmMessage is kept in Questions, where a test can check how often the user was asked
// and in what words.
class TYesDialogs final : public IMessageDialogs {
public:
    void ShowInfoMessage(const QString &, const QString &) override {}
    void ShowWarningMessage(const QString &, const QString &) override {}
    int ShowConfirmMessage(const QString &, const QString &AText) override
    {
        Questions << AText;
        return 1;
    }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 1; }
    QStringList Questions;
};

// Keeps the main thread working until ADone holds. The condition is tested before the clock, so
// one that already holds returns true with nothing pumped, and one still unmet after ATimeoutMs
// returns false instead of hanging the run.
bool PumpUntil(const std::function<bool()> &ADone, int ATimeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!ADone()) {
        if (timer.elapsed() > ATimeoutMs)
            return false;
        // Two sources have to be served: calls queued for the main thread, and Qt's own events.
        // With only one of them pumped, a condition that depends on the other would run into the
        // timeout.
        Threading::ProcessPendingCalls();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the order tab and the files panel together on one order, 123, with the three base folders
// pointing into a temporary directory. A click goes to the tab, and the panel asks back through
// the source callback which order and files tab are current.
class OrderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // gPrimary is global, so it starts from defaults here and is put back in TearDown;
        // otherwise one test's paths and tab numbers would reach the next.
        gPrimary = TgPrimary();
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        // These are only path names. SetUp creates none of the three directories, so a test that
        // expects folders to be made must first create the bases itself.
        gPrimary.SourcePath = FDir.filePath(QStringLiteral("src"));
        gPrimary.FinalPath = FDir.filePath(QStringLiteral("fin"));
        gPrimary.ImpositPath = FDir.filePath(QStringLiteral("imp"));
        TCreateFolderThread::SetRetryDelayMs(10);
        FPanel = std::make_unique<TFrShell>();
        FPanel->FrInit();
        // As the shell sets it: the current row of the tab's order grid and the tab's files tab.
        FPanel->SetCurrentOrderSource(2, [this](qint64 &AID, int &ATab) {
            const TkvtDataRecord *row = FFrame ? FFrame->vtaWO_ORDERS()->CurrentRecord() : nullptr;
            if (!row)
                return false;
            AID = row->GetInt64(QStringLiteral("ID"));
            ATab = FFrame->CurFilesTabID();
            return true;
        });
        gShell.FilesPanel = FPanel.get();
        gShell.Dialogs = &FDialogs;
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
        AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 123}, {"CUSTOMER_ID", 0}, {"DELETED", false}});
        FFrame->SetCurOrderID(123);
        // The row must be in the list before the reload, and the reload must come before the
        // selection; the callback above takes its ID from the adapter's current record.
        FFrame->vtaWO_ORDERS()->ReloadFromList();
        FFrame->vtaWO_ORDERS()->SelectByID(123);
        gPrimary.P = 2;
    }
    void TearDown() override
    {
        // The globals let go of the tab before it is destroyed, and the tab goes before the panel.
        // gShell.FilesPanel is cleared ahead of FPanel.reset() so that it never points to a
        // deleted panel.
        gOrders = TOrdersServices();
        FFrame.reset();
        gShell.FilesPanel = nullptr;
        gShell.Dialogs = nullptr;
        FPanel.reset();
        // The delay is a static setting that outlives the fixture, hence the explicit change back
        // from 10.
        TCreateFolderThread::SetRetryDelayMs(1000);
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }
    // Sends the command straight to the tab, with no mouse event, after checking that the menu
    // really holds an element with this id. A failed assertion here leaves only Click, not the
    // test that called it.
    void Click(const char *AId)
    {
        const Html::THtmlElement element = FFrame->paFILES_MENU()->ElementById(QLatin1String(AId));
        ASSERT_TRUE(element) << AId;
        FFrame->FilesMenuCommand(THtElements(HtElementFromId(element.Id())));
    }
    QString Caption() const { return FFrame->lblFOLDER_PATH()->Caption(); }

    QTemporaryDir FDir;
    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TFrShell> FPanel;
    std::unique_ptr<TFrORDER> FFrame;
    ModelTest::TTestOrders FOrders;
    TYesDialogs FDialogs;
};

TEST_F(OrderFiles, CustomerTabWithoutAFolderSaysSo)
{
    Click("hteCustFolder");
    EXPECT_EQ(FFrame->CurFilesTabID(), 4);
    EXPECT_EQ(gPrimary.SChTab, 4);
    EXPECT_EQ(Caption(), QStringLiteral("Папка заказчика не задана!"));
    EXPECT_EQ(FFrame->paFILES_MENU()->ElementById(QStringLiteral("hteFolderCreate")).Attribute(QStringLiteral("title")),
              QStringLiteral(" Задать папку заказчика"));
}

TEST_F(OrderFiles, FilesCardPutsThePanelOnTheCardAndStartsOnTheSources)
{
    ASSERT_TRUE(QDir().mkpath(FDir.filePath(QStringLiteral("src"))));
    // Starting on tab 4 gives the later wait for tab 1 its meaning: the value has to change for
    // the test to pass.
    FFrame->SetCurFilesTabID(4);
    FFrame->ShowFilesCard();
    EXPECT_EQ(FPanel->PlacedOn(), FFrame->crd_3_FILES());
    ASSERT_TRUE(PumpUntil([&] { return FFrame->CurFilesTabID() == 1; })) << "the sources tab, queued";
    // The order number is padded to six digits, so 123 becomes 000123. Only the base src exists at
    // this point, which is why the caption reports the order's folder as not created.
    const QString folder = FDir.filePath(QStringLiteral("src/000123/Sources/"));
    EXPECT_EQ(Caption(), QStringLiteral("Папка \"%1\" не создана!").arg(folder));
}

TEST_F(OrderFiles, RecreateAsksThenMakesTheFoldersAndShowsTheCurrentOne)
{
    for (const char *base : {"src", "fin", "imp"})
        ASSERT_TRUE(QDir().mkpath(FDir.filePath(QLatin1String(base))));
    // The final tab is chosen first so that, of the three folders made, Final is the one the
    // caption and the panel must end up showing.
    Click("hteFilesFinal");
    Click("hteFolderCreate");
    // An assertion rather than an expectation, since front() on an empty list would be undefined.
    ASSERT_EQ(FDialogs.Questions.size(), 1);
    EXPECT_EQ(FDialogs.Questions.front(), QStringLiteral("Воссоздать папки SOURCE, FINAL, IMPOSITION для заказа 123 ?"));
    const QString folder = FDir.filePath(QStringLiteral("fin/000123/Final/"));
    ASSERT_TRUE(PumpUntil([&] { return Caption() == folder; })) << Caption().toStdString();
    // Each folder has a thread of its own: the other two may come a moment after the shown one.
    EXPECT_TRUE(PumpUntil([&] { return QFileInfo(FDir.filePath(QStringLiteral("src/000123/Sources"))).isDir(); }));
    EXPECT_TRUE(PumpUntil([&] { return QFileInfo(FDir.filePath(QStringLiteral("imp/000123/Imposition"))).isDir(); }));
    // The panel's path has no trailing slash, while the caption compared above ends with one.
    EXPECT_EQ(FPanel->GetShellListPath(), FDir.filePath(QStringLiteral("fin/000123/Final")));
}

TEST_F(OrderFiles, ASavedNewOrderGetsItsFolders)
{
    for (const char *base : {"src", "fin", "imp"})
        ASSERT_TRUE(QDir().mkpath(FDir.filePath(QLatin1String(base))));
    // A static call that takes the order number directly, so 4567 needs no row in the grid and the
    // selected order stays 123. Its folders are named 004567.
    TFrORDER::CreateNewOrderFolders(4567);
    // An empty list ends this wait at once, so the test relies on the paths being listed by the
    // time CreateNewOrderFolders returns.
    ASSERT_TRUE(PumpUntil([&] { return FPanel->FCreatingPaths().isEmpty(); }));
    EXPECT_TRUE(QFileInfo(FDir.filePath(QStringLiteral("src/004567/Sources"))).isDir());
    EXPECT_TRUE(QFileInfo(FDir.filePath(QStringLiteral("fin/004567/Final"))).isDir());
    EXPECT_TRUE(QFileInfo(FDir.filePath(QStringLiteral("imp/004567/Imposition"))).isDir());
}

TEST_F(OrderFiles, ClosingTheTabTakesThePanelOffItsCard)
{
    FFrame->PlaceFilesPanel();
    ASSERT_EQ(FPanel->PlacedOn(), FFrame->crd_3_FILES());
    // The shared pointer is cleared first so that nothing reaches the tab through gOrders while it
    // is being destroyed.
    FOrders.Current = nullptr;
    FFrame.reset();
    // A Qt parent deletes its children. If the panel were still on the card it would be destroyed
    // with the tab, and FPanel would later delete it a second time.
    EXPECT_EQ(FPanel->PlacedOn(), nullptr);
    EXPECT_EQ(FPanel->parentWidget(), nullptr) << "the panel outlives the tab";
}

} // namespace
