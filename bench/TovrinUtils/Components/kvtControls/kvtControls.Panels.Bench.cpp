/*
 * Measures two kinds of panel layout: repeated resizing of a multi-column panel, and the dragging
 * of a splitter among docked controls. The smart panel and its QGridLayout counterpart take their
 * row modes from ModeOf and their sizes from ResizeStep, and both hand the finished window to
 * RunResizes for timing. The splitter benchmark instead docks labels on a form, presses the mouse
 * once before the loop, alternates moves inside it and releases afterwards. Its event processing
 * is part of the timing, since layout and painting happen there.
 */
#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/dnSplitter.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"

#include "Platform/Widgets/Widgets.DockLayout.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <memory>

// Layout of the forms' panels: a smart panel of 3 columns x 20 controls resized 1,000 times
// against the same 60 widgets in a QGridLayout, and one live drag step of a splitter on a form of
// 50 docked controls, with the relayout and repaint it causes.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr int kColumns = 3;
constexpr int kRows = 20;
constexpr int kResizes = 1000;

// Every fifth control stretches, every third has a fixed height, the rest keep their own.
TkvtHeightMode ModeOf(int ARow)
{
    // This test comes first and wins where both rules match: row 9 is divisible by 3 but is
    // stretched. Of 20 rows, 4, 9, 14 and 19 are stretched, 0, 3, 6, 12, 15 and 18 are fixed, and
    // the other ten are automatic.
    if (ARow % 5 == 4)
        return TkvtHeightMode::hmStretched;
    return ARow % 3 == 0 ? TkvtHeightMode::hmFixed : TkvtHeightMode::hmAuto;
}

// Even steps give 900 × 900 and odd ones 937 × 923, so consecutive steps differ in both directions
// and no resize is a repeat that Qt would ignore.
QSize ResizeStep(int AStep) { return QSize(900 + AStep % 2 * 37, 900 + AStep % 2 * 23); }

// Shows the window and times 1,000 resizes of the panel per iteration.
void RunResizes(benchmark::State &state, QWidget &AWindow, QWidget *APanel)
{
    // The window has to be visible first, because Qt holds back the resize events of hidden
    // widgets and the loop would then time no layout.
    if (!ShowExposed(AWindow)) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    // The panels arrive with the size of step 1, so step 0 is already a change. Step 999 is odd as
    // well, so the next iteration also begins with one.
    for (auto _ : state)
        for (int i = 0; i < kResizes; ++i)
            APanel->resize(ResizeStep(i));
}

void BM_SmartPanelLayout(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QWidget window;
    window.resize(1000, 1000);
    auto *panel = new TkvtSmartPanel(&window);
    panel->resize(ResizeStep(1));
    panel->BeginUpdate();
    for (int c = 0; c < kColumns; ++c) {
        TkvtColumnDef &column = panel->Columns().Add();
        // The third column gets no width here; its counterpart in the grid takes the remainder
        // through its stretch factor.
        if (c == 0)
            column.SetWidthPx(250);
        else if (c == 1)
            column.SetWidthPercent(30);
        for (int r = 0; r < kRows; ++r) {
            auto *control = new QWidget(panel);
            // Heights run from 22 to 25, and the grid gives the same ones to its automatic rows.
            control->resize(100, 22 + r % 4);
            TkvtControlDef &def = column.Controls().Add();
            def.SetHeightMode(ModeOf(r));
            def.SetControlHeight(28);
            def.SetControl(control);
        }
    }
    panel->EndUpdate();
    RunResizes(state, window, panel);
}

