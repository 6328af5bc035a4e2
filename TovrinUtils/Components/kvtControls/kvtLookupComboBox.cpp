// The lookup combo box: key and display text, the records on offer, typing search, keys, mouse,
// the watched form and table, and the drop-down button.
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

using Widgets::ColorToQColor;

namespace {

// Letter case is ignored for every use below: field names and filters in SetupLookup, but also key
// texts and display texts when a record is looked for.
bool SameName(const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

// The record is dereferenced untested, so callers check a looked-up record first.
QString FieldText(const TkvtDataRecord *ARecord, const QString &AField) { return ARecord->GetField(AField).AsString(); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void TkvtLookupSettings::SetDataList(TkvtDataList *AValue)
{
    if (FDataList == AValue)
        return;
    FDataList = AValue;
    Changed();
}

// The flag stays up only while Changed runs, which is how LookupSettingsChanged tells a new filter
// from any other change and keeps a key that is still on offer. It is lowered on an exception too,
// or the next unrelated change would pass for a filter change.
void TkvtLookupSettings::SetFilter(const QString &AValue)
{
    if (F.Filter == AValue)
        return;
    F.Filter = AValue;
    FFilterChanging = true;
    try {
        Changed();
    } catch (...) {
        FFilterChanging = false;
        throw;
    }
    FFilterChanging = false;
}

// The values are copied past the setters, so one Changed stands for all of them. The filter flag
// is not raised here, so the combo drops its key even when only the filter differs.
void TkvtLookupSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtLookupSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    FDataList = source->FDataList;
    Changed();
}

// The reference points into a vector: a later Add may move the items, so finish with one column
// before adding the next.
TkvtDropDownColumn &TkvtDropDownColumns::Add() { return FItems.emplace_back(); }

TkvtDropDownColumn &TkvtDropDownColumns::AddColumn(const QString &AFieldName, int AWidth, const QString &ACaption)
{
    TkvtDropDownColumn &column = Add();
    column.FieldName = AFieldName;
    column.Width = AWidth;
    column.Caption = ACaption.isEmpty() ? AFieldName : ACaption;
    return column;
}

// Hidden columns count as zero: widths 100, 50 (hidden) and 80 give 180.
int TkvtDropDownColumns::VisibleWidth() const
{
    int width = 0;
    for (const TkvtDropDownColumn &column : FItems)
        width += column.Visible ? column.Width : 0;
    return width;
}

KVT_ASSIGN_VALUES(TkvtDropDownButton)

// ---------------------------------------------------------------------------------------------
// Construction

TkvtLookupComboBox::TkvtLookupComboBox(QWidget *AParent, Widgets::TComponent *AOwner) : TkvtEdit(AParent, AOwner)
{
    NumberSettings().SetInputMode(TkvtInputMode::imText);
    RightButton().SetVisible(false);
    // The default names are set before the handlers are attached, so they don't reach
    // LookupSettingsChanged while the combo is still being built.
    FLookup.SetKeyFieldName(QStringLiteral("ID"));
    FLookup.SetDisplayFieldName(QStringLiteral("Name"));
    FLookup.OnChange = [this](TkvtSettings *) { LookupSettingsChanged(); };
    FDropDownButton.OnChange = [this](TkvtSettings *) { update(); };
    FDropDownSettings.OnChange = [this](TkvtSettings *) { update(); };
    FNoMatchSettings.OnChange = [this](TkvtSettings *) { update(); };
    WatchParentForm();
}

TkvtLookupComboBox::~TkvtLookupComboBox()
{
    // The combo takes itself out of everything that could still call it: the form's event filter,
    // the list and the table's observers. The list is detached before it is deleted, so it holds
    // no pointer to a combo that is half destroyed.
    if (FParentForm)
        FParentForm->removeEventFilter(this);
    if (FDropDownForm) {
        FDropDownForm->DetachCombo();
        delete FDropDownForm;
        FDropDownForm = nullptr;
    }
    WatchDataList(nullptr);
}

void TkvtLookupComboBox::SetSelectOnly(bool AValue)
{
    FSelectOnly = AValue;
    setCursor(AValue ? Qt::ArrowCursor : Qt::IBeamCursor);
    update();
}

void TkvtLookupComboBox::SetSearchFieldName(const QString &AValue)
{
    FSearchFieldName = AValue;
    // The cached search texts are laid out by the old set of fields, so they can't be used with
    // the new one.
    InvalidateOffer();
}

// ---------------------------------------------------------------------------------------------
// Key, text and lookup

void TkvtLookupComboBox::SetTextInternal(const QString &AValue)
{
    // The earlier value is put back instead of false, so a call made inside another internal
    // change doesn't lift the outer guard. DoChange looks at this flag and starts no search while
    // it is up.
    const bool saved = FInternalChange;
    FInternalChange = true;
    try {
        SetText(AValue);
    } catch (...) {
        FInternalChange = saved;
        throw;
    }
    FInternalChange = saved;
}

void TkvtLookupComboBox::SetKeyValue(const TFieldValue &AValue)
{
    // The key goes in first because UpdateDisplayText reads it. The saved pair is set to the same
    // state, so a later Restore comes back to this key and not to an older one.
    FKeyValue = AValue;
    FIsSearching = false;
    FSavedKeyValue = AValue;
    UpdateDisplayText();
    FSavedDisplayText = Text();
}

void TkvtLookupComboBox::UpdateDisplayText()
{
    // The record is sought in the whole table and not in the offer, so a key that the filter
    // leaves out still shows its text.
    TkvtDataList *list = FLookup.DataList();
    TkvtDataRecord *record = list && !FKeyValue.IsNull() ? list->FindByField(FLookup.KeyFieldName(), FKeyValue) : nullptr;
    SetTextInternal(record ? FieldText(record, FLookup.DisplayFieldName()) : QString());
    // A key without a record shows nothing, and nothing is what a restore brings back for it.
    FLastSearchText = Text();
}

void TkvtLookupComboBox::SetupLookup(TkvtDataList *ADataList, const QString &ADisplayFieldName,
                                     const QString &AKeyFieldName, const QString &ASortFieldName,
                                     TSortDirection ASortDirection, const QString &AFilter)
{
    // Without a sort field the direction means nothing and is stored as asdNone. Comparing the
    // normalised value lets a repeated call with the same arguments count as unchanged.
    const TSortDirection direction = ASortFieldName.isEmpty() ? TSortDirection::asdNone : ASortDirection;
    if (FLookup.DataList() == ADataList && SameName(FLookup.DisplayFieldName(), ADisplayFieldName) &&
        SameName(FLookup.KeyFieldName(), AKeyFieldName) && SameName(FLookup.SortFieldName(), ASortFieldName) &&
        FLookup.SortDirection() == direction && SameName(FLookup.Filter(), AFilter))
        return;
    // With the handler taken off, the setters don't each clear the key and rebuild the offer. It
    // is put back before the single LookupSettingsChanged below, which sees no filter change under
    // way and so clears key and text.
    auto handler = std::move(FLookup.OnChange);
    FLookup.OnChange = nullptr;
    FLookup.SetDataList(ADataList);
    FLookup.SetDisplayFieldName(ADisplayFieldName);
    FLookup.SetKeyFieldName(AKeyFieldName);
    FLookup.SetSortFieldName(ASortFieldName);
    FLookup.SetSortDirection(direction);
    FLookup.SetFilter(AFilter);
    FLookup.OnChange = std::move(handler);
    LookupSettingsChanged();
}

// The watch and the cache come first, since the search for the key below must already read the new
// offer. A change other than the filter drops the key, because the same value could mean another
// record. After a filter change the key survives only if still offered: key 7 stays when 5 and 7
// are left and is cleared when 3 and 5 are left.
void TkvtLookupComboBox::LookupSettingsChanged()
{
    WatchDataList(FLookup.DataList());
    InvalidateOffer();
    if (!FLookup.FilterChanging()) {
        FKeyValue = TFieldValue::Null();
        SetTextInternal(QString());
        FLastSearchText.clear();
    } else if (!FKeyValue.IsNull()) {
        const QString key = FKeyValue.AsString();
        bool found = false;
        for (TkvtDataRecord *record : GetFilteredLookupRecords())
            if (SameName(FieldText(record, FLookup.KeyFieldName()), key)) {
                found = true;
                break;
            }
        if (found) {
            UpdateDisplayText();
        } else {
            FKeyValue = TFieldValue::Null();
            SetTextInternal(QString());
        }
    }
    // An open list still holds rows of the former offer, so it takes them again after the cache
    // was dropped.
    if (FDroppedDown && FDropDownForm)
        FDropDownForm->Refilter();
    update();
}

// Empty parts are left out: "Name; Code,," gives Name and Code. A setting made of separators alone
// gives no fields, and then no record matches a non-empty needle.
QStringList TkvtLookupComboBox::SearchFieldNames() const
{
    const QString source = FSearchFieldName.isEmpty() ? FLookup.DisplayFieldName() : FSearchFieldName;
    static const QRegularExpression separators(QStringLiteral("[;,\\r\\n]"));
    QStringList names;
    for (const QString &part : source.split(separators))
        if (const QString name = part.trimmed(); !name.isEmpty())
            names << name;
    return names;
}

// The cache is built at first use after InvalidateOffer and handed out by reference, so the
// reference must not be kept across a change of table, lookup or search fields. Valid is set last:
// if the filter or a field read throws, the next call builds it again.
const TkvtLookupComboBox::TOfferCache &TkvtLookupComboBox::Offer() const
{
    if (FOffer.Valid)
        return FOffer;
    FOffer = TOfferCache();
    if (TkvtDataList *list = FLookup.DataList()) {
        // The sort order is the offer's own: the table is a shared handbook that grids and other
        // combos show in their own order.
        QList<TSortCondition> order;
        if (FLookup.SortDirection() != TSortDirection::asdNone && !FLookup.SortFieldName().isEmpty())
            order << TSortCondition::Create(FLookup.SortFieldName(), FLookup.SortDirection());
        FOffer.Records = list->FilterAndSort(FLookup.Filter(), order);
        const QStringList fields = SearchFieldNames();
        FOffer.FieldCount = int(fields.size());
        // The texts lie record after record, so field f of record i is at i * FieldCount + f: with
        // two fields, field 1 of record 3 is at 7. MatchingRecords counts on this order.
        FOffer.LowerTexts.reserve(FOffer.Records.size() * size_t(FOffer.FieldCount));
        for (const TkvtDataRecord *record : FOffer.Records)
            for (const QString &field : fields)
                FOffer.LowerTexts.push_back(FieldText(record, field).toLower());
    }
    FOffer.Valid = true;
    return FOffer;
}

// Callers get a copy of the pointers, so their loops go on undisturbed if the cache is dropped
// meanwhile. The records still belong to the table.
std::vector<TkvtDataRecord *> TkvtLookupComboBox::GetFilteredLookupRecords() const { return Offer().Records; }

// The comparison is exact against lowered texts, so a needle with capital letters finds nothing.
// The inner loop stops at the first matching field, which keeps a record that matches in two
// fields from being listed twice. The order of the offer is kept.
std::vector<TkvtDataRecord *> TkvtLookupComboBox::MatchingRecords(const QString &ANeedle) const
{
    const TOfferCache &offer = Offer();
    if (ANeedle.isEmpty())
        return offer.Records;
    std::vector<TkvtDataRecord *> result;
    const size_t fields = size_t(offer.FieldCount);
    for (size_t i = 0; i < offer.Records.size(); ++i)
        for (size_t f = 0; f < fields; ++f)
            if (offer.LowerTexts[i * fields + f].contains(ANeedle)) {
                result.push_back(offer.Records[i]);
                break;
            }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The watched table and form

void TkvtLookupComboBox::WatchDataList(TkvtDataList *AList)
{
    // FWatchedList turns null by itself when the table dies, so two null pointers don't prove that
    // there is nothing left to undo. The connection is tested as well.
    if (FWatchedList == AList && (AList || !FDestroyedConnection))
        return;
    // This must come before FWatchedList is overwritten, or the former table would go on notifying
    // this combo.
    if (FWatchedList)
        FWatchedList->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TkvtLookupComboBox::DataListChanged));
    disconnect(FDestroyedConnection);
    FWatchedList = AList;
    if (!AList)
        return;
    AList->Observers().Subscribe(TkvtDataChangeEvent(this, &TkvtLookupComboBox::DataListChanged));
    FDestroyedConnection = connect(AList, &QObject::destroyed, this, [this] { DataListDestroyed(); });
}

void TkvtLookupComboBox::DataListChanged(QObject *)
{
    // With the list closed only the flag drops, so a long run of table changes costs one rebuild
    // at the next use.
    InvalidateOffer();
    // The open list holds records of the table: it takes them again. A record is told of before
    // its values are stored (Add with values), so the texts are read anew at the next use.
    if (FDroppedDown && FDropDownForm) {
        FDropDownForm->Refilter();
        InvalidateOffer();
    }
}

// ClearDataList raises no OnChange, so LookupSettingsChanged doesn't run against a dying table.
// The offer is dropped because its records belonged to that table, and the saved pair goes too, so
// Restore can't bring back a key of it. OnCloseUp, if the list was open, still sees the old key.
void TkvtLookupComboBox::DataListDestroyed()
{
    FWatchedList = nullptr;
    FDestroyedConnection = {};
    FLookup.ClearDataList();
    InvalidateOffer();
    CloseUp();
    FKeyValue = TFieldValue::Null();
    FSavedKeyValue = TFieldValue::Null();
    FSavedDisplayText.clear();
    FIsSearching = false;
    SetTextInternal(QString());
    FLastSearchText.clear();
    update();
}

void TkvtLookupComboBox::WatchParentForm()
{
    // A combo without a parent is its own window and watches nothing. Repeated calls for the same
    // form return early, so event may call this at each Show.
    QWidget *form = parentWidget() ? window() : nullptr;
    if (form == FParentForm)
        return;
    if (FParentForm)
        FParentForm->removeEventFilter(this);
    FParentForm = form;
    if (form)
        form->installEventFilter(this);
}

bool TkvtLookupComboBox::event(QEvent *AEvent)
{
    const bool result = TkvtEdit::event(AEvent);
    // A content form shown as a drop-down becomes a window of its own: the watch follows.
    if (AEvent->type() == QEvent::ParentChange || AEvent->type() == QEvent::Show)
        WatchParentForm();
    return result;
}

bool TkvtLookupComboBox::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // The list is a separate window placed by the combo's position, so it would stay behind when
    // the form moves, resizes or hides. The event isn't consumed and goes on to the base class.
    if (AWatched == FParentForm && FDroppedDown) {
        switch (AEvent->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide: CloseUp(); break;
        default: break;
        }
    }
    return TkvtEdit::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------------------------
// The list

void TkvtLookupComboBox::ShowList()
{
    // The list form must exist and hold its rows by now. FDroppedDown is set before OnDropDown, so
    // a handler already sees the list as open.
    FDropDownForm->PositionDropDown();
    FDropDownForm->ShowDropDown();
    FDroppedDown = true;
    if (OnDropDown)
        OnDropDown(this);
    update();
}

// Unlike DropDown this doesn't refuse an empty table, so the typed text can still lead to the row
// for no match.
void TkvtLookupComboBox::OpenForTyping()
{
    if (!FDropDownForm)
        FDropDownForm = new TkvtLookupDropDownForm(this);
    FDropDownForm->UpdateFilter(Text());
    ShowList();
}

void TkvtLookupComboBox::DropDown()
{
    TkvtDataList *list = FLookup.DataList();
    if (FDroppedDown || !list || list->Count() == 0)
        return;
    if (!FDropDownForm)
        FDropDownForm = new TkvtLookupDropDownForm(this);
    // With a chosen key the list shows the full offer; filtering by the shown text would leave
    // little more than the record already chosen. Without a key the text narrows the list.
    FDropDownForm->UpdateFilter(FKeyValue.IsNull() ? Text() : QString());
    // Placed before the current row is scrolled to, because the number of rows that fit follows
    // from the window's height: 200 pixels without a header at 22 per row give 9.
    FDropDownForm->PositionDropDown();
    if (!FKeyValue.IsNull())
        if (const TkvtDataRecord *current = list->FindByField(FLookup.KeyFieldName(), FKeyValue)) {
            const auto &rows = FDropDownForm->FilteredRecords();
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i]->RecNo() == current->RecNo()) {
                    FDropDownForm->SetSelectedIndex(int(i));
                    FDropDownForm->EnsureVisible(int(i));
                    break;
                }
        }
    ShowList();
}

