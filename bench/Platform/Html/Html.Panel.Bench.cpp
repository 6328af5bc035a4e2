#include "support/BenchReport.h"

#include "Platform/Html/Html.Escape.h"
#include "Platform/Html/Html.Panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTextBrowser>
#include <QTextDocument>

// A panel of 1,000 elements (200 order cards of five elements each) built from its markup and
// painted once, against a text browser showing the same markup and style sheet; and one class
// change on a card with the relayout and the repaint it causes, which has to fit in a frame at
// 60 Hz. Both views get the same size and paint into the same kind of image.
namespace {

constexpr int CardCount = 200;
constexpr int ViewWidth = 800;
constexpr int ViewHeight = 600;

const QString &StyleSheet()
{
    static const QString css = QStringLiteral(
        "body { margin: 0; font-family: sans-serif; font-size: 13px; }"
        ".card { padding: 4px 8px; border-bottom: 1px solid #dddddd; }"
        ".card.checked { background: #6495ed; }"
        ".card.checked .note { color: #ffffff; }"
        ".title { font-weight: bold; }"
        ".btn { display: inline-block; padding: 2px 6px; border: 1px solid #888888; background: #eeeeee; }"
        ".note { color: #666666; }");
    return css;
}

const QString &Markup()
{
    static const QString html = [] {
        QString text = QStringLiteral("<div class=\"list\">");
        for (int i = 0; i < CardCount; ++i)
            text += QStringLiteral("<div class=\"card\" id=\"card_%1\"><div class=\"title\">Заказ %1</div>"
                                   "<span class=\"btn\" id=\"qty_%1\">%2 шт.</span> <span class=\"btn\">Печать 4+0</span> "
                                   "<span class=\"note\">%3</span></div>")
                        .arg(i)
                        .arg(i * 10)
                        .arg(Html::Escape(QStringLiteral("ООО \"Клиент %1\" & партнёры").arg(i % 37)));
        return text + QStringLiteral("</div>");
    }();
    return html;
}

bool HasWidgets(benchmark::State &state)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    state.SkipWithError("the HTML panel benchmark needs a QApplication; the benchmark main made only a QCoreApplication");
    return false;
}

QImage &Frame()
{
    static QImage image(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    return image;
}

void BM_HtmlPanelRender(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    Html::THtmlPanel panel;
    panel.resize(ViewWidth, ViewHeight);
    panel.show();
    panel.SetStyleSheet(StyleSheet());
    for (auto _ : state) {
        panel.SetHtml(Markup());
        panel.render(&Frame());
    }
    state.counters["elements"] = double(panel.SelectAll(QStringLiteral("div, span")).size());
}

void BM_QTextBrowserRender(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QTextBrowser browser;
    browser.resize(ViewWidth, ViewHeight);
    browser.show();
    browser.document()->setDefaultStyleSheet(StyleSheet());
    for (auto _ : state) {
        browser.setHtml(Markup());
        // The text browser lays out lazily; asking for the size lays out all of it, as ours does.
        benchmark::DoNotOptimize(browser.document()->size());
        browser.render(&Frame());
    }
}

void BM_HtmlPanelClassChange(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    Html::THtmlPanel panel;
    panel.resize(ViewWidth, ViewHeight);
    panel.show();
    panel.SetStyleSheet(StyleSheet());
    panel.SetHtml(Markup());
    panel.render(&Frame());
    int change = 0;
    for (auto _ : state) {
        // Every card in turn gains the class, then loses it on the next pass.
        Html::THtmlElement card = panel.ElementById(QStringLiteral("card_%1").arg(change % CardCount));
        if ((change / CardCount) % 2 == 0)
            card.AddClass(QStringLiteral("checked"));
        else
            card.RemoveClass(QStringLiteral("checked"));
        panel.Refresh();
        panel.render(&Frame());
        ++change;
    }
}

} // namespace

BENCHMARK(BM_HtmlPanelRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTextBrowserRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlPanelClassChange)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("html_render", "BM_HtmlPanelRender", "qtextbrowser", "BM_QTextBrowserRender",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("html_class_change", "BM_HtmlPanelClassChange", "", "", bench::Unit::Milliseconds);
