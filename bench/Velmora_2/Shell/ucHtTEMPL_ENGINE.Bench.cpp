/*
 * Compares building a parameter page through the template engine and HTML panel with parsing and
 * laying out the same HTML in litehtml. TPage owns the whole fixture: the data lists, the
 * navigators over them, the panel and the engine, which are wired by address and so have to be
 * torn down in a fixed order. Our benchmark rebuilds the page in one living fixture. The peer
 * builds it once, copies the HTML and the style sheet out as strings, drops the fixture and then
 * times litehtml with a container that measures text but draws nothing. Both sides use the same
 * page width, so a change to the shared constants reaches both.
 */
#include "support/BenchReport.h"
#include "support/DataListFill.h"
#include "support/WidgetBench.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Html/Html.StyleSheet.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <benchmark/benchmark.h>

#include <litehtml.h>

#include <QFont>
#include <QFontMetrics>

#include <memory>
#include <string>
#include <unordered_map>

// The largest parameter page: a product of 10 components whose current one is a multi-page
// sheet on a multi-colour press with 20 device formats, 10 materials, 20 pre-press and 20
// post-press works, and 20 product formats. Ours: BuildTemplate until the page is laid out with
// its edits made and bound and the queued marks applied. The peer: the same final HTML and style
// sheet parsed and laid out by litehtml alone at the same width, measuring text with the same
// fonts.
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 800;
constexpr int kComponents = 10;
constexpr int kEach = 20;
constexpr int kMaterials = 10;

using bench::Fill;
using bench::Set;

// The engine and the navigators hold addresses of the members here, so a TPage must stay where it
// was constructed. The lists are declared before the navigators and are therefore destroyed after
// them.
struct TPage {
    std::unique_ptr<TDMM> Module;
    // Layouts is passed to the engine but gets no rows, so the page is built with an empty layout
    // list.
    TkvtDataList Products, Components, ProdForms, CompMats, Layouts, Storage, Prepress, Postpress, PrintAreas;
    TkvtDataNavigator ProdNav, CompNav, PreprNav, PostpNav;
    std::unique_ptr<Html::THtmlPanel> Panel;
    std::unique_ptr<TTemplateEngine> Engine;

