#pragma once

#include "Platform/Report/Report.Expression.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A report template: pages, bands and the objects on them, read from our XML format. Sizes and
// positions are millimetres; font sizes are points.
namespace Report {

class TReportDataSet;

// A defect of a template: where it is and in which object.
class ETemplateError : public Rtl::Exception {
public:
    ETemplateError(const QString &AFileName, qint64 ALine, qint64 AColumn, const QString &AObject,
                   const QString &ADetail);
    const QString &FileName() const { return FFileName; }
    qint64 Line() const { return FLine; }
    qint64 Column() const { return FColumn; }
    const QString &ObjectName() const { return FObject; }
    const QString &Detail() const { return FDetail; }

private:
    QString FFileName;
    qint64 FLine;
    qint64 FColumn;
    QString FObject;
    QString FDetail;
};

enum class TObjectKind { okText, okPicture, okBarcode, okLine, okFrame, okBand };

class TReportObject {
public:
    explicit TReportObject(TObjectKind AKind) : FKind(AKind) {}
    virtual ~TReportObject() = default;
    TReportObject(const TReportObject &) = delete;
    TReportObject &operator=(const TReportObject &) = delete;

    TObjectKind Kind() const { return FKind; }
    QString Name;
    double Left = 0, Top = 0, Width = 0, Height = 0;
    // Shown when empty or true; evaluated each time the object is laid out.
    std::optional<TExpression> Visible;

private:
    TObjectKind FKind;
};

enum class THorzAlign { haLeft, haCenter, haRight, haJustify };
enum class TVertAlign { vaTop, vaCenter, vaBottom };

struct TFontSpec {
    QString Family = QStringLiteral("Liberation Sans");
    double Size = 10;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    QColor Color = Qt::black;
};

class TTextObject : public TReportObject {
public:
    TTextObject() : TReportObject(TObjectKind::okText) {}
    QString Source;      // the text as written, [expressions] included
    TTextTemplate Text;
    QString DisplayFormat; // "%2.2n", "dd.mm.yyyy", "0.00"
    TFontSpec Font;
    THorzAlign HAlign = THorzAlign::haLeft;
    TVertAlign VAlign = TVertAlign::vaTop;
    bool WordWrap = true;
    bool Stretch = false; // grows downwards to show the whole text
    double FrameWidth = 0; // mm; 0: no frame
    QColor FrameColor = Qt::black;
    QColor Fill;           // invalid: transparent
};

class TPictureObject : public TReportObject {
public:
    TPictureObject() : TReportObject(TObjectKind::okPicture) {}
    bool KeepAspect = true;
    // The picture shown; a client sets it before the object prints.
    QImage Picture;
    // Decodes any supported format under the allocation limit; false (and cleared) when the
    // data is no picture or too large.
    bool LoadFromData(const QByteArray &AData);
    void Clear() { Picture = QImage(); }
};

enum class TBarcodeType { btCode128, btEan13, btQr };
// The bytes a QR code carries for its text.
enum class TBarcodeEncoding { beUtf8, beWindows1251 };

class TBarcodeObject : public TReportObject {
public:
    TBarcodeObject() : TReportObject(TObjectKind::okBarcode) {}
    TBarcodeType Type = TBarcodeType::btCode128;
    QString Source;
    TTextTemplate Value;
    bool ShowText = true;
    TBarcodeEncoding Encoding = TBarcodeEncoding::beUtf8;
};

class TLineObject : public TReportObject {
public:
    TLineObject() : TReportObject(TObjectKind::okLine) {}
    // From (Left, Top) to (Left + Width, Top + Height).
    double LineWidth = 0.2;
    QColor Color = Qt::black;
};

class TFrameObject : public TReportObject {
public:
    TFrameObject() : TReportObject(TObjectKind::okFrame) {}
    double LineWidth = 0.2;
    QColor Color = Qt::black;
    QColor Fill;
};

enum class TBandKind { bkTitle, bkPageHeader, bkHeader, bkMasterData, bkDetailData, bkFooter, bkPageFooter, bkSummary, bkChild };

class TReportBand : public TReportObject {
public:
    explicit TReportBand(TBandKind ABandKind) : TReportObject(TObjectKind::okBand), BandKind(ABandKind) {}
    bool IsDataBand() const { return BandKind == TBandKind::bkMasterData || BandKind == TBandKind::bkDetailData; }

    // The data set a client bound to this band, else the one named in the template.
    TReportDataSet *DataSet() const { return FDataSet; }
    void SetDataSet(TReportDataSet *AValue) { FDataSet = AValue; }

    TBandKind BandKind;
    QString DataSetName;
    bool Stretch = false;
    bool StartNewPage = false;
    bool PrintIfDetailEmpty = false;
    std::vector<std::unique_ptr<TReportObject>> Objects;
    // Of a data band: its column header (repeated on every page), detail bands, footer.
    std::unique_ptr<TReportBand> Header;
    std::vector<std::unique_ptr<TReportBand>> Details;
    std::unique_ptr<TReportBand> Footer;
    // Printed right after this band.
    std::unique_ptr<TReportBand> Child;

private:
    TReportDataSet *FDataSet = nullptr;
};

enum class TOrientation { orPortrait, orLandscape };

struct TReportPage {
    QString Name;
    double Width = 210, Height = 297; // as printed, orientation applied
    TOrientation Orientation = TOrientation::orPortrait;
    double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
    std::unique_ptr<TReportBand> Title, PageHeader, PageFooter, Summary;
    std::vector<std::unique_ptr<TReportBand>> DataBands; // master bands in print order
};

struct TVariableDef {
    QString Name;
    QString Value; // what the template sets; the client may set another
};

class TReportTemplate {
public:
    // ETemplateError naming the file, line, column and object of the first defect.
    static std::unique_ptr<TReportTemplate> LoadFromFile(const QString &AFileName);
    static std::unique_ptr<TReportTemplate> LoadFromXml(const QByteArray &AXml, const QString &ASourceName);

    QString Name;
    std::vector<TVariableDef> Variables;
    QStringList DataSetNames;
    std::vector<TReportPage> Pages;

    // Bands and objects by name, ignoring case; nullptr when there is none.
    TReportObject *FindObject(const QString &AName) const;
    // Every band and object, in template order.
    std::vector<TReportObject *> AllObjects() const;
};

// Largest picture a template or a data field may hold, decoded.
inline constexpr qint64 kMaxPictureBytes = 64LL * 1024 * 1024;

} // namespace Report
