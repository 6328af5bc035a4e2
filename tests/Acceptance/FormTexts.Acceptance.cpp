// The print forms a production user builds from the tasks section.

#include "Acceptance.PrintForms.h"
#include "Acceptance.Scenario.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QFileInfo>
#include <QTemporaryDir>

namespace Acceptance {
namespace {

using FormTexts = TScenario;

// A printer of the demo shop presses "Маркеры" for a task of theirs.
TEST_F(FormTexts, APrinterPressesMarkersInTheTasksAndSeesTheMarkerSheetOfTheTask)
{
    Play([&](TUser &user) {
        // ASSERT macros inside LogIn only leave LogIn, so the wrapper is what ends this lambda
        // when the login fails.
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kPrinter));
        // A task other than the one focused at start, so that the click moves to it.
        const QString item = user.Get<QString>([] {
            TkvtVTAdapter *tasks = TUser::Grid(QStringLiteral("vtaTASKS"));
            TreeGrid::TTreeNode *focused = tasks ? tasks->Tree()->FocusedNode() : nullptr;
            const QString start = focused ? TUser::CellText(tasks, focused, QStringLiteral("PRODUCTION")) : QString();
            // Takes the first row whose item is neither blank nor the one focused at start. With
            // no focused row, start is empty and the first non-blank item wins. Without a grid, n
            // starts as null and the loop body is skipped.
            for (TreeGrid::TTreeNode *n = tasks ? tasks->Tree()->GetFirst() : nullptr; n; n = tasks->Tree()->GetNext(n))
                if (const QString text = TUser::CellText(tasks, n, QStringLiteral("PRODUCTION"));
                    !text.isEmpty() && text != start)
                    return text;
            return QString();
        });
        ASSERT_FALSE(item.isEmpty()) << "the printer has tasks of two items";
        user.ClickCell(QStringLiteral("vtaTASKS"), QStringLiteral("PRODUCTION"), item);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the task cards of \"%1\"").arg(item), [&](QString &ASeen) {
            TkvtVTAdapter *tasks = TUser::Grid(QStringLiteral("vtaTASKS"));
            TreeGrid::TTreeNode *focused = tasks ? tasks->Tree()->FocusedNode() : nullptr;
            ASeen = focused ? TUser::CellText(tasks, focused, QStringLiteral("PRODUCTION"))
                            : QStringLiteral("no task focused");
            // Focus on the right row is not enough: the cards panel must also have rendered a
            // .content element, or "Маркеры" could be pressed before the new task's cards are
            // there.
            Html::THtmlPanel *cards = TUser::Panel(QStringLiteral("paTASKS"));
            return ASeen == item && cards && cards->SelectOne(QStringLiteral(".content"));
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        user.ClickElement(QStringLiteral("paTASKS_FILTER"), QStringLiteral("Маркеры"));
        // An EXPECT, so that when no sheet appears the test still reaches the toast check below,
        // which can show the message explaining the failure.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the marker sheet in the print forms window"), [](QString &ASeen) {
            QWidget *window = TUser::Widget(QStringLiteral("frmBLANKS"));
            auto *preview = window ? window->findChild<Report::TPreviewWidget *>() : nullptr;
            // A page count of -1 in the text means the window exists but holds no preview widget,
            // while 0 means the preview is there and has no pages yet.
            ASeen = window ? QStringLiteral("\"%1\", %2 pages")
                                 .arg(window->windowTitle())
                                 .arg(preview ? preview->PageCount() : -1)
                           : QStringLiteral("no print forms window");
            return window && window->isVisible() && window->windowTitle() == QStringLiteral("Маркеры") && preview &&
                   preview->PageCount() > 0;
        }));
        user.Shot(QStringLiteral("markers"));
        for (const TToastSeen &toast : user.Toasts())
            EXPECT_FALSE(toast.Message.startsWith(QStringLiteral("Не удалось построить форму")))
                << qPrintable(toast.Message);

        // The sheet names the task's item, its run, delivery, manager and the time the order went
        // into work; the PDF button writes it as PDF/A-1b.
        struct TTaskSeen {
            // The run is kept apart from the other values because it is searched for together with
            // its unit, and because "0" must count as missing.
            QStringList Values;
            QString Run;
        };
        const TTaskSeen task = user.Get<TTaskSeen>([] {
            TTaskSeen seen;
            TkvtVTAdapter *tasks = TUser::Grid(QStringLiteral("vtaTASKS"));
            const TkvtDataRecord *row = tasks ? tasks->CurrentRecord() : nullptr;
            // Without a current record the empty result fails both expectations below: the run is
            // empty and there are 0 values instead of 5.
            if (!row)
                return seen;
            // Blank fields are left out, so a missing one shows up as a short count. simplified()
            // turns line breaks and repeated spaces into single spaces, which lets a note of
            // several lines be searched for as one.
            for (const char *field : {"PRODUCTION", "DELIVERY_STR", "MANAGER", "NOTES"})
                if (const QString value = row->GetStr(QLatin1String(field)).simplified(); !value.isEmpty())
                    seen.Values << value;
            seen.Run = row->GetStr(QStringLiteral("PROD_QUANTITY"));
            const Rtl::TDateTime inWork = row->GetDateTime(QStringLiteral("IN_PRODUCTION_DTIME"));
            if (inWork.Value() > 0)
                seen.Values << Rtl::FormatDateTime(QStringLiteral("dd.mm.yy - hh:nn"), inWork);
            return seen;
        });
        EXPECT_FALSE(task.Run.isEmpty() || task.Run == u"0") << "the task carries its item's run";
        // Four text fields plus the time the order went into work make 5, so the chosen task needs
        // all of them filled, its notes included.
        EXPECT_EQ(task.Values.size(), 5) << qPrintable(task.Values.join(u'|'));
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString text = user.Get<QString>([&] { return PreviewText(folder.path()); });
        // A run of 500 is looked for as "500 шт.", so the bare number elsewhere on the sheet does
        // not satisfy the check.
        EXPECT_TRUE(text.contains(task.Run + QStringLiteral(" шт."))) << qPrintable(text);
        for (const QString &value : task.Values)
            EXPECT_TRUE(text.contains(value)) << qPrintable(value) << "\n" << qPrintable(text);
        // The PDF lives in the temporary folder, which is deleted when this lambda ends, so every
        // tool that reads the file has to run before then.
        const QString pdf = folder.filePath(QStringLiteral("markers.pdf"));
        user.ClickButton(QStringLiteral("PDF"));
        ASSERT_NO_FATAL_FAILURE(SaveThroughDialog(user, pdf, QStringLiteral("the save dialog of the markers")));
        EXPECT_TRUE(Eventually(QStringLiteral("the markers' PDF"), [&](QString &ASeen) {
            // QFileInfo reports size 0 for a file that does not exist, so one test covers both a
            // missing and an empty file. A new object is made for each reading because QFileInfo
            // caches what it read.
            ASeen = QStringLiteral("%1 bytes").arg(QFileInfo(pdf).size());
            return QFileInfo(pdf).size() > 0;
        }));
        EXPECT_TRUE(ToolOutput(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf})
                        .contains(QStringLiteral("No syntax or stream encoding errors found")));
        // PDF/A-1b is declared in the XMP metadata as part 1 with conformance B, and both entries
        // have to be present.
        const QString meta = ToolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf});
        EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>")) &&
                    meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>")))
            << qPrintable(meta);
        // The "-" sends the text to standard output. simplified() then joins the lines, so the run
        // and its unit are found even when the extracted text breaks between them.
        EXPECT_TRUE(ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")})
                        .simplified()
                        .contains(task.Run + QStringLiteral(" шт.")));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

} // namespace
} // namespace Acceptance
