#pragma once

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

// A panel that places its child controls in columns from a description: column definitions, each
// with an ordered list of control definitions naming a child, the record field it edits, how its
// height is decided and its margins. Widths go by pixels, percent or the remaining space; controls
// stack top-down. The panel lays itself out again when its size changes, when a defined control
// is resized, moved, shown or hidden, when a child comes or goes, and when the description
// changes. It never owns the controls. The binding code reads FieldName. Main thread only.

enum class TkvtHeightMode { hmAuto, hmFixed, hmStretched };
enum class TkvtPanelBorderKind { pbkNone, pbkSingle, pbkRounded };

class TkvtControlDef;
class TkvtColumnDef;
class TkvtSmartPanel;

class TkvtControlMargins {
public:
    explicit TkvtControlMargins(TkvtControlDef *AOwner) : FOwner(AOwner) {}

    int Left() const { return FLeft; }
    void SetLeft(int AValue) { Store(FLeft, AValue); }
    int Top() const { return FTop; }
    void SetTop(int AValue) { Store(FTop, AValue); }
    int Right() const { return FRight; }
    void SetRight(int AValue) { Store(FRight, AValue); }
    int Bottom() const { return FBottom; }
    void SetBottom(int AValue) { Store(FBottom, AValue); }
    bool IsEmpty() const { return FLeft == 0 && FTop == 0 && FRight == 0 && FBottom == 0; }
    void Assign(const TkvtControlMargins &ASource);

private:
    friend class TkvtControlDef;
    void Store(int &AField, int AValue);

    TkvtControlDef *FOwner;
    int FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
};

// An ordered list of owned definitions, each made with the list as its collection. TSelf
// raises Changed after a deletion.
template <class TItem, class TSelf>
class TkvtDefCollection {
public:
    int Count() const { return int(FItems.size()); }
    TItem &GetItem(int AIndex) const { return *FItems[size_t(AIndex)]; }
    void SetItem(int AIndex, const TItem &AValue) { GetItem(AIndex).Assign(AValue); }
    int IndexOf(const TItem *AItem) const
    {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i].get() == AItem)
                return int(i);
        return -1;
    }
    void Delete(int AIndex)
    {
        if (AIndex < 0 || AIndex >= Count())
            return;
        FItems.erase(FItems.begin() + AIndex);
        static_cast<TSelf *>(this)->Changed();
    }
    void Clear()
    {
        if (FItems.empty())
            return;
        FItems.clear();
        static_cast<TSelf *>(this)->Changed();
    }

protected:
    TItem &Append()
    {
        FItems.push_back(std::make_unique<TItem>(static_cast<TSelf *>(this)));
        return *FItems.back();
    }
    // Replaces the items by copies of ASource's, without a change.
    void CopyItems(const TkvtDefCollection &ASource)
    {
        FItems.clear();
        for (const auto &item : ASource.FItems)
            Append().Assign(*item);
    }

private:
    std::vector<std::unique_ptr<TItem>> FItems;
};

class TkvtControlDefs;

class TkvtControlDef {
public:
    explicit TkvtControlDef(TkvtControlDefs *ACollection);
    ~TkvtControlDef();
    TkvtControlDef(const TkvtControlDef &) = delete;
    TkvtControlDef &operator=(const TkvtControlDef &) = delete;

    QWidget *Control() const { return FControl; }
    void SetControl(QWidget *AValue);
    const QString &FieldName() const { return FFieldName; }
    void SetFieldName(const QString &AValue);
    TkvtHeightMode HeightMode() const { return FHeightMode; }
    void SetHeightMode(TkvtHeightMode AValue);
    int ControlHeight() const { return FControlHeight; }
    void SetControlHeight(int AValue);
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    TkvtControlMargins &Margins() { return FMargins; }
    const TkvtControlMargins &Margins() const { return FMargins; }
    void SetMargins(const TkvtControlMargins &AValue) { FMargins.Assign(AValue); }
    // Carried for the binding code; the panel does not apply it.
    const QString &DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const QString &AValue);

    // The panel whose column holds this definition, or nullptr.
    TkvtSmartPanel *GetSmartPanel() const;
    // False (and the control forgotten) when the control has been moved to another parent.
    bool ValidateOwnership();
    // The field name, else the control's name, else its class name, else "(empty)".
    QString DisplayName() const;
    // Copies all seven values; the control is referenced, not hooked or adopted.
    void Assign(const TkvtControlDef &ASource);

    // The panel's own bookkeeping.
    void Changed();
    void Unhook();
    void Forget();

private:
    friend class TkvtSmartPanel;

    TkvtControlDefs *FCollection;
    QPointer<QWidget> FControl;
    QString FFieldName;
    TkvtHeightMode FHeightMode = TkvtHeightMode::hmAuto;
    int FControlHeight = 0;
    bool FVisible = true;
    TkvtControlMargins FMargins{this};
    QString FDisplayFormat;
    bool FHookActive = false;
    // The bounds the last layout gave, to tell those resizes from the application's.
    QRect FPlaced;
};

class TkvtControlDefs : public TkvtDefCollection<TkvtControlDef, TkvtControlDefs> {
public:
    explicit TkvtControlDefs(TkvtColumnDef *AOwner) : FOwner(AOwner) {}

    TkvtControlDef &Add() { return Append(); }
    void Assign(const TkvtControlDefs &ASource);

    TkvtColumnDef *Owner() const { return FOwner; }
    void Changed();

private:
    TkvtColumnDef *FOwner;
};

class TkvtColumnDefs;

class TkvtColumnDef {
public:
    explicit TkvtColumnDef(TkvtColumnDefs *ACollection) : FCollection(ACollection) {}

