#pragma once

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

// The edit for secrets: one mask character per character of the text, and an eye at the right
// end that shows the text while the left button is held on it. Its text never reaches the
// clipboard.
class TkvtPasswordEdit : public TkvtEdit {
    Q_OBJECT

public:
    explicit TkvtPasswordEdit(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);

    // The null character shows the text itself.
    QChar PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(QChar AValue);
    // Kept only.
    bool UseEncryption() const { return FUseEncryption; }
    void SetUseEncryption(bool AValue) { FUseEncryption = AValue; }
    bool ShowingPassword() const { return FShowingPassword; }

    QString GetDisplayText() const override;
    void RightButtonPress() override;
    void RightButtonRelease() override;
    void DrawRightButton(QPainter &ACanvas) override;
    // Nothing: a secret is not copied, and cutting does not delete it either.
    void CopyToClipboard() override {}
    void CutToClipboard() override {}

protected:
    void leaveEvent(QEvent *AEvent) override;

private:
    void SetShowing(bool AValue);

    QChar FPasswordChar = u'*';
    bool FUseEncryption = false;
    bool FShowingPassword = false;
};
