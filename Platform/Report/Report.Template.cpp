/*
 * Reads a report template from XML into a tree of pages, bands and objects, and finds objects in
 * that tree by name. A single forward pass over the stream does the reading: each handler begins
 * on its own start element, takes the attributes, then consumes everything up to the matching end
 * element. Expressions are parsed and their data sets checked on the way, so data sets must be
 * declared before the pages that use them. The first defect throws ETemplateError with its
 * position, and the half-built tree is dropped.
 */
#include "Platform/Report/Report.Template.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace Report {

// Builds a message such as "a.xml:12:5: text 'Sum': detail"; without an object that part and its
// colon are left out. Object and detail go in by one arg call, so a percent sign in the object is
// not taken for a place marker.
ETemplateError::ETemplateError(const QString &AFileName, qint64 ALine, qint64 AColumn, const QString &AObject,
                               const QString &ADetail)
    : Rtl::Exception(QStringLiteral("%1:%2:%3: %4%5")
                         .arg(AFileName)
                         .arg(ALine)
                         .arg(AColumn)
                         .arg(AObject.isEmpty() ? QString() : AObject + QStringLiteral(": "), ADetail)),
      FFileName(AFileName), FLine(ALine), FColumn(AColumn), FObject(AObject), FDetail(ADetail)
{
}