    TkvtControlDefs &Controls() { return FControls; }
    const TkvtControlDefs &Controls() const { return FControls; }
    void SetControls(const TkvtControlDefs &AValue) { FControls.Assign(AValue); }
    int WidthPercent() const { return FWidthPercent; }
    void SetWidthPercent(int AValue);
    int WidthPx() const { return FWidthPx; }
    void SetWidthPx(int AValue);

    int Index() const;
    // "Column %d (%dpx)", "Column %d (%d%%)" or "Column %d (flex)".
    QString DisplayName() const;
    void Assign(const TkvtColumnDef &ASource);

    TkvtColumnDefs *Collection() const { return FCollection; }
    void Changed();

private:
    TkvtColumnDefs *FCollection;
    TkvtControlDefs FControls{this};
    int FWidthPercent = 0;
    int FWidthPx = 0;
};

class TkvtColumnDefs : public TkvtDefCollection<TkvtColumnDef, TkvtColumnDefs> {
public:
    explicit TkvtColumnDefs(TkvtSmartPanel *APanel) : FPanel(APanel) {}

    TkvtColumnDef &Add();
    void Assign(const TkvtColumnDefs &ASource);

    TkvtSmartPanel *Panel() const { return FPanel; }
    void Changed();

private:
    TkvtSmartPanel *FPanel;
};

class TkvtSmartPanel : public QWidget, public Widgets::TComponent {
    Q_OBJECT
    Q_PROPERTY(Widgets::TColor Color READ Color WRITE SetColor)

public:
    explicit TkvtSmartPanel(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtSmartPanel() override;

    TkvtColumnDefs &Columns() { return FColumns; }
    void SetColumns(const TkvtColumnDefs &AValue) { FColumns.Assign(AValue); }
    int PaddingLeft() const { return FPaddingLeft; }
    void SetPaddingLeft(int AValue) { StoreLayout(FPaddingLeft, AValue); }
    int PaddingTop() const { return FPaddingTop; }
    void SetPaddingTop(int AValue) { StoreLayout(FPaddingTop, AValue); }
    int PaddingRight() const { return FPaddingRight; }
    void SetPaddingRight(int AValue) { StoreLayout(FPaddingRight, AValue); }
    int PaddingBottom() const { return FPaddingBottom; }
    void SetPaddingBottom(int AValue) { StoreLayout(FPaddingBottom, AValue); }
    int ColumnGap() const { return FColumnGap; }
    void SetColumnGap(int AValue) { StoreLayout(FColumnGap, AValue); }
    int RowGap() const { return FRowGap; }
    void SetRowGap(int AValue) { StoreLayout(FRowGap, AValue); }
    int DefaultControlHeight() const { return FDefaultControlHeight; }
    void SetDefaultControlHeight(int AValue) { StoreLayout(FDefaultControlHeight, AValue); }
    TkvtPanelBorderKind BorderKind() const { return FBorderKind; }
    void SetBorderKind(TkvtPanelBorderKind AValue);
    Widgets::TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(Widgets::TColor AValue);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int AValue);
    // The background, the system button face by default.
    Widgets::TColor Color() const { return FColor; }
    void SetColor(Widgets::TColor AValue);

    bool Built() const { return FBuilt; }
    bool Destroying() const { return FDestroying; }
    bool Building() const { return FBuilding; }
    // How many layouts have run.
    int LayoutCount() const { return FLayoutCount; }
    // The height the tallest column needs, stretched controls at the default height; a scroll
    // area holding the panel gives it at least this, so no control lies out of reach.
    int ContentHeight() const;
    QSize minimumSizeHint() const override;

    void Build();
    void InvalidateLayout();
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    TkvtControlDef *ControlDefAt(int AColumnIndex, int AControlIndex) const;
    void SetControlVisible(int AColumnIndex, int AControlIndex, bool AVisible);
    // Names match ignoring case and surrounding blanks.
    void SetControlsVisible(bool AVisible, const QStringList &AFieldNames);
    // One text split at commas only.
    void SetControlsVisible(bool AVisible, const QString &AFieldNames);

    // The definitions' hooks on their controls.
    void HookControl(QWidget *AControl);
    void UnhookControl(QWidget *AControl);

protected:
    void DoLoaded() override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void childEvent(QChildEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;

private:
    friend class TkvtControlDef;
    void StoreLayout(int &AField, int AValue);
    std::vector<int> ColumnWidths(int AClientWidth) const;
    void LayoutColumn(TkvtColumnDef &AColumn, int ALeft, int AWidth);
    int MeasuredHeight(const TkvtControlDef &ADef) const;
    TkvtControlDef *DefOf(const QObject *AControl) const;
    template <class F>
    void ForEachDef(F AFunction) const;

    TkvtColumnDefs FColumns{this};
    int FPaddingLeft = 10;
    int FPaddingTop = 4;
    int FPaddingRight = 10;
    int FPaddingBottom = 4;
    int FColumnGap = 10;
    int FRowGap = 4;
    int FDefaultControlHeight = 24;
    TkvtPanelBorderKind FBorderKind = TkvtPanelBorderKind::pbkNone;
    Widgets::TColor FBorderColor = Widgets::clGray;
    int FBorderWidth = 1;
    Widgets::TColor FColor = Widgets::clBtnFace;

    bool FBuilt = false;
    int FUpdateCount = 0;
    bool FDestroying = false;
    bool FBuilding = false;
    QSize FLastLayoutSize{-1, -1};
    int FLayoutCount = 0;
    int FLastContentHeight = -1;
};
