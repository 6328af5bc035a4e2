#pragma once

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class TkvtLookupComboBox;

// A pick field over a table: it holds a key, shows the display field of the record with that key
// and offers the table's records in a list under itself, picked by mouse, by keys, or by typing a
// part of a search field. The list never takes the keyboard: the combo keeps its windowless focus
// and drives the list. Main thread only.

// The look of the list.
class TkvtDropDownSettings final : public TkvtSettings {
    struct TValues {
        int MaxHeight = 200;
        int ItemHeight = 22;
        bool ShowHeader = false;
        int HeaderHeight = 24;
        TColor HeaderColor = Widgets::clBtnFace;
        QString HeaderCaption;
        TColor ItemColor = Widgets::clWindow;
        TColor ItemColorAlternate = TColor(0xF5F5F5);
        TColor ItemColorSelected = Widgets::clHighlight;
        TColor ItemColorHot = TColor(0xE0E0E0);
        TColor BorderColor = Widgets::clGray;
        bool AutoWidth = false;
        int MinWidth = 100;
    } F;
    Widgets::TFont FHeaderFont{QStringLiteral("Segoe UI"), 9, Widgets::clWindowText, Widgets::TFontStyle::fsBold};
    Widgets::TFont FItemFont{QStringLiteral("Segoe UI"), 9};
    Widgets::TFont FItemFontSelected{QStringLiteral("Segoe UI"), 9, Widgets::clHighlightText};

public:
    TkvtDropDownSettings();
    // Pixels.
    KVT_SETTING(int, MaxHeight)
    KVT_SETTING(int, ItemHeight)
    KVT_SETTING(bool, ShowHeader)
    KVT_SETTING(int, HeaderHeight)
    KVT_SETTING(TColor, HeaderColor)
    // The header without columns; empty: the display field's name.
    KVT_SETTING(QString, HeaderCaption)
    // Even rows and the background.
    KVT_SETTING(TColor, ItemColor)
    KVT_SETTING(TColor, ItemColorAlternate)
    KVT_SETTING(TColor, ItemColorSelected)
    KVT_SETTING(TColor, ItemColorHot)
    KVT_SETTING(TColor, BorderColor)
    // Widen the list to the columns.
    KVT_SETTING(bool, AutoWidth)
    KVT_SETTING(int, MinWidth)
    Widgets::TFont &HeaderFont() { return FHeaderFont; }
    Widgets::TFont &ItemFont() { return FItemFont; }
    Widgets::TFont &ItemFontSelected() { return FItemFontSelected; }
    const Widgets::TFont &HeaderFont() const { return FHeaderFont; }
    const Widgets::TFont &ItemFont() const { return FItemFont; }
    const Widgets::TFont &ItemFontSelected() const { return FItemFontSelected; }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtDropDownSettings"; }
};

// The row the list offers when nothing matches the typed text.
class TkvtNoMatchSettings final : public TkvtSettings {
    struct TValues {
        bool Visible = true;
        QString Text = QStringLiteral("+ Добавить \"%s\"");
        TColor Color = Widgets::clWindow;
        TColor ColorHot = TColor(0xE8F0FE);
        QString IconText;
        bool Clickable = true;
    } F;
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 9, TColor(0xCC6600)};
    Widgets::TFont FIconFont{QStringLiteral("Segoe UI"), 10, TColor(0xCC6600), Widgets::TFontStyle::fsBold};

public:
    TkvtNoMatchSettings();
    KVT_SETTING(bool, Visible)
    // "%s" stands for the typed text.
    KVT_SETTING(QString, Text)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(TColor, ColorHot)
    // Drawn before the text.
    KVT_SETTING(QString, IconText)
    KVT_SETTING(bool, Clickable)
    Widgets::TFont &Font() { return FFont; }
    Widgets::TFont &IconFont() { return FIconFont; }
    const Widgets::TFont &Font() const { return FFont; }
    const Widgets::TFont &IconFont() const { return FIconFont; }
    // The row's text: the typed text goes in as the argument of "%s", never as the template.
    QString GetDisplayText(const QString &ASearchText) const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtNoMatchSettings"; }
};

