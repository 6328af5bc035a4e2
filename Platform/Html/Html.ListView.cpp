/*
 * Shows the rows of a row set as template-made entries and keeps at most one of them focused.
 * LoadFromRowData expands the template for each row, then UpdateEntries compares the result with
 * the markup of the last load and splices in just the changed run; when it declines, the whole
 * document is set anew. FEntries, FEntryIds and FFocused are indexed alike, so TakeEntries has to
 * follow a change of the entries. Loads and focus moves end in NoteOwnChange, because a revision
 * the list did not record makes the next load a full one.
 */
#include "Platform/Html/Html.ListView.h"

#include "Platform/Html/Html.Document_p.h"

#include "Platform/Html/Html.Escape.h"
#include "Platform/Html/Html.XmlNode.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace Html {

namespace {

const QString kFocusedClass = QStringLiteral("focused");

} // namespace

THtmlListView::THtmlListView(QWidget *parent) : THtmlPanel(parent) {}

THtmlListView::~THtmlListView() = default;

void THtmlListView::SetItemTemplate(const QString &ATemplate) { FItemTemplate = ATemplate; }

// For "<p>{{name}}</p>" the opening is found at 3 and the closing at 9; NAME is looked up, since
// field names are upper-cased, and the scan goes on at 11.
QString THtmlListView::ExpandTemplate(const QString &ATemplate, const THtXMLNode &ARow)
{
    QString out;
    out.reserve(ATemplate.size() * 2);
    qsizetype i = 0;
    while (i < ATemplate.size()) {
        const qsizetype open = ATemplate.indexOf(QLatin1String("{{"), i);
        if (open < 0)
            break;
        // Three braces also begin with two, so the raw form is tested before the closing text is
        // chosen.
        const bool raw = ATemplate.mid(open, 3) == QLatin1String("{{{");
        const QLatin1String closing = raw ? QLatin1String("}}}") : QLatin1String("}}");
        const qsizetype nameStart = open + (raw ? 3 : 2);
        const qsizetype close = ATemplate.indexOf(closing, nameStart);
        // An unclosed placeholder stays as written: the tail after the loop starts at i, which
        // still lies before it.
        if (close < 0)
            break;
        out += QStringView(ATemplate).mid(i, open - i);
        const QString value = ARow.Attribute(ATemplate.mid(nameStart, close - nameStart).trimmed().toUpper());
        out += raw ? value : Escape(value);
        i = close + closing.size();
    }
    out += QStringView(ATemplate).mid(i);
    return out;
}

void THtmlListView::LoadFromRowData(const THtXMLNode &ARowData)
{
    QStringList markup;
    markup.reserve(ARowData.ChildCount());
    for (int i = 0; i < ARowData.ChildCount(); ++i)
        markup << ExpandTemplate(FItemTemplate, *ARowData.Child(i));
    if (!UpdateEntries(markup)) {
        SetHtml(markup.join(QString()));
        TakeEntries();
    }
    // Reset only now, because UpdateEntries needs the old index to take the focus class off an
    // entry it keeps.
    FFocused = -1;
    // Entries are matched to their markup only when each row made one entry.
    if (FEntries.size() == markup.size())
        FEntryMarkup = std::move(markup);
    else
        FEntryMarkup.clear();
    NoteOwnChange();
}

bool THtmlListView::UpdateEntries(const QStringList &AMarkup)
{
    const qsizetype oldCount = FEntryMarkup.size();
    const qsizetype newCount = AMarkup.size();
    // Old handles and indices can be reused only if nobody else has changed the document.
    // FEntryMarkup is also empty when rows and entries did not match one to one.
    if (oldCount == 0 || newCount == 0 || Document().Revision() != FOwnRevision || Body().Children() != FEntries)
        return false;
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && FEntryMarkup[prefix] == AMarkup[prefix])
        ++prefix;
    // The suffix stops where the prefix ended, so equal rows are not counted twice. From A,B,C to
    // A,X,C both are 1 and one entry of three is replaced; with two of three changed, 4 > 3 asks
    // for a full load.
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           FEntryMarkup[oldCount - 1 - suffix] == AMarkup[newCount - 1 - suffix])
        ++suffix;
    // Most of the list anew: one load is cheaper than taking the old entries apart.
    if (2 * (newCount - prefix - suffix) > newCount)
        return false;
    if (THtmlElement focused = Entry(FFocused))
        focused.RemoveClass(kFocusedClass);
    // Either side may have the longer run. From A,B,C to A,C the new run is empty and the splice
    // only removes B; identical lists skip it.
    if (prefix + suffix < oldCount || prefix + suffix < newCount) {
        QString html;
        for (qsizetype i = prefix; i < newCount - suffix; ++i)
            html += AMarkup[i];
        Document().SpliceChildren(Detail::THtmlDocument::Node(Body()), int(prefix), int(oldCount - prefix - suffix), html);
        DropDetachedWidgets();
    }
    TakeEntries();
    if (!PreservePositionOnHtmlChange())
        SetScrollPosition(QPoint());
    return true;
}