bool TPictureObject::LoadFromData(const QByteArray &AData)
{
    // Cleared first, so a failed load leaves a null picture, not the previous one.
    Picture = QImage();
    if (AData.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(AData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Qt takes this limit in megabytes and keeps it for the whole process, not for this reader
    // alone.
    reader.setAllocationLimit(int(kMaxPictureBytes / (1024 * 1024)));
    const QSize size = reader.size();
    // The size is asked for before the picture is read and counted at 4 bytes a pixel. The product
    // is made in 64 bits: 30000 by 30000 needs 3,600,000,000 bytes, more than an int holds. A
    // format that gives no size is left to the limit above.
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > kMaxPictureBytes)
        return false;
    QImage image;
    if (!reader.read(&image))
        return false;
    Picture = std::move(image);
    return true;
}

namespace {

const QString kObjectAttributes = QStringLiteral("name,left,top,width,height,visible");
const QString kBandAttributes = QStringLiteral("name,height,stretch,visible");
const QString kDataBandAttributes = QStringLiteral("name,height,stretch,visible,dataset,startnewpage,printifdetailempty");

// One loader reads one document: the reader cannot go back, and the names seen so far stay in it.
class TLoader {
public:
    TLoader(const QByteArray &AXml, const QString &ASourceName)
        : FXml(AXml), FSource(ASourceName), FBytesBlank(AXml.trimmed().isEmpty())
    {
    }

    std::unique_ptr<TReportTemplate> Run()
    {
        auto t = std::make_unique<TReportTemplate>();
        // The handlers add to the template through this pointer while Run still owns it.
        FTemplate = t.get();
        if (FBytesBlank)
            throw ETemplateError(FSource, 1, 1, QString(), QStringLiteral("the file holds no report"));
        if (!NextElement())
            Fail(QString(), QStringLiteral("the file holds no report"));
        if (FXml.name() != QLatin1String("report"))
            Fail(QString(), QStringLiteral("the root element must be <report>, not <%1>").arg(FXml.name()));
        CheckAttributes(QStringLiteral("report"), QStringLiteral("name"));
        t->Name = FXml.attributes().value(QLatin1String("name")).toString();
        while (NextChild()) {
            const auto name = FXml.name();
            if (name == QLatin1String("variables"))
                Variables();
            else if (name == QLatin1String("datasets"))
                DataSets();
            else if (name == QLatin1String("page"))
                Page();
            else
                UnknownElement(QStringLiteral("report"));
        }
        // Reads on behind the root element, so that stray content after it is still reported as an
        // XML error.
        while (!FXml.atEnd())
            FXml.readNext();
        CheckXml();
        if (t->Pages.empty())
            Fail(QStringLiteral("report"), QStringLiteral("the report has no page"));
        return t;
    }

private:
    // Takes the position from where the reader stands, so call it before reading further.
    [[noreturn]] void Fail(const QString &AObject, const QString &ADetail)
    {
        throw ETemplateError(FSource, FXml.lineNumber(), FXml.columnNumber(), AObject, ADetail);
    }

    void CheckXml()
    {
        if (FXml.hasError())
            Fail(QString(), FXml.error() == QXmlStreamReader::PrematureEndOfDocumentError
                                ? QStringLiteral("the file ends too early (truncated XML)")
                                : FXml.errorString());
    }

    // Moves to the next start element at any depth; false at the end of the document.
    bool NextElement()
    {
        while (!FXml.atEnd()) {
            FXml.readNext();
            if (FXml.isStartElement())
                return true;
        }
        CheckXml();
        return false;
    }

    // Moves to the next child element of the current element; false at its end.
    bool NextChild()
    {
        // False means either the end of the parent or a broken document, and CheckXml tells the
        // two apart by throwing. The caller must have consumed the previous child to its end, or
        // that child's own children would pass for siblings.
        const bool ok = FXml.readNextStartElement();
        CheckXml();
        return ok;
    }

    [[noreturn]] void UnknownElement(const QString &AParent)
    {
        Fail(AParent, QStringLiteral("unknown element <%1>").arg(FXml.name()));
    }

    void CheckAttributes(const QString &AObject, const QString &AAllowed)
    {
        // An empty list allows no attribute at all. Unknown names are refused, so a misspelt
        // attribute cannot silently fall back to its default.
        const QStringList allowed = AAllowed.split(u',');
        for (const auto &a : FXml.attributes())
            if (!allowed.contains(a.name().toString()))
                Fail(AObject, QStringLiteral("unknown attribute '%1'").arg(a.name()));
    }

    QString Attr(const char *AName) const { return FXml.attributes().value(QLatin1String(AName)).toString(); }
    bool HasAttr(const char *AName) const { return FXml.attributes().hasAttribute(QLatin1String(AName)); }

    double Number(const QString &AObject, const char *AName, double ADefault, double AMin = -1e6)
    {
        if (!HasAttr(AName))
            return ADefault;
        bool ok = false;
        const double v = Attr(AName).toDouble(&ok);
        if (!ok || v < AMin || v > 1e6)
            Fail(AObject, QStringLiteral("bad value '%1' of '%2': a number is expected").arg(Attr(AName), QLatin1String(AName)));
        return v;
    }

    bool Bool(const QString &AObject, const char *AName, bool ADefault)
    {
        if (!HasAttr(AName))
            return ADefault;
        const QString v = Attr(AName).toLower();
        if (v == QLatin1String("true") || v == QLatin1String("1"))
            return true;
        if (v == QLatin1String("false") || v == QLatin1String("0"))
            return false;
        Fail(AObject, QStringLiteral("bad value '%1' of '%2': true or false is expected").arg(Attr(AName), QLatin1String(AName)));
    }

    // Gives the index of the word in AChoices, which callers cast straight to an enum or compare
    // as a number; the list must therefore keep the enum's order. The words must be lower case,
    // because the attribute is lowered before the search.
    int Choice(const QString &AObject, const char *AName, const QStringList &AChoices, int ADefault)
    {
        if (!HasAttr(AName))
            return ADefault;
        const int i = int(AChoices.indexOf(Attr(AName).toLower()));
        if (i < 0)
            Fail(AObject, QStringLiteral("bad value '%1' of '%2': one of %3 is expected")
                              .arg(Attr(AName), QLatin1String(AName), AChoices.join(QStringLiteral(", "))));
        return i;
    }

    QColor Color(const QString &AObject, const char *AName, const QColor &ADefault)
    {
        if (!HasAttr(AName))
            return ADefault;
        const QString v = Attr(AName);
        // QColor would also accept names such as red and short forms such as #abc; this pattern
        // asks for six hex digits.
        static const QRegularExpression rgb(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        if (!rgb.match(v).hasMatch())
            Fail(AObject, QStringLiteral("bad value '%1' of '%2': a colour #RRGGBB is expected").arg(v, QLatin1String(AName)));
        return QColor(v);
    }

    // Positions are shown from 1. For an expression that starts at offset 6 of its text, a name at
    // 2 is reported at 6 + 2 + 1 = 9. Names compare case-sensitively with the declared ones.
    void CheckDataSets(const QString &AObject, const TExpression &AExpression, int AOffset)
    {
        for (const auto &[name, pos] : AExpression.DataSetNames())
            if (!FTemplate->DataSetNames.contains(name))
                Fail(AObject, QStringLiteral("expression error at position %1: unknown data set '%2'").arg(AOffset + pos + 1).arg(name));
    }

    TExpression Expression(const QString &AObject, const QString &AText)
    {
        // A parse error becomes an ETemplateError with the object's label and place in the file.
        // One thrown by CheckDataSets already has them and passes the catch by.
        try {
            TExpression e = TExpression::Parse(AText);
            CheckDataSets(AObject, e, 0);
            return e;
        } catch (const EExpressionError &e) {
            Fail(AObject, QStringLiteral("expression error at position %1: %2").arg(e.Position() + 1).arg(e.Detail()));
        }
    }

    TTextTemplate Text(const QString &AObject, const QString &AText)
    {
        try {
            TTextTemplate t = TTextTemplate::Parse(AText);
            // A text may hold several expressions. OffsetOf supplies the start that CheckDataSets
            // adds, so the reported position counts within the whole text.
            for (const TExpression *e : t.Expressions())
                CheckDataSets(AObject, *e, t.OffsetOf(e));
            return t;
        } catch (const EExpressionError &e) {
            Fail(AObject, QStringLiteral("expression error at position %1: %2").arg(e.Position() + 1).arg(e.Detail()));
        }
    }

    // Names the current element for messages: text 'Sum' with a name, just text without. Reads the
    // attributes, so it needs the reader still on the start element.
    QString Label(const QString &AKind) const
    {
        const QString name = Attr("name");
        return name.isEmpty() ? AKind : QStringLiteral("%1 '%2'").arg(AKind, name);
    }

    void Name(const QString &AObject, TReportObject &AObj)
    {
        AObj.Name = Attr("name");
        if (AObj.Name.isEmpty())
            return;
        // Bands and objects share one set of names across all pages, compared without case as
        // FindObject does; the second of two equal names could not be found. Nameless ones may
        // occur more than once.
        if (FNames.contains(AObj.Name.toLower()))
            Fail(AObject, QStringLiteral("duplicate name '%1'").arg(AObj.Name));
        FNames.insert(AObj.Name.toLower());
    }

    void Variables()
    {
        CheckAttributes(QStringLiteral("variables"), QString());
        while (NextChild()) {
            if (FXml.name() != QLatin1String("variable"))
                UnknownElement(QStringLiteral("variables"));
            const QString label = Label(QStringLiteral("variable"));
            CheckAttributes(label, QStringLiteral("name,value"));
            const QString name = Attr("name");
            if (name.isEmpty())
                Fail(label, QStringLiteral("a variable needs a name"));
            // Without case, because TReport::SetVariable and Variable look names up that way.
            for (const auto &v : FTemplate->Variables)
                if (v.Name.compare(name, Qt::CaseInsensitive) == 0)
                    Fail(label, QStringLiteral("duplicate name '%1'").arg(name));
            FTemplate->Variables.push_back({name, Attr("value")});
            FXml.skipCurrentElement();
        }
    }

    void DataSets()
    {
        CheckAttributes(QStringLiteral("datasets"), QString());
        while (NextChild()) {
            if (FXml.name() != QLatin1String("dataset"))
                UnknownElement(QStringLiteral("datasets"));
            const QString label = Label(QStringLiteral("dataset"));
            CheckAttributes(label, QStringLiteral("name"));
            const QString name = Attr("name");
            if (name.isEmpty())
                Fail(label, QStringLiteral("a data set needs a name"));
            if (FTemplate->DataSetNames.contains(name))
                Fail(label, QStringLiteral("duplicate name '%1'").arg(name));
            FTemplate->DataSetNames.append(name);
            FXml.skipCurrentElement();
        }
    }

    void Page()
    {
        TReportPage page;
        const QString label = Label(QStringLiteral("page"));
        CheckAttributes(label, QStringLiteral("name,width,height,orientation,left,top,right,bottom"));
        page.Name = Attr("name");
        const double w = Number(label, "width", 210, 10);
        const double h = Number(label, "height", 297, 10);
        // Without an orientation the sides are as written; with one they are turned to suit it.
        page.Orientation = TOrientation(Choice(label, "orientation", {QStringLiteral("portrait"), QStringLiteral("landscape")},
                                               w > h ? 1 : 0));
        const bool landscape = page.Orientation == TOrientation::orLandscape;
        // Written 297 by 210 without an orientation, a page is landscape and keeps its sides; with
        // portrait it turns to 210 by 297.
        page.Width = landscape ? std::max(w, h) : std::min(w, h);
        page.Height = landscape ? std::min(w, h) : std::max(w, h);
        page.MarginLeft = Number(label, "left", 10, 0);
        page.MarginTop = Number(label, "top", 10, 0);
        page.MarginRight = Number(label, "right", 10, 0);
        page.MarginBottom = Number(label, "bottom", 10, 0);
        // With 10 mm left and right, a page 210 wide keeps 190; the sums must stay below the sides
        // so that something is left to print on.
        if (page.MarginLeft + page.MarginRight >= page.Width || page.MarginTop + page.MarginBottom >= page.Height)
            Fail(label, QStringLiteral("the margins leave no printable area"));
        while (NextChild()) {
            // A view into the reader's own data, good until it moves on; so it is compared and
            // quoted before Band reads further.
            const auto name = FXml.name();
            auto single = [&](std::unique_ptr<TReportBand> &ASlot, TBandKind AKind) {
                if (ASlot)
                    Fail(Label(name.toString()), QStringLiteral("a page has one <%1> only").arg(name));
                ASlot = Band(AKind);
            };
            if (name == QLatin1String("title"))
                single(page.Title, TBandKind::bkTitle);
            else if (name == QLatin1String("pageheader"))
                single(page.PageHeader, TBandKind::bkPageHeader);
            else if (name == QLatin1String("pagefooter"))
                single(page.PageFooter, TBandKind::bkPageFooter);
            else if (name == QLatin1String("summary"))
                single(page.Summary, TBandKind::bkSummary);
            else if (name == QLatin1String("masterdata"))
                page.DataBands.push_back(Band(TBandKind::bkMasterData));
            else
                UnknownElement(label);
        }
        FTemplate->Pages.push_back(std::move(page));
    }

    // Reads a band and, by calling itself, the bands nested in it. The attributes are taken before
    // the first NextChild, because the reader drops them when it moves on.
    std::unique_ptr<TReportBand> Band(TBandKind AKind)
    {
        auto band = std::make_unique<TReportBand>(AKind);
        const QString label = Label(FXml.name().toString());
        CheckAttributes(label, band->IsDataBand() ? kDataBandAttributes : kBandAttributes);
        Name(label, *band);
        band->Height = Number(label, "height", 0, 0);
        band->Stretch = Bool(label, "stretch", false);
        if (HasAttr("visible"))
            band->Visible = Expression(label, Attr("visible"));
        if (band->IsDataBand()) {
            band->DataSetName = Attr("dataset");
            if (band->DataSetName.isEmpty())
                Fail(label, QStringLiteral("a data band needs a data set"));
            // Checked against the data sets read so far, so a declaration after the page does not
            // count.
            if (!FTemplate->DataSetNames.contains(band->DataSetName))
                Fail(label, QStringLiteral("the data set '%1' is not declared").arg(band->DataSetName));
            band->StartNewPage = Bool(label, "startnewpage", false);
            band->PrintIfDetailEmpty = Bool(label, "printifdetailempty", false);
        }
        while (NextChild()) {
            const auto name = FXml.name();
            auto single = [&](std::unique_ptr<TReportBand> &ASlot, TBandKind AKind) {
                if (ASlot)
                    Fail(label, QStringLiteral("a band has one <%1> only").arg(name));
                ASlot = Band(AKind);
            };
            if (name == QLatin1String("child")) {
                single(band->Child, TBandKind::bkChild);
            } else if (band->IsDataBand() && name == QLatin1String("header")) {
                single(band->Header, TBandKind::bkHeader);
            } else if (band->IsDataBand() && name == QLatin1String("footer")) {
                single(band->Footer, TBandKind::bkFooter);
            } else if (band->IsDataBand() && name == QLatin1String("detaildata")) {
                band->Details.push_back(Band(TBandKind::bkDetailData));
            } else if (auto obj = Object()) {
                band->Objects.push_back(std::move(obj));
            } else {
                // Object has not moved the reader when it returns null, so the message names the
                // right element.
                UnknownElement(label);
            }
        }
        return band;
    }

    void Box(const QString &ALabel, TReportObject &AObj)
    {
        Name(ALabel, AObj);
        AObj.Left = Number(ALabel, "left", 0, 0);
        AObj.Top = Number(ALabel, "top", 0, 0);
        AObj.Width = Number(ALabel, "width", 0, 0);
        AObj.Height = Number(ALabel, "height", 0, 0);
        if (HasAttr("visible"))
            AObj.Visible = Expression(ALabel, Attr("visible"));
    }

    // Returns null, with the reader untouched, for an element that is no object; otherwise the
    // reader is at the element's end on return. CheckAttributes runs before the values are read,
    // so an unknown attribute is reported ahead of a bad value.
    std::unique_ptr<TReportObject> Object()
    {
        const auto name = FXml.name();
        const QString label = Label(name.toString());
        if (name == QLatin1String("text")) {
            auto t = std::make_unique<TTextObject>();
            CheckAttributes(label, kObjectAttributes +
                                       QStringLiteral(",font,size,bold,italic,underline,color,align,valign,"
                                                      "wordwrap,stretch,format,frame,framecolor,fill"));
            Box(label, *t);
            if (HasAttr("font"))
                t->Font.Family = Attr("font");
            t->Font.Size = Number(label, "size", 10, 1);
            t->Font.Bold = Bool(label, "bold", false);
            t->Font.Italic = Bool(label, "italic", false);
            t->Font.Underline = Bool(label, "underline", false);
            t->Font.Color = Color(label, "color", Qt::black);
            t->HAlign = THorzAlign(Choice(label, "align", {QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right"), QStringLiteral("justify")}, 0));
            t->VAlign = TVertAlign(Choice(label, "valign", {QStringLiteral("top"), QStringLiteral("center"), QStringLiteral("bottom")}, 0));
            t->WordWrap = Bool(label, "wordwrap", true);
            t->Stretch = Bool(label, "stretch", false);
            t->DisplayFormat = Attr("format");
            t->FrameWidth = Number(label, "frame", 0, 0);
            t->FrameColor = Color(label, "framecolor", Qt::black);
            // Stays an invalid QColor when not given, which can be told from a real colour such as
            // white.
            t->Fill = Color(label, "fill", QColor());
            // Must follow the attributes, which are gone once the text is read. Elements inside
            // the text are an error, thrown by CheckXml.
            t->Source = FXml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            CheckXml();
            t->Text = Text(label, t->Source);
            return t;
        }
        if (name == QLatin1String("picture")) {
            auto p = std::make_unique<TPictureObject>();
            CheckAttributes(label, kObjectAttributes + QStringLiteral(",keepaspect,file"));
            Box(label, *p);
            p->KeepAspect = Bool(label, "keepaspect", true);
            // Without a file the picture stays empty; with one, an unreadable, oversized or
            // missing file ends the load.
            if (HasAttr("file") && !p->LoadFromData(PictureFile(label, Attr("file"))))
                Fail(label, QStringLiteral("the picture '%1' cannot be read").arg(Attr("file")));
            FXml.skipCurrentElement();
            return p;
        }
        if (name == QLatin1String("barcode")) {
            auto b = std::make_unique<TBarcodeObject>();
            CheckAttributes(label, kObjectAttributes + QStringLiteral(",type,value,showtext,encoding"));
            Box(label, *b);
            b->Type = TBarcodeType(Choice(label, "type", {QStringLiteral("code128"), QStringLiteral("ean13"), QStringLiteral("qr")}, 0));
            b->Source = Attr("value");
            b->Value = Text(label, b->Source);
            // Needs Type to be set already: the text is shown by default except with QR codes.
            b->ShowText = Bool(label, "showtext", b->Type != TBarcodeType::btQr);
            b->Encoding = TBarcodeEncoding(Choice(label, "encoding", {QStringLiteral("utf-8"), QStringLiteral("windows-1251")}, 0));
            FXml.skipCurrentElement();
            return b;
        }
        if (name == QLatin1String("line")) {
            auto l = std::make_unique<TLineObject>();
            CheckAttributes(label, kObjectAttributes + QStringLiteral(",linewidth,color"));
            Box(label, *l);
            l->LineWidth = Number(label, "linewidth", 0.2, 0);
            l->Color = Color(label, "color", Qt::black);
            FXml.skipCurrentElement();
            return l;
        }
        if (name == QLatin1String("frame")) {
            auto f = std::make_unique<TFrameObject>();
            CheckAttributes(label, kObjectAttributes + QStringLiteral(",linewidth,color,fill"));
            Box(label, *f);
            f->LineWidth = Number(label, "linewidth", 0.2, 0);
            f->Color = Color(label, "color", Qt::black);
            f->Fill = Color(label, "fill", QColor());
            FXml.skipCurrentElement();
            return f;
        }
        return nullptr;
    }

    // Pictures of a template live beside it or in the resources; no other path is read.
    QByteArray PictureFile(const QString &ALabel, const QString &AFile)
    {
        // Refuses every name with two dots in a row, even one like a..b.png.
        if (AFile.contains(QLatin1String("..")) || AFile.startsWith(u'/'))
            Fail(ALabel, QStringLiteral("the picture '%1' must lie beside the template").arg(AFile));
        // A template from :/reports/a.xml looks in :/reports. A source name without a directory is
        // taken against the working directory.
        QFile f(QFileInfo(FSource).absolutePath() + u'/' + AFile);
        // Empty data makes LoadFromData fail, which the caller reports as a picture that cannot be
        // read.
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxPictureBytes)
            return {};
        return f.readAll();
    }

    QXmlStreamReader FXml;
    QString FSource;
    TReportTemplate *FTemplate = nullptr;
    QSet<QString> FNames;
    bool FBytesBlank;
};

// Lists a band and all it holds: the band, its header with contents, its objects, its details, the
// footer, then the child. A null band is skipped, so optional ones need no test by the caller.
void CollectBand(TReportBand *ABand, std::vector<TReportObject *> &AOut)
{
    if (!ABand)
        return;
    AOut.push_back(ABand);
    CollectBand(ABand->Header.get(), AOut);
    for (const auto &o : ABand->Objects)
        AOut.push_back(o.get());
    for (const auto &d : ABand->Details)
        CollectBand(d.get(), AOut);
    CollectBand(ABand->Footer.get(), AOut);
    CollectBand(ABand->Child.get(), AOut);
}

} // namespace

std::unique_ptr<TReportTemplate> TReportTemplate::LoadFromFile(const QString &AFileName)
{
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadOnly))
        throw ETemplateError(AFileName, 0, 0, QString(), QStringLiteral("the file cannot be opened: %1").arg(f.errorString()));
    // The file name goes along for messages and as the base for picture files.
    return LoadFromXml(f.readAll(), AFileName);
}

std::unique_ptr<TReportTemplate> TReportTemplate::LoadFromXml(const QByteArray &AXml, const QString &ASourceName)
{
    return TLoader(AXml, ASourceName).Run();
}

// The pointers are borrowed from the template and end with it. In each page the summary comes
// before the page footer, and the list is built anew at each call.
std::vector<TReportObject *> TReportTemplate::AllObjects() const
{
    std::vector<TReportObject *> all;
    for (const auto &p : Pages) {
        CollectBand(p.Title.get(), all);
        CollectBand(p.PageHeader.get(), all);
        for (const auto &b : p.DataBands)
            CollectBand(b.get(), all);
        CollectBand(p.Summary.get(), all);
        CollectBand(p.PageFooter.get(), all);
    }
    return all;
}

TReportObject *TReportTemplate::FindObject(const QString &AName) const
{
    // Nameless objects have an empty name and would match, so the first of them would be returned
    // for no reason.
    if (AName.isEmpty())
        return nullptr;
    for (TReportObject *o : AllObjects())
        if (o->Name.compare(AName, Qt::CaseInsensitive) == 0)
            return o;
    return nullptr;
}

} // namespace Report