// Which table the combo offers, which fields are key and display, and how the records are
// restricted and ordered.
class TkvtLookupSettings final : public TkvtSettings {
    struct TValues {
        QString KeyFieldName;
        QString DisplayFieldName;
        QString Filter;
        QString SortFieldName;
        TSortDirection SortDirection = TSortDirection::asdNone;
    } F;
    QPointer<TkvtDataList> FDataList;
    bool FFilterChanging = false;

public:
    TkvtDataList *DataList() const { return FDataList; }
    void SetDataList(TkvtDataList *AValue);
    KVT_SETTING(QString, KeyFieldName)
    KVT_SETTING(QString, DisplayFieldName)
    // A filter expression of the table restricting the offered records.
    const QString &Filter() const { return F.Filter; }
    void SetFilter(const QString &AValue);
    KVT_SETTING(QString, SortFieldName)
    KVT_SETTING(TSortDirection, SortDirection)
    // True while SetFilter raises OnChange.
    bool FilterChanging() const { return FFilterChanging; }
    // Forgets the table without OnChange.
    void ClearDataList() { FDataList = nullptr; }
    // All six values, with one OnChange.
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtLookupSettings"; }
};

struct TkvtDropDownColumn {
    QString FieldName;
    QString Caption;
    int Width = 100;
    TkvtTextAlignment Alignment = TkvtTextAlignment::dtaLeft;
    bool Visible = true;

    // The caption, else the field name.
    QString DisplayName() const { return Caption.isEmpty() ? FieldName : Caption; }
};

class TkvtDropDownColumns {
public:
    int Count() const { return int(FItems.size()); }
    TkvtDropDownColumn &Items(int AIndex) { return FItems.at(size_t(AIndex)); }
    const TkvtDropDownColumn &Items(int AIndex) const { return FItems.at(size_t(AIndex)); }
    TkvtDropDownColumn &Add();
    // The caption defaults to the field name.
    TkvtDropDownColumn &AddColumn(const QString &AFieldName, int AWidth = 100, const QString &ACaption = QString());
    void Clear() { FItems.clear(); }
    // The sum of the visible columns' widths.
    int VisibleWidth() const;
    const std::vector<TkvtDropDownColumn> &All() const { return FItems; }

private:
    std::vector<TkvtDropDownColumn> FItems;
};

enum class TkvtDropDownArrowStyle : quint8 { asTriangle, asArrow };

class TkvtDropDownButton final : public TkvtSettings {
    struct TValues {
        int Width = 20;
        TColor Color = Widgets::clWindow;
        TColor ColorHot = Widgets::clBtnFace;
        TColor ColorPressed = Widgets::clBtnShadow;
        TColor ArrowColor = Widgets::clGray;
        TColor ArrowColorHot = Widgets::clHighlight;
        TkvtDropDownArrowStyle ArrowStyle = TkvtDropDownArrowStyle::asTriangle;
        int ArrowSize = 4;
        double ArrowWidth = 1.5;
        bool ShowDivider = true;
        bool Transparent = false;
    } F;

public:
    // Pixels, not scaled.
    KVT_SETTING(int, Width)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(TColor, ColorHot)
    KVT_SETTING(TColor, ColorPressed)
    KVT_SETTING(TColor, ArrowColor)
    // Also while pressed.
    KVT_SETTING(TColor, ArrowColorHot)
    KVT_SETTING(TkvtDropDownArrowStyle, ArrowStyle)
    // Half the arrow's width.
    KVT_SETTING(int, ArrowSize)
    double ArrowWidth() const { return F.ArrowWidth; }
    // Kept within 0.5 .. 5.
    void SetArrowWidth(double AValue) { Store(F.ArrowWidth, qBound(0.5, AValue, 5.0)); }
    KVT_SETTING(bool, ShowDivider)
    // The edit's colour in place of the state colours.
    KVT_SETTING(bool, Transparent)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtDropDownButton"; }
};

// Where the parts of the list lie for a client size and a number of rows.
struct TkvtLookupListGeometry {
    static constexpr int kScrollBarWidth = 16;
    static constexpr int kMinThumbHeight = 20;

    QSize Client;
    int Rows = 0;
    int ItemHeight = 22;
    int HeaderHeight = 0;
    int ScrollOffset = 0;

    int ListTop() const { return HeaderHeight; }
    int ListHeight() const { return qMax(0, Client.height() - HeaderHeight); }
    int VisibleRows() const { return ItemHeight > 0 ? ListHeight() / ItemHeight : 0; }
    bool ScrollBarNeeded() const { return Rows > VisibleRows(); }
    int MaxScrollOffset() const { return qMax(0, Rows - VisibleRows()); }
    // Left, top, right, bottom as the rows use them (right exclusive).
    QRect RowArea() const;
    QRect RowRect(int AIndex) const;
    // -1 outside the rows.
    int RowAt(int AY) const;
    QRect Track() const;
    // Its full height within the track (the drawn thumb is inset by 2).
    QRect Thumb() const;
};

