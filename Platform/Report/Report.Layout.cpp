// TLayout: one run of a report template into pages: the data bands row by row, new pages with
// their headers and footers, aggregates, variables and each band's objects as page items.

#include "Platform/Report/Report.Layout_p.h"

#include "Platform/Report/Report.Barcode_p.h"
#include "Platform/Report/Report.Painter.h"

#include <QLoggingCategory>

namespace Report {

namespace {

Q_LOGGING_CATEGORY(lcReport, "velmora.report")

constexpr double kEpsilonMm = 1e-6;

QString ObjectLabel(const TReportObject &AObject)
{
    return AObject.Name.isEmpty() ? QStringLiteral("(unnamed)") : QStringLiteral("'%1'").arg(AObject.Name);
}

// Visits a band before its header, details, footer and child, each with everything below it. A
// null band ends the descent, so the pointers need no check before the call.
template <typename F>
void ForEachBand(const TReportBand *ABand, F &&AFunc)
{
    if (!ABand)
        return;
    AFunc(ABand);
    ForEachBand(ABand->Header.get(), AFunc);
    for (const auto &d : ABand->Details)
        ForEachBand(d.get(), AFunc);
    ForEachBand(ABand->Footer.get(), AFunc);
    ForEachBand(ABand->Child.get(), AFunc);
}

} // namespace

TLayout::TLayout(TReport &AReport, int ATotalPages)
    : FReport(AReport), FTemplate(*AReport.FTemplate), FTotalPages(ATotalPages)
{
}

// A plain search of the template's sources, with nothing parsed or evaluated. The word inside a
// quoted text, or in a variable no object uses, therefore also answers true.
bool TLayout::NeedsTotalPages(const TReport &AReport)
{
    const QLatin1String name("totalpages");
    for (const TReportObject *o : AReport.FTemplate->AllObjects()) {
        if (o->Kind() == TObjectKind::okText && static_cast<const TTextObject *>(o)->Source.contains(name, Qt::CaseInsensitive))
            return true;
        if (o->Kind() == TObjectKind::okBarcode &&
            static_cast<const TBarcodeObject *>(o)->Source.contains(name, Qt::CaseInsensitive))
            return true;
    }
    for (const auto &v : AReport.FVariables)
        if (v.Value.contains(name, Qt::CaseInsensitive))
            return true;
    return false;
}

// The order matters: NewPage reads FPage and prints the page header, so the page must be set and
// its aggregates registered first. The summary comes after the data bands and sees their final
// totals. FOut is moved out at the end, so one TLayout serves one run.
TPreparedReport TLayout::Run()
{
    ResolveDataSets();
    for (const TReportPage &page : FTemplate.Pages) {
        FPage = &page;
        // Totals do not carry over from one template page to the next. FBandAccumulators points
        // into FAccumulators, so the two are cleared together.
        FAccumulators.clear();
        FBandAccumulators.clear();
        RegisterAggregates(page);
        NewPage();
        if (page.Title)
            PlaceBand(*page.Title, true);
        for (const auto &band : page.DataBands)
            RunDataBand(*band);
        if (page.Summary)
            PlaceBand(*page.Summary, true);
        EndPage();
    }
    return std::move(FOut);
}

void TLayout::ResolveDataSets()
{
    // The first enabled data set of a name wins here, but a band's own binding below replaces it,
    // as insert overwrites.
    for (TReportDataSet *ds : FReport.EnabledDataSets)
        if (ds && !FDataSets.contains(ds->UserName))
            FDataSets.insert(ds->UserName, ds);
    // A band bound by the client reads its own data set under the template's name too.
    for (const TReportObject *o : FTemplate.AllObjects()) {
        if (o->Kind() != TObjectKind::okBand)
            continue;
        const auto *band = static_cast<const TReportBand *>(o);
        if (band->IsDataBand() && band->DataSet())
            FDataSets.insert(band->DataSetName, band->DataSet());
    }
}

// The client's binding comes before the name in the template. Null means that neither gives a data
// set, and RunDataBand then prints nothing for the band.
TReportDataSet *TLayout::DataSetOf(const TReportBand &ABand) const
{
    return ABand.DataSet() ? ABand.DataSet() : FDataSets.value(ABand.DataSetName);
}

// The place of an aggregate decides when it starts again: in page headers and footers on each new
// page, in a data band's header and footer each time that band starts to run, elsewhere not before
// the next template page. A Sum in a detail's footer thus covers the rows of one master row.
void TLayout::RegisterAggregates(const TReportPage &APage)
{
    const TReportBand *firstMaster = APage.DataBands.empty() ? nullptr : APage.DataBands.front().get();
    RegisterBand(APage.PageHeader.get(), TReset::rsPage, nullptr, firstMaster);
    RegisterBand(APage.PageFooter.get(), TReset::rsPage, nullptr, firstMaster);
    RegisterBand(APage.Title.get(), TReset::rsReport, nullptr, firstMaster);
    RegisterBand(APage.Summary.get(), TReset::rsReport, nullptr, firstMaster);
    for (const auto &master : APage.DataBands) {
        ForEachBand(master.get(), [&](const TReportBand *band) {
            if (band->IsDataBand()) {
                RegisterBand(band, TReset::rsReport, nullptr, band);
                RegisterBand(band->Header.get(), TReset::rsGroup, band, band);
                RegisterBand(band->Footer.get(), TReset::rsGroup, band, band);
            }
        });
    }
}

// Registers the aggregates of one band (not of its sub-bands but its child).
void TLayout::RegisterBand(const TReportBand *ABand, TReset AReset, const TReportBand *AGroup, const TReportBand *ADefault)
{
    // A child shares the reset, group and default band of the band it hangs on. Callers pass
    // optional bands unchecked, since null ends the loop at once.
    for (; ABand; ABand = ABand->Child.get()) {
        // Conditions are registered as well as texts, because Aggregate answers 0 for a call it
        // does not know.
        if (ABand->Visible)
            RegisterExpression(*ABand->Visible, AReset, AGroup, ADefault);
        for (const auto &o : ABand->Objects) {
            if (o->Visible)
                RegisterExpression(*o->Visible, AReset, AGroup, ADefault);
            if (o->Kind() == TObjectKind::okText)
                for (const TExpression *e : static_cast<const TTextObject &>(*o).Text.Expressions())
                    RegisterExpression(*e, AReset, AGroup, ADefault);
            if (o->Kind() == TObjectKind::okBarcode)
                for (const TExpression *e : static_cast<const TBarcodeObject &>(*o).Value.Expressions())
                    RegisterExpression(*e, AReset, AGroup, ADefault);
        }
    }
}

// The addresses of the expression and of its call are kept, and Aggregate later finds the total by
// the call's address. The template's expressions must therefore stay where they are during the
// run.
void TLayout::RegisterExpression(const TExpression &AExpression, TReset AReset, const TReportBand *AGroup,
                                 const TReportBand *ADefault)
{
    for (const TAggregateCall &call : AExpression.Aggregates()) {
        TAccumulator acc;
        acc.Expression = &AExpression;
        acc.Call = &call;
        acc.Reset = AReset;
        acc.GroupBand = AGroup;
        if (!call.BandName.isEmpty()) {
            const TReportObject *o = FTemplate.FindObject(call.BandName);
            if (!o || o->Kind() != TObjectKind::okBand || !static_cast<const TReportBand *>(o)->IsDataBand())
                throw EReportError(QStringLiteral("%1: '%2' is no data band").arg(AExpression.Text(), call.BandName));
            acc.Band = static_cast<const TReportBand *>(o);
        } else {
            // A sum over a data set's field counts the rows of the band that walks that data set.
            const auto names = AExpression.DataSetNames();
            if (!names.isEmpty()) {
                // Sum(DS."FIELD") in a summary follows the first data band in AllObjects order
                // that names DS, even if it is not the first master.
                for (const TReportObject *o : FTemplate.AllObjects()) {
                    const auto *band = o->Kind() == TObjectKind::okBand ? static_cast<const TReportBand *>(o) : nullptr;
                    if (band && band->IsDataBand() && band->DataSetName == names.front().first) {
                        acc.Band = band;
                        break;
                    }
                }
            }
            if (!acc.Band)
                acc.Band = ADefault;
        }
        // Without a data band there are no rows to add up; the call stays unregistered and reads
        // as 0.
        if (!acc.Band)
            continue;
        // The band's list holds pointers to the stored accumulators, so the container must keep
        // its elements in place while more are added. A call registered already is not listed
        // again, or each row would count twice.
        auto [it, added] = FAccumulators.emplace(&call, acc);
        if (added)
            FBandAccumulators[acc.Band].push_back(&it->second);
    }
}

Rtl::TVariant TLayout::Aggregate(const TAggregateCall &ACall) const
{
    const auto it = FAccumulators.find(&ACall);
    if (it == FAccumulators.end())
        return ACall.Kind == TAggregateKind::akCount ? Rtl::TVariant(qint64(0)) : Rtl::TVariant(qint64(0));
    const TAccumulator &acc = it->second;
    if (ACall.Kind == TAggregateKind::akCount)
        return Rtl::TVariant(acc.Count);
    return acc.AllInt ? Rtl::TVariant(acc.IntSum) : Rtl::TVariant(acc.Sum);
}

// Adds the current row to every aggregate that follows this band. RunDataBand calls it once the
// row is printed, so an aggregate inside the data band itself shows the total of the rows before.
void TLayout::Accumulate(const TReportBand &ABand)
{
    const auto it = FBandAccumulators.constFind(&ABand);
    if (it == FBandAccumulators.constEnd())
        return;
    for (TAccumulator *acc : *it) {
        ++acc->Count;
        if (acc->Call->Kind != TAggregateKind::akSum)
            continue;
        Rtl::TVariant v;
        try {
            v = acc->Expression->EvaluateArgument(*acc->Call, *this);
        } catch (const EExpressionError &e) {
            throw EReportError(QStringLiteral("%1: %2").arg(acc->Expression->Text(), e.Message()));
        }
        // A row without a value leaves the sum alone and does not turn a whole-number sum into a
        // floating one.
        if (v.IsNull() || v.IsEmpty())
            continue;
        double d = 0;
        try {
            d = v.ToDouble();
        } catch (const Rtl::Exception &) {
            throw EReportError(QStringLiteral("%1: '%2' is not a number").arg(acc->Expression->Text(), v.ToString()));
        }
        // The floating sum is kept beside the integer one, so the switch loses no earlier row: 2,
        // 3 and 0.5 leave IntSum at 5, Sum at 5.5 and AllInt false, and Aggregate returns 5.5. An
        // integer overflow switches in the same way.
        acc->Sum += d;
        if (v.IsInteger() && acc->AllInt && !__builtin_add_overflow(acc->IntSum, v.ToInt64(), &acc->IntSum))
            continue;
        acc->AllInt = false;
    }
}

// An unknown data set reads as Null here and raises no error.
Rtl::TVariant TLayout::FieldValue(const QString &ADataSet, const QString &AField) const
{
    const TReportDataSet *ds = FDataSets.value(ADataSet);
    return ds ? ds->GetValue(AField) : Rtl::TVariant::Null();
}

// Parses a variable at its first use and keeps the result in FVariableCache. Fixed texts are
// returned as stored, while expressions are evaluated at every use, since the page, the line and
// the fields change during the run.
bool TLayout::FindVariable(const QString &AName, Rtl::TVariant &AValue) const
{
    const QString key = AName.toLower();
    auto it = FVariableCache.find(key);
    if (it == FVariableCache.end()) {
        const TVariableDef *def = nullptr;
        // The loop runs to the end, so of several definitions with one name the last counts.
        for (const auto &v : FReport.FVariables)
            if (v.Name.compare(AName, Qt::CaseInsensitive) == 0)
                def = &v;
        if (!def)
            return false;
        TVariable var;
        if (def->Value.contains(QLatin1String("\r\n"))) {
            var.IsText = true;
            var.Text = Rtl::TVariant(def->Value);
        } else if (def->Value.trimmed().isEmpty()) {
            var.IsText = true;
            var.Text = Rtl::TVariant::Null();
        } else {
            try {
                var.Expression = std::make_shared<TExpression>(TExpression::Parse(def->Value));
            } catch (const EExpressionError &e) {
                throw EReportError(QStringLiteral("Variable %1: %2").arg(def->Name, e.Message()));
            }
        }
        it = FVariableCache.insert(key, var);
    }
    if (it->IsText) {
        AValue = it->Text;
        return true;
    }
    // The list holds the variables now being evaluated. With a defined as b+1 and b as a, reading
    // a reaches b and then a again, which would recurse without end.
    if (FEvaluatingVariables.contains(key))
        throw EReportError(QStringLiteral("Variable %1 refers to itself").arg(AName));
    FEvaluatingVariables.append(key);
    // Evaluate can come back here for another variable and insert it into the cache, which may
    // invalidate the iterator; this copy keeps the expression alive.
    const std::shared_ptr<TExpression> expr = it->Expression;
    try {
        AValue = expr->Evaluate(*this);
    } catch (const EExpressionError &e) {
        FEvaluatingVariables.removeLast();
        throw EReportError(QStringLiteral("Variable %1: %2").arg(AName, e.Message()));
    } catch (...) {
        // Each way out takes the name off again, or the next use of the variable would be reported
        // as a reference to itself. Errors already worded by an inner variable pass through
        // unchanged.
        FEvaluatingVariables.removeLast();
        throw;
    }
    FEvaluatingVariables.removeLast();
    return true;
}

void TLayout::NewPage()
{
    if (int(FOut.Pages.size()) >= kMaxReportPages)
        throw EReportError(QStringLiteral("The report needs more than %1 pages").arg(kMaxReportPages));
    TPreparedPage page;
    page.Width = FPage->Width;
    page.Height = FPage->Height;
    FOut.Pages.push_back(std::move(page));
    FCursorY = FPage->MarginTop;
    // The footer's space is held back from the start: a height of 297 with a bottom margin of 10
    // and a footer of 15 puts FBottom at 272.
    FBottom = FPage->Height - FPage->MarginBottom - (FPage->PageFooter ? FPage->PageFooter->Height : 0);
    FBody = false;
    // The old page's footer has been built by now, as EndPage runs before each further NewPage, so
    // its totals can be dropped.
    for (auto &[call, acc] : FAccumulators) {
        if (acc.Reset == TReset::rsPage) {
            acc.Sum = 0;
            acc.IntSum = 0;
            acc.AllInt = true;
            acc.Count = 0;
        }
    }
    if (FPage->PageHeader) {
        // The reference stays valid because PlaceBand without ABody never starts a page, which
        // could move the elements of Pages.
        std::vector<TPageItem> &items = FOut.Pages.back().Items;
        const size_t first = items.size();
        PlaceBand(*FPage->PageHeader, false);
        for (size_t i = first; i < items.size(); ++i)
            items[i].PageBand = true;
    }
    // The column headers of all data bands now running are repeated, the outer ones first. They do
    // not count as body, so FBody stays false until a row or another body band is placed.
    const auto headers = FActiveHeaders;
    for (const TReportBand *h : headers)
        PlaceBand(*h, false);
}

// Builds the footer when the page is full, so that it sees the page's totals. It stands at a fixed
// height above the bottom margin, whatever the cursor, and so does not go through PlaceBand.
void TLayout::EndPage()
{
    if (!FPage->PageFooter)
        return;
    const TReportBand &footer = *FPage->PageFooter;
    if (!IsVisible(footer))
        return;
    std::vector<TPageItem> items;
    BuildBand(footer, items);
    const double top = FPage->Height - FPage->MarginBottom - footer.Height;
    for (TPageItem &item : items) {
        item.Rect.translate(FPage->MarginLeft, top);
        item.BandIndex = FBandIndex;
        item.PageBand = true;
        FOut.Pages.back().Items.push_back(std::move(item));
    }
    ++FBandIndex;
}

// Prints one band's rows and, by recursion, the details of each row. FLines is a stack with one
// counter for each nested data band, pushed and popped here.
void TLayout::RunDataBand(const TReportBand &ABand)
{
    TReportDataSet *ds = DataSetOf(ABand);
    if (!ds)
        return;
    for (auto &[call, acc] : FAccumulators) {
        if (acc.Reset == TReset::rsGroup && acc.GroupBand == &ABand) {
            acc.Sum = 0;
            acc.IntSum = 0;
            acc.AllInt = true;
            acc.Count = 0;
        }
    }
    FLines.push_back(0);
    bool any = false;
    qint64 rows = 0;
    for (ds->First(); !ds->Eof(); ds->Next()) {
        // Rows left out or hidden below count towards the limit too.
        if (++rows > kMaxBandRows)
            throw EReportError(QStringLiteral("The data set '%1' gives more than %2 rows").arg(ds->UserName).arg(kMaxBandRows));
        // A master whose details all come out empty is left out, unless it prints anyway.
        if (!ABand.PrintIfDetailEmpty) {
            bool anyDetail = false;
            bool empty = true;
            // Only details that have a data set are asked, so a master without any prints
            // normally. The test moves a detail to its first row, which does no harm because
            // RunDataBand starts it with First again.
            for (const auto &d : ABand.Details) {
                if (TReportDataSet *detail = DataSetOf(*d)) {
                    anyDetail = true;
                    detail->First();
                    empty = empty && detail->Eof();
                }
            }
            if (anyDetail && empty)
                continue;
        }
        // Counted before the band's condition is evaluated, so a hidden row uses up a number and
        // one left out for empty details does not. Of three rows with the second hidden, the
        // others are 1 and 3; with the second left out, they are 1 and 2.
        ++FLines.back();
        // A row its band hides prints nothing: no column header, no details.
        if (!IsVisible(ABand))
            continue;
        // The first row stays on the page already begun, and FBody prevents a second break when
        // the page holds no body band yet.
        if (ABand.StartNewPage && FLines.back() > 1 && FBody) {
            EndPage();
            NewPage();
        }
        // The column header waits for the first visible row, so a band without one prints neither
        // header nor footer.
        if (!any) {
            any = true;
            if (ABand.Header) {
                PlaceBand(*ABand.Header, true);
                // Added only after it is placed: if placing it starts a new page, NewPage does not
                // yet repeat it and it prints once.
                FActiveHeaders.push_back(ABand.Header.get());
            }
        }
        // The row is added after it is placed, so a row that moves to a new page counts in that
        // page's totals and not in the footer of the page before.
        if (PlaceBand(ABand, true))
            Accumulate(ABand);
        for (const auto &d : ABand.Details)
            RunDataBand(*d);
    }
    // Taken off before the footer is placed, so a footer that moves to a new page does not bring
    // the column header with it.
    if (ABand.Header)
        std::erase(FActiveHeaders, ABand.Header.get());
    if (any && ABand.Footer)
        PlaceBand(*ABand.Footer, true);
    // The counter goes last; the footer still prints with the band's final line number on top.
    FLines.pop_back();
}

// The handler runs before Visible is read, so what it changes in the object takes effect at once.
// An object can be asked about more than once for one printing: RunDataBand and PlaceBand both ask
// for a data band, and a band that changes page is built twice.
bool TLayout::IsVisible(const TReportObject &AObject)
{
    if (FReport.OnBeforePrint)
        FReport.OnBeforePrint(const_cast<TReportObject *>(&AObject));
    if (!AObject.Visible)
        return true;
    try {
        const Rtl::TVariant v = AObject.Visible->Evaluate(*this);
        // Null and Empty hide the object. Of texts only "true" shows it, ignoring case and outer
        // blanks, so the text '1' hides it while the number 1 shows it.
        if (v.IsNull() || v.IsEmpty())
            return false;
        if (v.VarType() == Rtl::TVarType::varUString)
            return v.ToString().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        return v.ToDouble() != 0.0;
    } catch (const EExpressionError &e) {
        Fail(AObject, e);
    }
}

// Builds the band first, because its height is known only then, and afterwards decides where it
// goes. False means that the band is hidden, and its child is then skipped too.
bool TLayout::PlaceBand(const TReportBand &ABand, bool ABody)
{
    if (!IsVisible(ABand))
        return false;
    std::vector<TPageItem> items;
    double height = BuildBand(ABand, items);
    // A break helps only when the page already holds body bands. On a fresh page the band would
    // find no more room on the next one, so it is cut below instead.
    if (height > FBottom - FCursorY + kEpsilonMm && ABody && FBody) {
        EndPage();
        NewPage();
        // Built again rather than moved, as page numbers and page totals may differ on the new
        // page.
        items.clear();
        height = BuildBand(ABand, items);
    }
    const double available = std::max(0.0, FBottom - FCursorY);
    if (height > available + kEpsilonMm) {
        qCWarning(lcReport, "band %s (%.1f mm) is taller than the printable area (%.1f mm) and is cut",
                  qPrintable(ObjectLabel(ABand)), height, available);
        height = available;
        // With 40 mm left for a band of 55, an item starting at 45 is dropped and one from 30 to
        // 50 ends at 40.
        std::erase_if(items, [&](const TPageItem &i) { return i.Rect.top() >= height; });
        for (TPageItem &i : items)
            if (i.Rect.bottom() > height)
                i.Rect.setBottom(height);
    }
    // Taken only now, since NewPage above may have moved the elements of Pages.
    auto &page = FOut.Pages.back();
    for (TPageItem &item : items) {
        item.Rect.translate(FPage->MarginLeft, FCursorY);
        item.BandIndex = FBandIndex;
        page.Items.push_back(std::move(item));
    }
    ++FBandIndex;
    FCursorY += height;
    if (ABody)
        FBody = true;
    // A child prints right after the band it belongs to, and only when that band printed.
    if (ABand.Child)
        PlaceBand(*ABand.Child, ABody);
    return true;
}

// Positions are relative to the band's top left corner; the callers add the margin and the cursor.
// The height is never less than the template's and grows to the lowest item, of which a line
// counts by its top only.
double TLayout::BuildBand(const TReportBand &ABand, std::vector<TPageItem> &AItems)
{
    const size_t first = AItems.size();
    for (const auto &o : ABand.Objects)
        if (IsVisible(*o))
            BuildObject(*o, AItems);
    double height = ABand.Height;
    for (size_t i = first; i < AItems.size(); ++i)
        height = std::max(height, AItems[i].Kind == TItemKind::ikLine ? AItems[i].Rect.top() : AItems[i].Rect.bottom());
    // A stretching band keeps its boxes as tall as the band, so the cells of a row stay even.
    if (ABand.Stretch && height > ABand.Height + kEpsilonMm) {
        // In a band of 6 mm where one text grows to 14, a neighbour that ended at 6 is drawn down
        // to 14 too, while one ending at 4 keeps its size. Pictures are not distorted.
        for (size_t i = first; i < AItems.size(); ++i) {
            TPageItem &item = AItems[i];
            if (item.Kind != TItemKind::ikPicture && item.Rect.bottom() >= ABand.Height - kEpsilonMm)
                item.Rect.setBottom(height);
        }
    }
    return height;
}

void TLayout::BuildObject(const TReportObject &AObject, std::vector<TPageItem> &AItems)
{
    TPageItem item;
    item.Rect = QRectF(AObject.Left, AObject.Top, AObject.Width, AObject.Height);
    try {
        switch (AObject.Kind()) {
        case TObjectKind::okText: {
            const auto &t = static_cast<const TTextObject &>(AObject);
            item.Kind = TItemKind::ikText;
            // A text that is one expression also keeps the value itself, by which HoldsNumber
            // later tells a number from text.
            if (const TExpression *single = t.Text.SingleExpression()) {
                item.Value = single->Evaluate(*this);
                item.Text = DisplayText(item.Value, t.DisplayFormat, Rtl::FormatSettings());
            } else {
                item.Text = t.Text.Evaluate(*this, t.DisplayFormat, Rtl::FormatSettings());
            }
            item.DisplayFormat = t.DisplayFormat;
            item.Font = t.Font;
            item.HAlign = t.HAlign;
            item.VAlign = t.VAlign;
            item.WordWrap = t.WordWrap;
            item.LineWidth = t.FrameWidth;
            item.Color = t.FrameColor;
            item.Fill = t.Fill;
            // Stretching only enlarges: the box never gets lower than the template's height.
            if (t.Stretch && !item.Text.isEmpty())
                item.Rect.setHeight(std::max(t.Height, MeasureTextHeight(item.Text, t.Font, t.Width, t.WordWrap)));
            break;
        }
        case TObjectKind::okPicture: {
            const auto &p = static_cast<const TPictureObject &>(AObject);
            item.Kind = TItemKind::ikPicture;
            item.Image = p.Picture;
            item.KeepAspect = p.KeepAspect;
            break;
        }
        case TObjectKind::okBarcode: {
            const auto &b = static_cast<const TBarcodeObject &>(AObject);
            // A barcode adds its own items to the list, so the item begun above is dropped.
            AppendBarcode(b, b.Value.Evaluate(*this, QString(), Rtl::FormatSettings()), AItems);
            return;
        }
        case TObjectKind::okLine: {
            const auto &l = static_cast<const TLineObject &>(AObject);
            item.Kind = TItemKind::ikLine;
            item.LineWidth = l.LineWidth;
            item.Color = l.Color;
            break;
        }
        case TObjectKind::okFrame: {
            const auto &f = static_cast<const TFrameObject &>(AObject);
            item.Kind = TItemKind::ikFrame;
            item.LineWidth = f.LineWidth;
            item.Color = f.Color;
            item.Fill = f.Fill;
            break;
        }
        case TObjectKind::okBand:
            return;
        }
    } catch (const EExpressionError &e) {
        Fail(AObject, e);
    }
    AItems.push_back(std::move(item));
}

// Always throws, and IsVisible relies on that, having no result to return after the call.
// Positions count from 0 internally and from 1 in the message, so a defect at the first character
// is reported as position 1.
void TLayout::Fail(const TReportObject &AObject, const EExpressionError &AError) const
{
    throw EReportError(QStringLiteral("Object %1: expression error at position %2: %3")
                           .arg(ObjectLabel(AObject))
                           .arg(AError.Position() + 1)
                           .arg(AError.Detail()));
}

} // namespace Report