void BM_GridLayoutPeer(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QWidget window;
    window.resize(1000, 1000);
    auto *panel = new QWidget(&window);
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(10, 4, 10, 4);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    for (int c = 0; c < kColumns; ++c)
        for (int r = 0; r < kRows; ++r) {
            // Stretched rows get no fixed height, so the row stretch set below can enlarge them.
            auto *control = new QWidget(panel);
            if (ModeOf(r) == TkvtHeightMode::hmFixed)
                control->setFixedHeight(28);
            else if (ModeOf(r) == TkvtHeightMode::hmAuto)
                control->setFixedHeight(22 + r % 4);
            grid->addWidget(control, r, c);
        }
    for (int r = 0; r < kRows; ++r)
        grid->setRowStretch(r, ModeOf(r) == TkvtHeightMode::hmStretched ? 1 : 0);
    grid->setColumnMinimumWidth(0, 250);
    // At a width of 937, margins and gaps take 40 and the first column 250. The remaining 647 is
    // split 3:4 into about 277 and 370, so the second column comes close to the 30 percent (281)
    // of the smart panel.
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 4);
    panel->resize(ResizeStep(1));
    RunResizes(state, window, panel);
}
VELMORA_BENCH_COMPARE("smartpanel_layout", "BM_SmartPanelLayout", "qgridlayout", "BM_GridLayoutPeer",
                      bench::Unit::Milliseconds);

constexpr int kDockedPerSide = 12;

void SendMouse(QWidget *ATarget, QEvent::Type AType, const QPoint &AGlobal, Qt::MouseButton AButton,
               Qt::MouseButtons AButtons)
{
    // The local position is computed anew for each event, because the splitter moves under the
    // pointer while the global point is what the caller controls.
    QMouseEvent event(AType, QPointF(ATarget->mapFromGlobal(AGlobal)), QPointF(AGlobal), AButton, AButtons,
                      Qt::NoModifier);
    QApplication::sendEvent(ATarget, &event);
}

// 48 labelled panels on the four sides, a left panel with its splitter and a client area: 50
// docked controls. One step moves the pointer 4 pixels and lets the event loop lay out and paint.
void BM_SplitterDrag(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QWidget form;
    form.resize(1600, 1000);
    const auto addLabel = [&](Widgets::TAlign AAlign, int ASize, int AIndex) {
        auto *label = new QLabel(QStringLiteral("Панель %1").arg(AIndex), &form);
        label->setAutoFillBackground(true);
        label->resize(ASize, ASize);
        Widgets::SetAlign(label, AAlign);
        return label;
    };
    int index = 0;
    for (Widgets::TAlign align : {Widgets::TAlign::alTop, Widgets::TAlign::alBottom})
        for (int i = 0; i < kDockedPerSide; ++i)
            addLabel(align, 14, ++index);
    for (Widgets::TAlign align : {Widgets::TAlign::alLeft, Widgets::TAlign::alRight})
        for (int i = 0; i < kDockedPerSide - 1; ++i)
            addLabel(align, 30, ++index);
    // Added after the other left labels and directly before the splitter, which is also aligned
    // left, so that it becomes the splitter's neighbour. The check below confirms this.
    QWidget *left = addLabel(Widgets::TAlign::alLeft, 200, ++index);
    auto *splitter = new TdnSplitter(&form);
    splitter->SetAlign(Widgets::TAlign::alLeft);
    addLabel(Widgets::TAlign::alClient, 10, ++index);
    if (!ShowExposed(form) || splitter->AlignControl() != left) {
        state.SkipWithError("the form was never exposed or the splitter found no neighbour");
        return;
    }
    // Pending layout is finished before the press point is taken, since that point is a global
    // position read from the splitter.
    QCoreApplication::processEvents();
    const QPoint press = splitter->mapToGlobal(QPoint(splitter->width() / 2, 10));
    SendMouse(splitter, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        // Odd steps go 4 pixels right and even ones back to the press point, so the panel swings
        // between two widths and does not drift however long the run is.
        const QPoint at = press + QPoint(++step % 2 == 0 ? 0 : 4, 0);
        // A move carries no button of its own; the held left button appears only in the button
        // state.
        SendMouse(splitter, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // The release ends the drag while the form and the splitter still exist.
    SendMouse(splitter, QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
}
VELMORA_BENCH_COMPARE("splitter_drag", "BM_SplitterDrag", "", "", bench::Unit::Milliseconds);

} // namespace

BENCHMARK(BM_SmartPanelLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridLayoutPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterDrag)->Unit(benchmark::kMillisecond);