    TPage()
    {
        // Starts from default global state, so that nothing an earlier benchmark in the same
        // process left behind changes the page.
        gPrimary = TgPrimary();
        gPrimary.P = 2;
        Module = std::make_unique<TDMM>();
        // The global must point at the new module before the first Fill below, which already goes
        // through DMM.
        DMM = Module.get();
        Fill(DMM->kvtHB_FORMATS, kEach, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", i + 1);
            Set(ARow, "WIDTH", 300.0 + i);
            Set(ARow, "HEIGHT", 420.0 + i);
        });
        Fill(&Products, 1, [](TkvtDataRecord *ARow, int) {
            Set(ARow, "ID", 1);
            // Matches the product format with index 2, whose FORMAT_ID is 2 + 1 = 3.
            Set(ARow, "FORMAT_ID", 3);
            Set(ARow, "QUANTITY", 500);
            Set(ARow, "QUANTITY_CUSTOM_FL", false);
            Set(ARow, "URGENCY_ID", 2);
        });
        Fill(&ProdForms, kEach, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", i + 1);
            Set(ARow, "PARENT_ID", 1);
            Set(ARow, "FORMAT_ID", i + 1);
            Set(ARow, "NAME", QStringLiteral("Формат %1 × %2").arg(90 + i).arg(50 + i));
            // The day is padded to two digits, so index 0 gives 01 and index 19 gives 20, and text
            // order equals date order. With kEach above 31 the strings would stop being valid
            // dates.
            Set(ARow, "ADDED", QStringLiteral("2026-01-%1").arg(i + 1, 2, 10, QChar(u'0')));
        });
        Fill(&Components, kComponents, [](TkvtDataRecord *ARow, int i) {
            // Components get IDs 11 to 20. The first, 11, is the one Build asks for, and the
            // materials and works below name it as their parent.
            Set(ARow, "ID", 11 + i);
            Set(ARow, "PARENT_ID", 1);
            Set(ARow, "INTERNAL_INDEX", i);
            Set(ARow, "NAME", QStringLiteral("Компонент %1").arg(i + 1));
            Set(ARow, "ACTIVE_FL", true);
            Set(ARow, "COMP_TYPE_ID", 2);
            Set(ARow, "WORK_TYPE_ID", 2);
            // The same device number is used as DEVICE_PAR_ID in PrintAreas; changing one without
            // the other would leave the component without matching device formats.
            Set(ARow, "DEVICE_ID", 7);
            Set(ARow, "DEVICE_TYPE_ID", 4);
            Set(ARow, "DEVICE_NAME", QStringLiteral("Печатная машина %1").arg(i));
            Set(ARow, "PRINTFORMAT_ID", 5);
            // Refers to the third of the materials, whose IDs run from 501 to 510 in both Storage
            // and CompMats.
            Set(ARow, "MATERIAL_ID", 503);
            Set(ARow, "COLOR_ID", 4);
            Set(ARow, "IMPOS_ID", 2);
            Set(ARow, "AUTO_ORIENT_FL", true);
            Set(ARow, "LAY_WIDTH", 210.0);
            Set(ARow, "LAY_HEIGHT", 297.0);
            Set(ARow, "LAY_MARGINS", 2.0);
            Set(ARow, "LISTING", 125.0);
            Set(ARow, "ADJUST_LISTING_TH", 10.0);
            Set(ARow, "IMPOS_PAGE_CNT", 16);
        });
        Fill(&PrintAreas, kEach, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", i + 1);
            Set(ARow, "DEVICE_PAR_ID", 7);
            Set(ARow, "FORMAT_PAR_ID", i + 1);
            Set(ARow, "FORMAT_NAME", QStringLiteral("SRA%1").arg(i));
            Set(ARow, "WIDTH", 310.0 + i);
            Set(ARow, "HEIGHT", 440.0 + i);
            Set(ARow, "DELETED", false);
            Set(ARow, "ADDED", QStringLiteral("2026-01-%1").arg(i + 1, 2, 10, QChar(u'0')));
        });
        Fill(&Storage, kMaterials, [](TkvtDataRecord *ARow, int i) {
            // Must stay the same formula as MATERIAL_ID in CompMats, so that each material of the
            // component has a storage row with its sheet size.
            Set(ARow, "ID", 501 + i);
            Set(ARow, "WIDTH", 320.0);
            Set(ARow, "HEIGHT", 450.0);
        });
        Fill(&CompMats, kMaterials, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", i + 1);
            Set(ARow, "PARENT_ID", 11);
            Set(ARow, "MATERIAL_ID", 501 + i);
            Set(ARow, "NAME", QStringLiteral("Бумага мелованная %1 г/м²").arg(100 + 10 * i));
            Set(ARow, "ADDED", QStringLiteral("2026-01-%1").arg(i + 1, 2, 10, QChar(u'0')));
        });
        for (TkvtDataList *works : {&Prepress, &Postpress})
            Fill(works, kEach, [works, this](TkvtDataRecord *ARow, int i) {
                // The lambda serves both lists and tells them apart by address: pre-press works
                // get IDs 1000 to 1019, post-press works 2000 to 2019, so the two ranges cannot
                // collide while kEach is at most 1000.
                Set(ARow, "ID", (works == &Prepress ? 1000 : 2000) + i);
                Set(ARow, "PARENT_ID", 11);
                Set(ARow, "NAME", QStringLiteral("Работа %1").arg(i + 1));
                // Mixes three algorithm values over the 20 works of a list: indexes 0, 5, 10 and
                // 15 get 4, indexes 1, 6, 11 and 16 get 3, and the other twelve get 2.
                Set(ARow, "ALG_ID", i % 5 == 0 ? 4 : i % 5 == 1 ? 3 : 2);
                Set(ARow, "NUMBER_PER_ITEM", 2);
                Set(ARow, "ARBITRARY_NUMBER", 1.5);
                Set(ARow, "ADDED", QStringLiteral("2026-01-%1").arg(i + 1, 2, 10, QChar(u'0')));
            });
        ProdNav.SetDataList(&Products);
        CompNav.SetDataList(&Components);
        PreprNav.SetDataList(&Prepress);
        PostpNav.SetDataList(&Postpress);
        Panel = std::make_unique<Html::THtmlPanel>();
        Panel->resize(kWidth, kHeight);
        Panel->show();
        // The engine takes ownership of the navigator hosts, while the panel, the navigators and
        // the lists remain owned by TPage and are passed as plain pointers.
        Engine = std::make_unique<TTemplateEngine>(
            Panel.get(), std::make_unique<TDataNavigatorHost>(&ProdNav), std::make_unique<TDataNavigatorHost>(&CompNav),
            nullptr, std::make_unique<TDataNavigatorHost>(&PreprNav), std::make_unique<TDataNavigatorHost>(&PostpNav),
            nullptr, &ProdForms, &CompMats, &Layouts, &Storage, nullptr, &PrintAreas);
        // Forwards each control the panel creates to the engine. It is set before the first Build,
        // since the edits of the page would otherwise never reach the engine.
        Panel->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
            Engine->AfterControlCreated(AElement, AControl);
        };
        // Build passes the current record of this navigator, so it has to stand on the only
        // product row first.
        ProdNav.First();
    }
    ~TPage()
    {
        // The engine goes before the panel it points to. The queue is then drained while the data
        // module still exists, so a call queued earlier does not run after DMM has been cleared.
        Engine.reset();
        Panel.reset();
        Threading::ProcessPendingCalls();
        DMM = nullptr;
        Module.reset();
        gPrimary = TgPrimary();
    }
    void Build()
    {
        Engine->BuildTemplate(ProdNav.CurrentRecord(), 11);
        // Runs the calls that BuildTemplate queued inside the measured time; otherwise their cost
        // would fall outside the iteration that caused them.
        Threading::ProcessPendingCalls();
        benchmark::DoNotOptimize(Panel->DocumentSize());
    }
};

