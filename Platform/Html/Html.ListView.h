#pragma once

#include "Platform/Html/Html.Panel.h"

#include <QList>
#include <QString>

#include <functional>

namespace Html {

class THtXMLNode;

// A list of entries drawn from one item template over the rows of an XML row set (a root with
// one child per row, the row's attributes its fields). In the template "{{FIELD}}" stands for
// the field's text, escaped, and "{{{FIELD}}}" for the field taken as markup (the caller escapes
// the data texts inside it); a field the row lacks gives an empty text. Each entry is named by
// the id of its outermost element (a template has one). One entry at a time is focused: it carries
// the class "focused", a click focuses the entry under the pointer.
class THtmlListView : public THtmlPanel {
    Q_OBJECT

public:
    explicit THtmlListView(QWidget *parent = nullptr);
    ~THtmlListView() override;

    void SetItemTemplate(const QString &ATemplate);
    const QString &ItemTemplate() const { return FItemTemplate; }
    // The markup of one row.
    static QString ExpandTemplate(const QString &ATemplate, const THtXMLNode &ARow);

    // Replaces the entries by one per row; nothing is focused afterwards. When the document
    // still holds what the last load made, only the entries whose markup changed are parsed
    // and styled again; otherwise the whole list is loaded at once.
    void LoadFromRowData(const THtXMLNode &ARowData);
    void Clear();

    int Count() const { return int(FEntries.size()); }
    THtmlElement Entry(int AIndex) const;
    // Empty outside 0..Count-1.
    QString EntryId(int AIndex) const;
    // -1 when no entry has that id.
    int IndexOfId(const QString &AId) const;

    int FocusedIndex() const { return FFocused; }
    // Empty when nothing is focused.
    QString FocusedId() const { return EntryId(FFocused); }
    // Focuses the entry (-1 or an index outside the list: none) and scrolls it into the middle
    // of the view; OnChange follows when the focus moved.
    void SetFocusedIndex(int AIndex);
    // False, and the focus unchanged, when no entry has that id.
    bool FocusById(const QString &AId);

    // The focus moved, by a click or by the application.
    std::function<void(THtmlListView &ASender)> OnChange;
    // A left double click anywhere on the view, on an entry (focused first) or not.
    std::function<void(THtmlListView &ASender)> OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void ScrollIntoMiddle(const THtmlElement &AEntry);
    // Brings the entries to AMarkup by replacing the changed run between the unchanged first
    // and last ones; false (nothing touched) when the document is not the last load's.
    bool UpdateEntries(const QStringList &AMarkup);
    void TakeEntries();
    // The document's revision after the list's own last change.
    void NoteOwnChange();

    QString FItemTemplate;
    QList<THtmlElement> FEntries;
    QStringList FEntryIds;
    // The markup each entry was made from, while the document is still as the list left it.
    QStringList FEntryMarkup;
    quint64 FOwnRevision = 0;
    int FFocused = -1;
    bool FDoubleClick = false;
};

} // namespace Html
