#pragma once

#include "Platform/Widgets/Widgets.Color.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The client's own modal message boxes: information, warning, text input, yes/no confirmation
// and the confirmation of a program update. Each routine builds a fresh window, shows it modally
// and frees it before returning, so calls nest and nothing survives between them.

// The painted icon of a message: a glyph number of the icon set and its colour.
class TMessageIcon : public QWidget {
public:
    explicit TMessageIcon(QWidget *AParent);
    int Glyph() const { return FGlyph; }
    void SetGlyph(int AGlyph);
    Widgets::TColor Color() const { return FColor; }
    void SetColor(Widgets::TColor AColor);

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    int FGlyph = -1;
    Widgets::TColor FColor = Widgets::clHighlight;
};

class TfrmMessages : public QDialog {
public:
    static constexpr int kClientWidth = 501;
    static constexpr int kClientHeight = 253;
    static constexpr int kMinHeight = 150;
    static constexpr Widgets::TColor kHeaderColor = 0x00684E46;
    static constexpr Widgets::TColor kInfoBlue = 0x00ED9564;
    static constexpr Widgets::TColor kWarningAmber = 0x0000BFFF;
    static constexpr int kGlyphInfo = 106;
    static constexpr int kGlyphWarning = 113;
    static constexpr int kGlyphInput = 123;
    static constexpr int kGlyphQuestion = 89;
    // The modal results: OkButton gives mrOk, CancelButton and CloseButton mrCancel.
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;
    // The third answer of the save question: close without saving.
    static constexpr int mrDiscard = 3;

    // Centred over the main form, over the screen while there is none.
    TfrmMessages();
    ~TfrmMessages() override;

    // Fills the header and the frame with the header colour and sets the icon.
    void SetIcon(int AGlyph, Widgets::TColor AColor);
    // Shows the window modally; the result is mrOk or mrCancel.
    int ShowModal();

    // Shows the release notes of the update that was found beside the still open dialog; does
    // nothing while no update is known.
    void sbuDETAILSClick();
    // Escape and the window's close answer Cancel, as CloseButton does.
    void reject() override;

    QWidget *BorderPanel = nullptr;
    QWidget *paHEADER = nullptr;
    QLabel *CaptionLabel = nullptr;
    QPushButton *CloseButton = nullptr;
    TMessageIcon *MessageICON = nullptr;
    QWidget *paMESSAGE = nullptr;
    QLabel *MessageLabel = nullptr;
    QLineEdit *EditPlaceholder = nullptr;
    QWidget *paBOTTOM = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;
    QPushButton *sbuDETAILS = nullptr;

protected:
    void showEvent(QShowEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;

private:
    void ReleaseNotesBack();

    Widgets::TColor FFrameColor = kHeaderColor;
};

// Centres a window over the shown main form, over the primary screen while there is none.
void CentreOverMainForm(QWidget *AWindow);

void ShowInfoMessage(const QString &ACaption, const QString &AText);
void ShowWarningMessage(const QString &ACaption, const QString &AText);
// AValue gets the edited text whatever the answer; only the result tells the caller to use it.
int ShowInputMessage(const QString &ACaption, const QString &APrompt, QString &AValue);
int ShowConfirmMessage(const QString &ACaption, const QString &AText);
int ShowUpdateConfirmMessage(const QString &ACaption, const QString &AText);
// Save, discard or cancel: "Сохранить" gives mrOk, "Не сохранять" mrDiscard, "Отмена" and the
// close button mrCancel.
int ShowSaveChangesMessage(const QString &ACaption, const QString &AText);

// The default system beep of information and warning; tests count it. Returns the previous one.
using TBeepProc = std::function<void()>;
TBeepProc SetMessageBeep(TBeepProc AProc);
// The release notes of the update the update manager found; nullopt while there is none (no
// update manager, or nothing found). The update manager puts its own in.
using TReleaseNotesSource = std::function<std::optional<QString>()>;
TReleaseNotesSource SetReleaseNotesSource(TReleaseNotesSource ASource);

// The routines above as the data model reaches them.
class IMessageDialogs;
IMessageDialogs &MessageDialogs();

// The program-wide instance made at start-up; the routines above never use it.
inline TfrmMessages *frmMessages = nullptr;
