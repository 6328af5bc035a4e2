#pragma once

#include <QWidget>

// Switches a shown widget's updates off for a scope: moving many children then marks nothing
// dirty one by one, and turning updates on again repaints the widget and its children once. A
// widget whose updates are already off (its own or a parent's) is left alone.
namespace Widgets {

class TUpdatesSuspended {
public:
    explicit TUpdatesSuspended(QWidget *AWidget)
        : FWidget(AWidget && AWidget->isVisible() && AWidget->updatesEnabled() ? AWidget : nullptr)
    {
        if (FWidget)
            FWidget->setUpdatesEnabled(false);
    }
    ~TUpdatesSuspended()
    {
        if (FWidget)
            FWidget->setUpdatesEnabled(true);
    }
    TUpdatesSuspended(const TUpdatesSuspended &) = delete;
    TUpdatesSuspended &operator=(const TUpdatesSuspended &) = delete;

private:
    QWidget *FWidget;
};

} // namespace Widgets
