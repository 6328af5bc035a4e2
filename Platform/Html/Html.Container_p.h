#pragma once

// The panel's drawing and measuring back end for litehtml: fonts, text, backgrounds, borders,
// images and clipping, all through QPainter. Private to Platform/Html.

#include <litehtml.h>

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Html::Detail {

class THtmlDocument;

// One paint of a document. litehtml hands our container an opaque "hdc"; ours points here.
// Translucent elements paint their whole subtree into a layer that is composited with their
// opacity when it ends, so overlapping descendants do not show through each other.
class TPaintContext {
public:
    explicit TPaintContext(QPainter &painter);
    ~TPaintContext();

    QPainter &Painter() { return FLayers.empty() ? FBase : FLayers.back()->Painter; }
    void BeginLayer(const QRect &deviceRect);
    void EndLayer(qreal opacity);

    litehtml::uint_ptr Handle() { return reinterpret_cast<litehtml::uint_ptr>(this); }
    static TPaintContext &From(litehtml::uint_ptr hdc)
    {
        Q_ASSERT(hdc != 0);
        return *reinterpret_cast<TPaintContext *>(hdc);
    }

private:
    // Held by pointer: a painter must not see its image move.
    struct TLayer {
        QImage Image;
        QPainter Painter;
        QRect Rect;
    };
    QPainter &FBase;
    std::vector<std::unique_ptr<TLayer>> FLayers;
};

struct TStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A font as litehtml sees it: the QFont, its metrics and the widths of the words measured so far.
// Layout measures the same words on every pass, so the cache is what keeps a relayout cheap.
// The container keeps a font after the document that asked for it is gone: the next document
// of the panel mostly asks for the same fonts and measures the same words.
struct TFont {
    QFont Font;
    QFontMetricsF Metrics;
    litehtml::font_metrics LiteMetrics;
    int Ascent = 0;
    int Descent = 0;
    int Users = 0;
    std::unordered_map<std::string, int, TStringHash, std::equal_to<>> Widths;

    explicit TFont(const QFont &font) : Font(font), Metrics(font) {}
};

// A piece of text as it was drawn: a word (litehtml draws words one by one) and its box in the
// painter's coordinates.
struct TDrawnText {
    QString Text;
    QRect Box;
    const TFont *Font = nullptr;
};

class THtmlContainer final : public litehtml::document_container {
public:
    using TImageResolver = std::function<QImage(const QString &source)>;

    explicit THtmlContainer(THtmlDocument &owner);
    ~THtmlContainer();

    void SetDefaultFont(const QFont &font);
    void SetViewportSize(QSize size) { FViewport = size; }
    void SetImageResolver(TImageResolver resolver);

    // litehtml asks for a cursor while the pointer moves; the panel applies it.
    std::function<void(const QString &cursor)> OnCursor;

    litehtml::uint_ptr create_font(const litehtml::tchar_t *faceName, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics *fm) override;
    void delete_font(litehtml::uint_ptr hFont) override;
    int text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
                   litehtml::web_color color, const litehtml::position &pos) override;
    int pt_to_px(int pt) const override;
    int get_default_font_size() const override;
    const litehtml::tchar_t *get_default_font_name() const override;
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker) override;
    void load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, bool redraw_on_ready) override;
    void get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders,
                      const litehtml::position &draw_pos, bool root) override;
    void set_caption(const litehtml::tchar_t *caption) override;
    void set_base_url(const litehtml::tchar_t *base_url) override;
    void link(const std::shared_ptr<litehtml::document> &doc, const litehtml::element::ptr &el) override;
    void on_anchor_click(const litehtml::tchar_t *url, const litehtml::element::ptr &el) override;
    void set_cursor(const litehtml::tchar_t *cursor) override;
    void transform_text(litehtml::tstring &text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl) override;
    void set_clip(const litehtml::position &pos, const litehtml::border_radiuses &bdr_radius,
                  bool valid_x, bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position &client) const override;
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *tag_name,
                                                      const litehtml::string_map &attributes,
                                                      const std::shared_ptr<litehtml::document> &doc) override;
    void get_media_features(litehtml::media_features &media) const override;
    void get_language(litehtml::tstring &language, litehtml::tstring &culture) const override;

    // The painter of the paint in progress; set_clip and del_clip have no hdc of their own.
    void SetPaintContext(TPaintContext *context) { FPaint = context; }
    // While set, every visible piece of text drawn is added to the list.
    void SetTextRecorder(std::vector<TDrawnText> *drawn) { FDrawn = drawn; }

private:
    const QImage &Image(const litehtml::tchar_t *src);
    std::unique_ptr<TFont> MakeFont(const char *faceName, int size, int weight, litehtml::font_style italic,
                                    unsigned int decoration) const;
    void DropUnusedFonts();

    THtmlDocument &FOwner;
    QFont FDefaultFont;
    std::string FDefaultFamily;
    std::string FDefaultFontKey;
    QSize FViewport;
    TImageResolver FResolver;
    QHash<QString, QImage> FImages;
    // By the font's description and the default font it was resolved against.
    std::unordered_map<std::string, std::unique_ptr<TFont>, TStringHash, std::equal_to<>> FFonts;
    TPaintContext *FPaint = nullptr;
    std::vector<TDrawnText> *FDrawn = nullptr;
    int FClipDepth = 0;
};

} // namespace Html::Detail