// Ids are copied here, so EntryId and IndexOfId keep answering the id an entry had at this moment.
void THtmlListView::TakeEntries()
{
    FEntries = Body().Children();
    FEntryIds.clear();
    FEntryIds.reserve(FEntries.size());
    for (const THtmlElement &entry : FEntries)
        FEntryIds << entry.Id();
}

void THtmlListView::NoteOwnChange() { FOwnRevision = Document().Revision(); }

// Emptying FEntryMarkup makes the next load a full one. OnChange is not called.
void THtmlListView::Clear()
{
    SetHtml(QString());
    FEntries.clear();
    FEntryIds.clear();
    FEntryMarkup.clear();
    FFocused = -1;
}

// An index outside the list gives an empty handle, so callers can pass FFocused while it is -1.
THtmlElement THtmlListView::Entry(int AIndex) const
{
    return AIndex >= 0 && AIndex < Count() ? FEntries.at(AIndex) : THtmlElement();
}

QString THtmlListView::EntryId(int AIndex) const
{
    return AIndex >= 0 && AIndex < Count() ? FEntryIds.at(AIndex) : QString();
}

int THtmlListView::IndexOfId(const QString &AId) const
{
    // Entries without an id are stored as empty texts, which an empty AId would otherwise match.
    return AId.isEmpty() ? -1 : int(FEntryIds.indexOf(AId));
}

// Focusing the same entry again still scrolls to it, but does not call OnChange.
void THtmlListView::SetFocusedIndex(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        AIndex = -1;
    const bool moved = AIndex != FFocused;
    if (THtmlElement old = Entry(FFocused))
        old.RemoveClass(kFocusedClass);
    FFocused = AIndex;
    if (THtmlElement entry = Entry(AIndex)) {
        entry.AddClass(kFocusedClass);
        ScrollIntoMiddle(entry);
    }
    NoteOwnChange();
    if (moved && OnChange)
        OnChange(*this);
}

bool THtmlListView::FocusById(const QString &AId)
{
    const int index = IndexOfId(AId);
    if (index < 0)
        return false;
    SetFocusedIndex(index);
    return true;
}

void THtmlListView::ScrollIntoMiddle(const THtmlElement &AEntry)
{
    // The class change may have altered the layout, so the rectangle is read after a refresh.
    Refresh();
    const QRect rect = AEntry.Rect();
    if (rect.isEmpty())
        return;
    const int viewHeight = viewport()->height();
    const int limit = std::max(0, DocumentSize().height() - viewHeight);
    // With a view 200 high and a document of 550, a centre at 500 asks for 400 and gets 350; a
    // centre at 60 asks for -40 and gets 0.
    const int y = std::clamp(rect.center().y() - viewHeight / 2, 0, limit);
    SetScrollPosition(QPoint(ScrollPosition().x(), y));
}

void THtmlListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Only noted here; OnDblClick waits for the release, when the focus has already moved to the
    // entry.
    FDoubleClick = true;
    THtmlPanel::mouseDoubleClickEvent(event);
}

void THtmlListView::mouseReleaseEvent(QMouseEvent *event)
{
    const bool doubleClick = FDoubleClick;
    FDoubleClick = false;
    const QPoint position = event->position().toPoint();
    const Qt::MouseButton button = event->button();
    // An element handler may close the view.
    const QPointer<THtmlListView> self(this);
    THtmlPanel::mouseReleaseEvent(event);
    if (!self || button != Qt::LeftButton)
        return;
    int index = -1;
    // Climbs from the innermost element under the pointer until an ancestor is an entry; off the
    // entries, index stays -1.
    for (THtmlElement e = ElementAt(position); e && index < 0; e = e.Parent())
        index = int(FEntries.indexOf(e));
    if (index >= 0 && index != FFocused) {
        if (THtmlElement old = Entry(FFocused))
            old.RemoveClass(kFocusedClass);
        FFocused = index;
        FEntries[index].AddClass(kFocusedClass);
        NoteOwnChange();
        Refresh();
        if (OnChange)
            OnChange(*this);
        // OnChange may have destroyed the view, and OnDblClick is one of its members.
        if (!self)
            return;
    }
    if (doubleClick && OnDblClick)
        OnDblClick(*this);
}

} // namespace Html