// The list window the combo opens: owner-drawn, floating, never active.
class TkvtLookupDropDownForm final : public QWidget {
    Q_OBJECT

public:
    explicit TkvtLookupDropDownForm(TkvtLookupComboBox *AOwner);
    ~TkvtLookupDropDownForm() override;

    void UpdateFilter(const QString &ASearchText);
    void PositionDropDown();
    // Shown without activation; counts as inside an open drop-down form while shown.
    void ShowDropDown();
    void CloseDropDown();
    // Forgets the combo (it is going away).
    void DetachCombo() { FOwnerCombo = nullptr; }

    void SelectNext();
    void SelectPrev();
    void SelectFirst();
    void SelectLast();
    void PageDown();
    void PageUp();
    void EnsureVisible(int AIndex);
    TkvtDataRecord *GetSelectedRecord() const;

    int SelectedIndex() const { return FSelectedIndex; }
    void SetSelectedIndex(int AValue);
    const std::vector<TkvtDataRecord *> &FilteredRecords() const { return FFilteredRecords; }
    int ScrollOffset() const { return FScrollOffset; }
    int HotIndex() const { return FHotIndex; }
    bool NoMatchShown() const;
    bool NoMatchHot() const { return FNoMatchHot; }
    TkvtLookupListGeometry Geometry() const;
    // The same rows again (the table changed under an open list).
    void Refilter() { UpdateFilter(FSearchText); }

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;

private:
    void MoveHighlight(int AIndex);
    void ClampScroll();
    QRect NoMatchRect() const;
    void PaintRows(QPainter &APainter, const TkvtLookupListGeometry &AGeometry);
    void PaintCell(QPainter &APainter, const QRect &ARect, const QString &AText, TkvtTextAlignment AAlignment,
                   bool ASelected) const;
    void OutsidePress(const QPoint &AGlobalPos);

    TkvtLookupComboBox *FOwnerCombo;
    QImage FBuffer;
    std::vector<TkvtDataRecord *> FFilteredRecords;
    int FSelectedIndex = -1;
    int FHotIndex = -1;
    int FScrollOffset = 0;
    bool FClosing = false;
    bool FScrollBarHot = false;
    bool FScrollBarDragging = false;
    int FScrollBarDragY = 0;
    int FScrollBarDragOffset = 0;
    QString FSearchText;
    bool FNoMatchHot = false;
    int FWheelDelta = 0;
    QObject *FPressFilter = nullptr;
};

using TkvtItemSelectEvent = Widgets::TNotifyEvent;
using TkvtNoMatchClickEvent = std::function<void(QObject *Sender, const QString &ASearchText)>;