void TkvtLookupComboBox::ReleaseList()
{
    if (!FDropDownForm)
        return;
    // Freed after the current event: the list may be handling its own mouse event now.
    FDropDownForm->DetachCombo();
    FDropDownForm->deleteLater();
    FDropDownForm = nullptr;
}

void TkvtLookupComboBox::CloseUp()
{
    if (!FDroppedDown)
        return;
    // Lowered first, so a nested CloseUp returns at once and OnCloseUp is raised once. The handler
    // runs after the list is released and may open it again.
    FDroppedDown = false;
    if (FDropDownForm)
        FDropDownForm->CloseDropDown();
    ReleaseList();
    if (OnCloseUp)
        OnCloseUp(this);
    update();
}

void TkvtLookupComboBox::ToggleList()
{
    if (FDroppedDown)
        CloseUp();
    else
        DropDown();
}

void TkvtLookupComboBox::SelectRecord(TkvtDataRecord *ARecord)
{
    // A null record is what the list gives when no row is selected, and it changes nothing. The
    // guard also stops a choice made from within another internal change.
    if (!ARecord || FInternalChange)
        return;
    FInternalChange = true;
    try {
        // The key is set before the text, so whatever reacts to the new text already finds the key
        // that belongs to it.
        FKeyValue = ARecord->GetField(FLookup.KeyFieldName());
        SetText(FieldText(ARecord, FLookup.DisplayFieldName()));
    } catch (...) {
        FInternalChange = false;
        throw;
    }
    FInternalChange = false;
    FLastSearchText = Text();
    FIsSearching = false;
    // The choice becomes the state Restore returns to. The text is then selected whole, so the
    // next typed character replaces it, and OnItemSelect comes last, when all fields agree.
    FSavedKeyValue = FKeyValue;
    FSavedDisplayText = Text();
    SelectAll();
    if (OnItemSelect)
        OnItemSelect(this);
}