// A container that only measures: fonts through QFontMetrics, a width cache per font as ours
// keeps one, nothing drawn, no images.
class TMeasuringContainer final : public litehtml::document_container {
public:
    litehtml::uint_ptr create_font(const litehtml::tchar_t *faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int, litehtml::font_metrics *fm) override
    {
        auto font = std::make_unique<TFont>();
        // Takes the first family of a CSS list and strips quotes and blanks, so 'Fira Sans', Arial
        // becomes Fira Sans.
        font->Font = QFont(QString::fromUtf8(faceName).split(u',').first().remove(u'\'').remove(u'"').trimmed());
        font->Font.setPixelSize(size);
        // Reduces the CSS weights to two: 500 gives normal, 600 and above give bold.
        font->Font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
        font->Font.setItalic(italic == litehtml::fontStyleItalic);
        const QFontMetrics metrics(font->Font);
        if (fm) {
            fm->ascent = metrics.ascent();
            fm->descent = metrics.descent();
            fm->height = metrics.height();
            fm->x_height = metrics.xHeight();
            fm->draw_spaces = false;
        }
        // The raw pointer serves as the font handle. It stays valid when FFonts grows, because the
        // vector moves the unique_ptr objects and not the fonts behind them.
        TFont *raw = font.get();
        FFonts.push_back(std::move(font));
        return reinterpret_cast<litehtml::uint_ptr>(raw);
    }
    // Fonts live until the container is destroyed. Each create_font call makes a new entry with an
    // empty width cache, so a document does not profit from the widths measured for the one
    // before.
    void delete_font(litehtml::uint_ptr) override {}
    int text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont) override
    {
        TFont &font = *reinterpret_cast<TFont *>(hFont);
        // The cache key is the UTF-8 text alone, which is enough because each font has a map of
        // its own.
        const auto found = font.Widths.find(text);
        if (found != font.Widths.end())
            return found->second;
        const int width = QFontMetrics(font.Font).horizontalAdvance(QString::fromUtf8(text));
        font.Widths.emplace(text, width);
        return width;
    }
    void draw_text(litehtml::uint_ptr, const litehtml::tchar_t *, litehtml::uint_ptr, litehtml::web_color,
                   const litehtml::position &) override
    {
    }
    // Converts at 96 pixels per inch in integer arithmetic: 12pt gives 16, while 10pt gives 960 /
    // 72 = 13 with the fraction dropped.
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 14; }
    const litehtml::tchar_t *get_default_font_name() const override { return "Fira Sans"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker &) override {}
    void load_image(const litehtml::tchar_t *, const litehtml::tchar_t *, bool) override {}
    void get_image_size(const litehtml::tchar_t *, const litehtml::tchar_t *, litehtml::size &sz) override
    {
        // A fixed size gives images a place in the layout although none is loaded.
        sz.width = 20;
        sz.height = 20;
    }
    void draw_background(litehtml::uint_ptr, const litehtml::background_paint &) override {}
    void draw_borders(litehtml::uint_ptr, const litehtml::borders &, const litehtml::position &, bool) override {}
    void set_caption(const litehtml::tchar_t *) override {}
    void set_base_url(const litehtml::tchar_t *) override {}
    void link(const std::shared_ptr<litehtml::document> &, const litehtml::element::ptr &) override {}
    void on_anchor_click(const litehtml::tchar_t *, const litehtml::element::ptr &) override {}
    void set_cursor(const litehtml::tchar_t *) override {}
    void transform_text(litehtml::tstring &, litehtml::text_transform) override {}
    void import_css(litehtml::tstring &, const litehtml::tstring &, litehtml::tstring &) override {}
    void set_clip(const litehtml::position &, const litehtml::border_radiuses &, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect(litehtml::position &client) const override
    {
        client.x = 0;
        client.y = 0;
        client.width = kWidth;
        client.height = kHeight;
    }
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *, const litehtml::string_map &,
                                                      const std::shared_ptr<litehtml::document> &) override
    {
        // Null tells litehtml to create its own element for the tag.
        return nullptr;
    }
    void get_media_features(litehtml::media_features &media) const override
    {
        // Describes a colour screen as large as the panel, so media queries on size are evaluated
        // against the same numbers as the client rectangle.
        media.type = litehtml::media_type_screen;
        media.width = kWidth;
        media.height = kHeight;
        media.device_width = kWidth;
        media.device_height = kHeight;
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring &language, litehtml::tstring &culture) const override
    {
        language = "ru";
        culture.clear();
    }