class TkvtLookupComboBox : public TkvtEdit {
    Q_OBJECT

public:
    explicit TkvtLookupComboBox(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtLookupComboBox() override;

    TkvtDropDownColumns &Columns() { return FColumns; }
    void SetColumns(const TkvtDropDownColumns &AValue) { FColumns = AValue; }
    TkvtDropDownButton &DropDownButton() { return FDropDownButton; }
    void SetDropDownButton(const TkvtDropDownButton &AValue) { FDropDownButton.Assign(AValue); }
    TkvtDropDownSettings &DropDownSettings() { return FDropDownSettings; }
    void SetDropDownSettings(const TkvtDropDownSettings &AValue) { FDropDownSettings.Assign(AValue); }
    TkvtNoMatchSettings &NoMatchSettings() { return FNoMatchSettings; }
    void SetNoMatchSettings(const TkvtNoMatchSettings &AValue) { FNoMatchSettings.Assign(AValue); }
    // Typing opens the list.
    bool AutoDropDown() const { return FAutoDropDown; }
    void SetAutoDropDown(bool AValue) { FAutoDropDown = AValue; }
    // Picking only: no typing, no caret, skipped by Tab; a typed letter jumps to the next record
    // that starts with it.
    bool SelectOnly() const { return FSelectOnly; }
    void SetSelectOnly(bool AValue);
    TkvtLookupSettings &Lookup() { return FLookup; }
    const TkvtLookupSettings &Lookup() const { return FLookup; }
    void SetLookup(const TkvtLookupSettings &AValue) { FLookup.Assign(AValue); }
    // Fields searched by typing, separated by ";", "," or line breaks; empty: the display field.
    const QString &SearchFieldName() const { return FSearchFieldName; }
    void SetSearchFieldName(const QString &AValue);

    // The chosen key; null when nothing is chosen. Setting it ends a search and shows the
    // record's display text.
    TFieldValue KeyValue() const { return FKeyValue; }
    void SetKeyValue(const TFieldValue &AValue);
    bool DroppedDown() const { return FDroppedDown; }
    TkvtLookupDropDownForm *DropDownForm() const { return FDropDownForm; }
    bool IsSearching() const { return FIsSearching; }

    // Nothing when all six equal the current ones (names and filter in any case); otherwise all
    // are set at once and the key and the text are cleared.
    void SetupLookup(TkvtDataList *ADataList, const QString &ADisplayFieldName, const QString &AKeyFieldName,
                     const QString &ASortFieldName = QString(), TSortDirection ASortDirection = TSortDirection::asdNone,
                     const QString &AFilter = QString());
    // The records on offer: filtered and in the sort order, the table itself left as it is.
    std::vector<TkvtDataRecord *> GetFilteredLookupRecords() const;
    // The offered records whose search fields contain the needle (lower case, trimmed) in any
    // letter case; all of them for an empty needle. Cached per table change.
    std::vector<TkvtDataRecord *> MatchingRecords(const QString &ANeedle) const;
    QStringList SearchFieldNames() const;
    void DropDown();
    void CloseUp();
    void SelectRecord(TkvtDataRecord *ARecord);
    void Clear() override;
    bool Validate() override;

    TkvtItemSelectEvent OnItemSelect;
    Widgets::TNotifyEvent OnDropDown;
    Widgets::TNotifyEvent OnCloseUp;
    TkvtNoMatchClickEvent OnNoMatchClick;

    void DoExit() override;
    void DoChange() override;
    int GetTextRightEdge() const override;
    bool CanShowCaret() const override;
    bool CanShowSelection() const override { return !FSelectOnly; }
    void PasteFromClipboard() override;
    void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;
    void HandleKeyPress(QChar Key) override;
    void DoInputEnter() override;
    bool GetInputTabStop() const override { return !FSelectOnly && TkvtEdit::GetInputTabStop(); }
    bool CanAcceptFocus() const override { return !FSelectOnly; }
    // The drop-down button's square.
    QRect DropDownButtonRect() const;

protected:
    bool event(QEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;

private:
    friend class TkvtLookupDropDownForm;

    void LookupSettingsChanged();
    void UpdateDisplayText();
    // Text set by the control itself: no search follows.
    void SetTextInternal(const QString &AValue);
    void Restore();
    // The text without a selection that extends right of the anchor, and where typing goes in.
    std::pair<QString, int> WorkingCopy() const;
    // The typed or pasted result with the caret after it, and one change reaction.
    void ApplyTyped(const QString &AText, int ACaret);
    void BeginSearchIfIdle();
    void OpenForTyping();
    void ShowList();
    void ToggleList();
    void ReleaseList();
    void WatchParentForm();
    void WatchDataList(TkvtDataList *AList);
    void DataListChanged(QObject *ASender);
    void DataListDestroyed();
    void NoMatchClicked();
    void PaintDropDownButton(QPainter &APainter) const;

    TFieldValue FKeyValue;
    TkvtLookupDropDownForm *FDropDownForm = nullptr;
    bool FDroppedDown = false;
    bool FButtonHot = false;
    bool FButtonPressed = false;
    QString FLastSearchText;
    bool FInternalChange = false;
    QPointer<QWidget> FParentForm;
    TFieldValue FSavedKeyValue;
    QString FSavedDisplayText;
    bool FIsSearching = false;
    TkvtDropDownColumns FColumns;
    TkvtDropDownButton FDropDownButton;
    TkvtDropDownSettings FDropDownSettings;
    TkvtNoMatchSettings FNoMatchSettings;
    bool FAutoDropDown = true;
    bool FSelectOnly = false;
    TkvtLookupSettings FLookup;
    QString FSearchFieldName;
    QPointer<TkvtDataList> FWatchedList;
    QMetaObject::Connection FDestroyedConnection;

    // Offered records and their search texts in lower case, kept until the table, the lookup or
    // the search fields change.
    struct TOfferCache {
        bool Valid = false;
        std::vector<TkvtDataRecord *> Records;
        int FieldCount = 0;
        // Records × FieldCount texts.
        std::vector<QString> LowerTexts;
    };
    mutable TOfferCache FOffer;
    const TOfferCache &Offer() const;
    void InvalidateOffer() { FOffer.Valid = false; }
};