void TkvtLookupComboBox::NoMatchClicked()
{
    // Taken before CloseUp, whose OnCloseUp handler may change the text.
    const QString text = Text();
    CloseUp();
    if (OnNoMatchClick)
        OnNoMatchClick(this, text);
}

void TkvtLookupComboBox::Restore()
{
    FKeyValue = FSavedKeyValue;
    // Without a saved key the text is emptied whatever was saved, so free text that was never tied
    // to a record doesn't survive a cancelled search.
    SetTextInternal(FSavedKeyValue.IsNull() ? QString() : FSavedDisplayText);
    FLastSearchText = Text();
    FIsSearching = false;
}

void TkvtLookupComboBox::Clear()
{
    FKeyValue = TFieldValue::Null();
    FLastSearchText.clear();
    FIsSearching = false;
    // The saved pair is emptied too, or a later Restore would bring the cleared value back.
    FSavedKeyValue = TFieldValue::Null();
    FSavedDisplayText.clear();
    const bool saved = FInternalChange;
    FInternalChange = true;
    TkvtEdit::Clear();
    FInternalChange = saved;
}

bool TkvtLookupComboBox::Validate()
{
    const bool result = TkvtEdit::Validate();
    // An empty text or a chosen key leaves nothing to look up, so the base verdict stands.
    if (Text().isEmpty() || !FKeyValue.IsNull())
        return result;
    // Text typed in full without a pick is turned into a choice here, with OnItemSelect raised. If
    // several records carry the same text, the first in the order of the offer wins.
    for (TkvtDataRecord *record : GetFilteredLookupRecords())
        if (SameName(FieldText(record, FLookup.DisplayFieldName()), Text())) {
            SelectRecord(record);
            return result;
        }
    // Text without a record is an error only for a required field; otherwise the base verdict is
    // returned.
    if (Validation().Kind() == TkvtValidationKind::vkRequired) {
        Validation().SetState(TkvtValidationState::vsInvalid);
        Validation().SetLastError(QStringLiteral("Значение не найдено в справочнике"));
        return false;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Focus, typing and keys

void TkvtLookupComboBox::DoInputEnter()
{
    if (!FSelectOnly)
        TkvtEdit::DoEnter();
}

void TkvtLookupComboBox::DoExit()
{
    // An unfinished search is undone before the text is noted below, so leaving the field without
    // a pick brings back the last choice.
    CloseUp();
    if (FIsSearching)
        Restore();
    const QString text = Text();
    const QString key = FKeyValue.AsString();
    const bool saved = FInternalChange;
    FInternalChange = true;
    try {
        TkvtEdit::DoExit();
    } catch (...) {
        FInternalChange = saved;
        throw;
    }
    FInternalChange = saved;
    // If the base exit altered the text while the key stayed the same, the display text is put
    // back. If the key changed during the exit, the new text belongs to it and is kept.
    if (FKeyValue.AsString() == key && Text() != text)
        SetTextInternal(text);
}

void TkvtLookupComboBox::DoChange()
{
    TkvtEdit::DoChange();
    if (FInternalChange || FSelectOnly)
        return;
    // Only the first change of a search saves the state. Text() already holds the typed character,
    // so the former text comes from FLastSearchText: with "Bolt" chosen, typing "n" and then "u"
    // keeps "Bolt" as the text to restore.
    if (!FIsSearching) {
        FSavedKeyValue = FKeyValue;
        FSavedDisplayText = FLastSearchText;
        FIsSearching = true;
    }
    if (FDroppedDown && FDropDownForm)
        FDropDownForm->UpdateFilter(Text());
    else if (FAutoDropDown && !Text().isEmpty())
        OpenForTyping();
    update();
}

// Setting Key to None marks it as taken. In both modes the selected row is read before CloseUp,
// which lets go of the list. In the select-only mode Escape is left untouched when the list is
// closed, while Return is taken either way.
void TkvtLookupComboBox::HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    const bool ctrl = Shift.testFlag(Qt::ControlModifier);
    TkvtLookupDropDownForm *list = FDroppedDown ? FDropDownForm : nullptr;
    if (FSelectOnly) {
        switch (Key) {
        case TkvtKey::Return:
            if (list) {
                SelectRecord(list->GetSelectedRecord());
                CloseUp();
            }
            Key = TkvtKey::None;
            break;
        case TkvtKey::Escape:
            if (list) {
                CloseUp();
                if (FIsSearching)
                    Restore();
                Key = TkvtKey::None;
            }
            break;
        case TkvtKey::Prior:
        case TkvtKey::Next:
            if (list) {
                Key == TkvtKey::Prior ? list->PageUp() : list->PageDown();
                Key = TkvtKey::None;
            }
            break;
        case TkvtKey::Up:
        case TkvtKey::Down:
        case TkvtKey::F4:
            if (!list)
                DropDown();
            else if (Key == TkvtKey::Down)
                list->SelectNext();
            else if (Key == TkvtKey::Up)
                list->SelectPrev();
            Key = TkvtKey::None;
            break;
        default: break;
        }
        return;
    }

    switch (Key) {
    case TkvtKey::Back:
    case TkvtKey::Delete:
        // After a choice the whole text is selected: the key takes the rest of it from the
        // anchor on, without starting a search.
        if (SelLength() > 0 && !ReadOnly()) {
            SetTextInternal(Text().left(SelStart()));
            SetSelection(int(Text().size()), 0);
            SetCaretPos(int(Text().size()));
            // The text was set internally, so DoChange doesn't narrow the open list and it is done
            // here.
            if (list)
                list->UpdateFilter(Text());
            Key = TkvtKey::None;
            return;
        }
        break;
    case TkvtKey::Return:
        if (list) {
            SelectRecord(list->GetSelectedRecord());
            CloseUp();
            Key = TkvtKey::None;
            return;
        }
        break;
    case TkvtKey::Escape:
        // Restored before the list closes, so an OnCloseUp handler finds the former key and text.
        if (FIsSearching) {
            Restore();
            update();
        }
        CloseUp();
        Key = TkvtKey::None;
        return;
    case TkvtKey::Prior:
    case TkvtKey::Next:
        if (list)
            Key == TkvtKey::Prior ? list->PageUp() : list->PageDown();
        Key = TkvtKey::None;
        return;
    case TkvtKey::End:
    case TkvtKey::Home:
        // With Ctrl these keys move in the list and are taken even when it is closed; without it
        // they go to the base class and the text.
        if (ctrl) {
            if (list)
                Key == TkvtKey::End ? list->SelectLast() : list->SelectFirst();
            Key = TkvtKey::None;
            return;
        }
        break;
    case TkvtKey::Up:
        if (list)
            list->SelectPrev();
        Key = TkvtKey::None;
        return;
    case TkvtKey::Down:
        if (list)
            list->SelectNext();
        else
            DropDown();
        Key = TkvtKey::None;
        return;
    case TkvtKey::F4:
        ToggleList();
        Key = TkvtKey::None;
        return;
    default: break;
    }
    TkvtEdit::HandleKeyDown(Key, Shift);
}

void TkvtLookupComboBox::HandleKeyPress(QChar Key)
{
    if (FSelectOnly) {
        if (Key.unicode() < 32)
            return;
        // DropDown does nothing without a table or with an empty one, hence the test for a list
        // right after.
        if (!FDroppedDown)
            DropDown();
        TkvtLookupDropDownForm *list = FDroppedDown ? FDropDownForm : nullptr;
        if (!list || list->FilteredRecords().empty())
            return;
        const int rows = int(list->FilteredRecords().size());
        const QString letter = QString(Key).toLower();
        // The search begins after the selected row, wraps round and tries the selected row last.
        // With 5 rows and row 3 selected it visits 4, 0, 1, 2, 3. With no selection the index is
        // -1 and the first row tried is 0.
        for (int step = 1; step <= rows; ++step) {
            const int index = (list->SelectedIndex() + step + rows) % rows;
            if (FieldText(list->FilteredRecords()[size_t(index)], FLookup.DisplayFieldName()).toLower().startsWith(letter)) {
                list->SetSelectedIndex(index);
                list->EnsureVisible(index);
                list->update();
                break;
            }
        }
        return;
    }
    if (ReadOnly() || Key.unicode() < 32)
        return;
    // The limit is tested after the selection is taken out, so a full field still accepts a
    // character that replaces selected text. A MaxLength of 0 means no limit.
    auto [text, at] = WorkingCopy();
    if (MaxLength() > 0 && text.size() >= MaxLength())
        return;
    text.insert(at, Key);
    ApplyTyped(text, at + 1);
}

std::pair<QString, int> TkvtLookupComboBox::WorkingCopy() const
{
    QString text = Text();
    // A length of zero or less counts as no selection, and the caret marks the place. Otherwise
    // "abcdef" with start 2 and length 3 gives "abf" and place 2.
    if (SelLength() <= 0)
        return {text, CaretPos()};
    text.remove(SelStart(), SelLength());
    return {text, SelStart()};
}

void TkvtLookupComboBox::ApplyTyped(const QString &AText, int ACaret)
{
    // The old selection is dropped before the text changes and the caret is set afterwards, when
    // the position exists in the new text.
    SetSelection(0, 0);
    // The change reaction runs once, also when the text comes out as it was.
    if (AText == Text())
        DoChange();
    else
        SetText(AText);
    SetSelStart(ACaret);
    SetSelLength(0);
    SetCaretPos(ACaret);
}

void TkvtLookupComboBox::PasteFromClipboard()
{
    if (ReadOnly() || FSelectOnly)
        return;
    QString pasted = QGuiApplication::clipboard()->text();
    if (pasted.isEmpty())
        return;
    // The pair goes first, so a Windows line break becomes one space and not two.
    pasted.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    pasted.replace(u'\r', u' ');
    pasted.replace(u'\n', u' ');
    pasted = pasted.trimmed();
    if (pasted.isEmpty())
        return;
    auto [text, at] = WorkingCopy();
    text.insert(at, pasted);
    int caret = at + int(pasted.size());
    // The whole result is cut, so the tail behind the caret is lost first: with a limit of 8,
    // pasting "XYZW" into "abcdef" at 2 gives "abXYZWcd" and the caret at 6.
    if (MaxLength() > 0 && text.size() > MaxLength()) {
        text.truncate(MaxLength());
        caret = qMin(caret, MaxLength());
    }
    ApplyTyped(text, caret);
}

// ---------------------------------------------------------------------------------------------
// Mouse and painting

QRect TkvtLookupComboBox::DropDownButtonRect() const
{
    // Both corners are inclusive, hence the extra pixel taken off. An edit box of 200 by 24 at the
    // origin and a width of 20 give x from 178 to 197 and y from 2 to 21.
    const QRect box = GetEditRect();
    const int right = box.left() + box.width() - 2;
    return QRect(QPoint(right - FDropDownButton.Width(), box.top() + 2), QPoint(right - 1, box.top() + box.height() - 3));
}

int TkvtLookupComboBox::GetTextRightEdge() const
{
    const int edge = DropDownButtonRect().left() - 4;
    // In a box too narrow for ten pixels of text the edge is counted from the widget's own width
    // instead.
    if (edge < PaddingH() + 10)
        return width() - FDropDownButton.Width() - 4;
    return edge;
}

bool TkvtLookupComboBox::CanShowCaret() const { return !FSelectOnly && TkvtEdit::CanShowCaret(); }

void TkvtLookupComboBox::mousePressEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    const bool onButton = DropDownButtonRect().contains(pos);
    // In this mode the whole field works as the button, so a press anywhere opens or closes the
    // list.
    if (FSelectOnly) {
        if (AEvent->button() != Qt::LeftButton || !isEnabled())
            return;
        SetFocus();
        FButtonPressed = onButton;
        ToggleList();
        update();
        return;
    }
    if (AEvent->button() == Qt::LeftButton && onButton && isEnabled()) {
        SetFocus();
        FButtonPressed = true;
        update();
        ToggleList();
        return;
    }
    TkvtEdit::mousePressEvent(AEvent);
    // Done after the base handler, so a click ends with the whole text selected and typing
    // replaces it.
    if (AEvent->button() == Qt::LeftButton && !Text().isEmpty())
        SelectAll();
}