private:
    struct TFont {
        QFont Font;
        std::unordered_map<std::string, int> Widths;
    };
    std::vector<std::unique_ptr<TFont>> FFonts;
};

void BM_TemplatePageBuild(benchmark::State &state)
{
    if (!bench::HasWidgets(state))
        return;
    TPage page;
    // The first build is left out of the timing, so the loop measures rebuilding a page in a panel
    // that already holds one.
    page.Build();
    for (auto _ : state)
        page.Build();
    state.counters["chars"] = double(page.Engine->PageHtml().size());
    // Counted after the loop, to show that the page really had edits when it was timed.
    state.counters["edits"] = double(page.Panel->SelectAll(QStringLiteral("control")).size());
}

void BM_TemplatePageBuild_Litehtml(benchmark::State &state)
{
    if (!bench::HasWidgets(state))
        return;
    std::string html, css;
    {
        TPage page;
        page.Build();
        html = page.Engine->PageHtml().toStdString();
        css = TemplatePageStyleSheet().toStdString();
    }
    litehtml::context context;
    // Loaded once outside the loop, so parsing the master style sheet is not part of the peer's
    // time, whereas the page's own sheet is parsed in every iteration.
    context.load_master_stylesheet(Html::MasterStyleSheet());
    // Must outlive every document, since each one keeps a pointer to it and returns its fonts
    // through it.
    TMeasuringContainer container;
    for (auto _ : state) {
        litehtml::css userStyles;
        userStyles.parse_stylesheet(css.c_str(), nullptr, nullptr, litehtml::media_query_list::ptr());
        // Orders the rules by specificity, which litehtml relies on when it applies them one after
        // another.
        userStyles.sort_selectors();
        // The document is released at the end of each iteration, so its destruction counts in the
        // measured time.
        litehtml::document::ptr doc = litehtml::document::createFromString(html.c_str(), &container, &context, &userStyles);
        benchmark::DoNotOptimize(doc->render(kWidth));
    }
}

} // namespace

BENCHMARK(BM_TemplatePageBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplatePageBuild_Litehtml)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("template_page_build", "BM_TemplatePageBuild", "litehtml", "BM_TemplatePageBuild_Litehtml",
                      bench::Unit::Milliseconds);
