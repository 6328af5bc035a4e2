#pragma once

#include "Platform/Threading/Threading.Timer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QTabBar;
class QToolButton;

// A browser-style tab strip: a tab bar with a close button on every tab and an add button after
// the last one. Each tab carries a caption, a picture of the strip's image list, a spinner the
// strip paints in the picture's place and a number the application keeps with it. Changing the
// active tab by the user can be refused by OnActiveTabChanging.
namespace Widgets {

class TImageList;
class TChromeTabs;

enum class TChromeTabSpinnerState { tssNone, tssRenderedDownload };

// One tab. It lives as long as it is in its strip; holders use QPointer to notice its removal.
class TChromeTab : public QObject {
    Q_OBJECT

public:
    QString Caption() const { return FCaption; }
    void SetCaption(const QString &AValue);
    // -1: no picture.
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int AValue);
    qintptr Tag() const { return FTag; }
    void SetTag(qintptr AValue) { FTag = AValue; }
    TChromeTabSpinnerState SpinnerState() const { return FSpinnerState; }
    void SetSpinnerState(TChromeTabSpinnerState AValue);
    // Position in the strip.
    int Index() const;
    bool Active() const;

private:
    friend class TChromeTabs;
    explicit TChromeTab(TChromeTabs &AStrip);

    TChromeTabs &FStrip;
    QString FCaption;
    int FImageIndex = -1;
    qintptr FTag = 0;
    TChromeTabSpinnerState FSpinnerState = TChromeTabSpinnerState::tssNone;
};

class TChromeTabs : public QWidget {
    Q_OBJECT

public:
    // One spinner step: a twelfth of a turn.
    static constexpr int kSpinnerTickMs = 80;
    static constexpr int kSpinnerSteps = 12;
    static constexpr int kIconSize = 16;

    explicit TChromeTabs(QWidget *AParent = nullptr);
    ~TChromeTabs() override;

    // ANewTab is the tab asked for; Allow starts true.
    std::function<void(QObject *Sender, TChromeTab *ANewTab, bool &Allow)> OnActiveTabChanging;
    std::function<void(QObject *Sender, TChromeTab *ATab)> OnActiveTabChanged;
    // Handled starts false; a press left unhandled adds a tab "Новая вкладка" and activates it.
    std::function<void(QObject *Sender, bool &Handled)> OnButtonAddClick;
    // Close starts true; a closed tab is removed.
    std::function<void(QObject *Sender, TChromeTab *ATab, bool &Close)> OnButtonCloseTabClick;

    // Appends a tab; the first tab becomes the active one, later ones when AActivate (without
    // asking OnActiveTabChanging, since the application adds them itself).
    TChromeTab *AddTab(const QString &ACaption, bool AActivate = true);
    // Removes the tab (no event asked); a neighbour becomes active and OnActiveTabChanged tells it.
    void DeleteTab(TChromeTab *ATab);
    int Count() const { return int(FTabs.size()); }
    TChromeTab *Tab(int AIndex) const;
    bool Contains(const TChromeTab *ATab) const;
    int IndexOf(const TChromeTab *ATab) const;
    // nullptr when the strip is empty.
    TChromeTab *ActiveTab() const;
    // Activates ATab as a user's choice would: OnActiveTabChanging may refuse. True when ATab is
    // the active tab afterwards.
    bool SetActiveTab(TChromeTab *ATab);

    TImageList *Images() const { return FImages; }
    void SetImages(TImageList *AImages);

    // The widgets inside, for layout and for tests that press them.
    QTabBar *TabBar() const { return FTabBar; }
    QToolButton *AddButton() const { return FAddButton; }
    QWidget *CloseButton(const TChromeTab *ATab) const;

    // The spinner's step, 0 .. kSpinnerSteps - 1; it moves while a tab spins.
    int SpinnerStep() const { return FSpinnerStep; }
    // The picture shown for the tab: its spinner step, its image, or a null pixmap.
    QPixmap TabPicture(const TChromeTab *ATab) const;

private:
    friend class TChromeTab;
    class TTabBar;

    // Asks the veto; true when switching to AIndex may go on.
    bool MayActivate(int AIndex);
    void ButtonAddClick();
    void ButtonCloseClick(QWidget *AButton);
    void CurrentChanged(int AIndex);
    void TabChanged(TChromeTab *ATab);
    void UpdateSpinnerTimer();
    void SpinnerTick();

    QTabBar *FTabBar = nullptr;
    QToolButton *FAddButton = nullptr;
    QPointer<TImageList> FImages;
    std::vector<TChromeTab *> FTabs;
    std::unique_ptr<Threading::ITimer> FSpinnerTimer;
    int FSpinnerStep = 0;
    // The tab bar's current index as last announced, so that a removal announces only a change.
    QPointer<TChromeTab> FAnnounced;
};

} // namespace Widgets