void TkvtLookupComboBox::mouseMoveEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    const bool hot = DropDownButtonRect().contains(pos);
    // Repainted only when the pointer crosses the button's edge, not at each move.
    if (hot != FButtonHot) {
        FButtonHot = hot;
        update();
    }
    if (FSelectOnly || hot) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    TkvtEdit::mouseMoveEvent(AEvent);
    setCursor(Qt::IBeamCursor);
}

void TkvtLookupComboBox::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (FButtonPressed) {
        FButtonPressed = false;
        update();
    }
    const QPoint pos = AEvent->position().toPoint();
    // A click in the text opens the list on release. The button and the select-only field are left
    // out because their press has already toggled the list, and opening here would undo a close.
    if (AEvent->button() == Qt::LeftButton && !FSelectOnly && !DropDownButtonRect().contains(pos) &&
        GetEditRect().contains(pos) && !FDroppedDown)
        DropDown();
    TkvtEdit::mouseReleaseEvent(AEvent);
}

void TkvtLookupComboBox::leaveEvent(QEvent *AEvent)
{
    TkvtEdit::leaveEvent(AEvent);
    FButtonHot = false;
    unsetCursor();
    update();
}

void TkvtLookupComboBox::PaintDropDownButton(QPainter &APainter) const
{
    const QRect button = DropDownButtonRect();
    TColor background = FDropDownButton.Color();
    // Transparent wins over pressed, and pressed wins over hot.
    if (FDropDownButton.Transparent())
        background = isEnabled() ? Color() : ColorDisabled();
    else if (FButtonPressed)
        background = FDropDownButton.ColorPressed();
    else if (FButtonHot)
        background = FDropDownButton.ColorHot();
    APainter.fillRect(button, ColorToQColor(background));
    if (FDropDownButton.ShowDivider()) {
        APainter.setPen(ColorToQColor(BorderColor()));
        APainter.drawLine(button.left(), button.top(), button.left(), button.bottom());
    }
    // Switched on only now, so the fill and the divider keep sharp edges.
    APainter.setRenderHint(QPainter::Antialiasing);
    const QColor arrow =
        ColorToQColor(FButtonHot || FButtonPressed ? FDropDownButton.ArrowColorHot() : FDropDownButton.ArrowColor());
    const double cx = button.left() + button.width() / 2.0, cy = button.top() + button.height() / 2.0;
    const double s = FDropDownButton.ArrowSize();
    if (FDropDownButton.ArrowStyle() == TkvtDropDownArrowStyle::asTriangle) {
        QPainterPath path;
        // With the centre at (188, 12) and a size of 4 the corners are (184, 10), (192, 10) and
        // (188, 15).
        path.moveTo(cx - s, cy - s / 2);
        path.lineTo(cx + s, cy - s / 2);
        path.lineTo(cx, cy + s / 2 + 1);
        path.closeSubpath();
        APainter.fillPath(path, arrow);
    } else {
        QPen pen(arrow, FDropDownButton.ArrowWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        APainter.setPen(pen);
        const QPointF points[] = {{cx - s, cy - s / 2}, {cx, cy + s / 2}, {cx + s, cy - s / 2}};
        APainter.drawPolyline(points, 3);
    }
}

void TkvtLookupComboBox::paintEvent(QPaintEvent *AEvent)
{
    // The base class paints first, so the button lies over the edit.
    TkvtEdit::paintEvent(AEvent);
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    PaintDropDownButton(painter);
}
