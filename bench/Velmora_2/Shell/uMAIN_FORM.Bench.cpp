/*
 * Times two interface operations with their painting: switching the main form between two
 * sections, and adding or removing a class on one card of a panel. Both use the same generated
 * markup and style sheet, and both render into an image, so the painting is done inside the timed
 * step and not left to the event loop. The section benchmark registers its frame factories
 * globally before it creates the form and empties them afterwards.
 */
#include "support/BenchReport.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/uMAIN_FORM.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "Platform/Html/Html.Panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <memory>

// A section switch of the main form (hide the frame on screen, re-parent and show the next one,
// its show hook, the repaint of the placeholder) between two sections whose frames each hold a
// panel of 1,000 elements; and one class change through the panel routines on a 1,000-element
// panel with the relayout and the repaint it causes.
namespace {

// Each card has five elements, two div and three span, so 200 cards make 1,000, plus the div
// around the list.
constexpr int CardCount = 200;

// The first arg call fills both %1 places with the card number, the next ones fill %2 and %3. The
// client name contains quotes and is escaped before it enters the markup.
QString Markup()
{
    QString text = QStringLiteral("<div class=\"list\">");
    for (int i = 0; i < CardCount; ++i)
        text += QStringLiteral("<div class=\"card\" id=\"card_%1\"><div class=\"title\">Заказ %1</div>"
                               "<span class=\"btn\">%2 шт.</span> <span class=\"btn\">Печать 4+0</span> "
                               "<span class=\"note\">%3</span></div>")
                    .arg(i)
                    .arg(i * 10)
                    .arg(HtEscape(QStringLiteral("ООО \"Клиент %1\"").arg(i % 37)));
    return text + QStringLiteral("</div>");
}

// A checked card differs only in its background, so its own size stays the same when the class
// changes.
const QString kCss = QStringLiteral("body{margin:0;font-size:13px}.card{padding:4px 8px;border-bottom:1px solid #ddd}"
                                    ".card.checked{background:#6495ed}.title{font-weight:bold}"
                                    ".btn{display:inline-block;padding:2px 6px;border:1px solid #888}");

// Widgets can't be created without a QApplication. The cast also gives null when there is no
// application object at all; the caller has to return on false.
bool HasWidgets(benchmark::State &state)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    state.SkipWithError("needs a QApplication");
    return false;
}

// Gives the form constant answers with no work pending, so no loading, saving or updating mixes
// with the switch being timed.
class TBenchModel final : public IMainFormModel {
public:
    QString UserName() const override { return QStringLiteral("Администратор"); }
    int UserID() const override { return 1; }
    int UserRoleID() const override { return 0; }
    bool AppOnFullScreen() const override { return false; }
    bool UserBlocked() const override { return false; }
    void OnFramesCreated() override {}
    bool FinalInitPending() const override { return false; }
    void DoFinalInit() override {}
    bool LoadingInProgress() const override { return false; }
    void LogUserLogout(const QString &, int, const QString &) override {}
    void BeginBusy() override {}
    void EndBusy() override {}
    QImage FormsImage(const QString &) const override { return {}; }
    bool HasUnsavedChanges() const override { return false; }
    bool SaveInProgress() const override { return false; }
    int WaitingMails() const override { return 0; }
    // Reports success at once, so a caller that waits for the callback can go on.
    void SaveAllChanges(TMainFormSaveProc AOnComplete) override { AOnComplete(true, {}); }
    IMainFormUpdater *UpdateManager() override { return nullptr; }
    QString RatesBaseUrl() const override { return {}; }
    QString RatesCAFile() const override { return {}; }
};

// A frame whose surface is a panel of 1,000 elements; its show hook refreshes it.
class TPanelFrame final : public ISectionFrame {
public:
    explicit TPanelFrame(QWidget *AParent) : FPanel(new Html::THtmlPanel(AParent))
    {
        FPanel->SetStyleSheet(kCss);
        FPanel->SetHtml(Markup());
    }
    QWidget *Widget() override { return FPanel; }
    void FrSHOW() override { FPanel->Refresh(); }

private:
    // Created with the frame's parent widget, which owns it; the frame only keeps the pointer.
    Html::THtmlPanel *FPanel;
};

void BM_SectionSwitch(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    for (const int section : {kSectionCustomers, kSectionDocs})
        TfrmMAIN_FORM::RegisterSectionFrame(section, [](QWidget *AParent) { return std::make_unique<TPanelFrame>(AParent); });
    TBenchModel model;
    {
        // The inner scope destroys the form while the model and the registered factories still
        // exist.
        TfrmMAIN_FORM form(model);
        form.resize(1600, 900);
        form.show();
        QImage frame(form.paFR_PLACEHOLDER->size(), QImage::Format_ARGB32_Premultiplied);
        bool customers = false;
        for (auto _ : state) {
            // Flipped before use, so the first iteration opens the customers and each later one
            // leaves one section for the other.
            customers = !customers;
            form.NavigateToSection(customers ? kSectionCustomers : kSectionDocs);
            form.paFR_PLACEHOLDER->render(&frame);
        }
    }
    // Registrations outlive the form, so empty factories replace them, and gPrimary is reset for
    // whatever runs next.
    for (const int section : {kSectionCustomers, kSectionDocs})
        TfrmMAIN_FORM::RegisterSectionFrame(section, {});
    gPrimary = TgPrimary();
}

void BM_PanelClassChange1k(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    Html::THtmlPanel panel;
    panel.resize(800, 600);
    panel.show();
    panel.SetStyleSheet(kCss);
    panel.SetHtml(Markup());
    QImage frame(800, 600, QImage::Format_ARGB32_Premultiplied);
    // Does the first layout and painting ahead of the loop, so that cost isn't charged to the
    // first class change.
    panel.render(&frame);
    int change = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("card_%1").arg(change % CardCount);
        // Changes 0 to 199 add the class card by card and 200 to 399 take it off again: card 5 is
        // checked at change 5 and unchecked at 205. Each step therefore alters something.
        if ((change / CardCount) % 2 == 0)
            HtAddClass(&panel, id, QStringLiteral("checked"), false);
        else
            HtRemoveClass(&panel, id, QStringLiteral("checked"), false);
        panel.render(&frame);
        ++change;
    }
    state.counters["elements"] = double(panel.SelectAll(QStringLiteral("div, span")).size());
}

} // namespace

BENCHMARK(BM_SectionSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelClassChange1k)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("section_switch", "BM_SectionSwitch", "", "", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("panel_class_change_1k", "BM_PanelClassChange1k", "", "", bench::Unit::Milliseconds);
