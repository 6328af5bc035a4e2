#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

#include <vector>

// Placement by Align, as the forms are laid out: the container's contents rectangle (its rect less
// the layout's contents margins) is handed out to the top-aligned widgets first, stacked from the
// top in creation order, each at its own height and the full width left; then the bottom ones
// from the bottom up, the left ones, the right ones, and the client ones take what remains.
// Widgets with alNone keep the geometry they are given. Hidden widgets take no space. A widget
// keeps its own height (top, bottom) or width (left, right); resizing it lays the container out
// again.
namespace Widgets {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TDockLayout : public QLayout {
    Q_OBJECT

public:
    explicit TDockLayout(QWidget *AContainer);
    ~TDockLayout() override;

    // Adds the widget (a child of the container) at the end of the creation order, or changes its
    // alignment when it is already managed.
    void SetAlign(QWidget *AWidget, TAlign AAlign);
    // alNone for a widget this layout does not manage.
    TAlign Align(const QWidget *AWidget) const;
    // The managed widgets of one alignment in creation order; visible ones only unless asked.
    std::vector<QWidget *> AlignedWidgets(TAlign AAlign, bool AVisibleOnly = true) const;

    // Nest; while suspended the layout places nothing, and the last resume places everything.
    void DisableAlign();
    void EnableAlign();
    bool IsAlignDisabled() const { return FDisabled > 0; }
    // Places the widgets now (nothing while disabled).
    void Realign();

    // QLayout
    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    struct TItem {
        QLayoutItem *Item;
        TAlign Align;
        QRect Placed; // the geometry last given, to tell its own resizes from the user's
    };
    int IndexOf(const QWidget *AWidget) const;
    void Arrange(const QRect &ARect);

    std::vector<TItem> FItems;
    int FDisabled = 0;
    bool FArranging = false;
};

// The dock layout of a container: its layout when that is one, else a new one set on it (nullptr
// when it has a layout of another kind).
TDockLayout *DockLayoutOf(QWidget *AContainer);
// Aligns a widget inside its parent's dock layout (made when missing).
void SetAlign(QWidget *AWidget, TAlign AAlign);
TAlign AlignOf(const QWidget *AWidget);

} // namespace Widgets
