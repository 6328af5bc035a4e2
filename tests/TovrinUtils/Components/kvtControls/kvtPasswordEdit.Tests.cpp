/*
 * Checks that a password edit masks what it displays while Text keeps the real value, and that the
 * value does not leave through the clipboard. The fixture starts with a text of six characters and
 * a visible right button, the eye, which reveals the text while it is held down. Rendered images
 * back up the state checks, since the eye and the mask have to be right on screen too.
 */
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"

#include "kvtControlsTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>

#include <memory>

namespace {

using namespace ControlsTest;

class PasswordEdit : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(400, 200);
        Window->show();
        Edit = new TkvtPasswordEdit(Window.get(), &Owner);
        Edit->SetBounds(10, 10, 200, 30);
        Edit->Label().SetPosition(TkvtLabelPosition::lpNone);
        Edit->RightButton().SetVisible(true);
        Edit->show();
        Edit->SetText(QStringLiteral("секрет"));
    }
    // The clipboard belongs to the whole process, so it is emptied here to keep one test's text
    // from reaching the next.
    void TearDown() override
    {
        Window.reset();
        QGuiApplication::clipboard()->clear();
        TControlsTest::TearDown();
    }
    // HandleKeyDown takes the key by reference and sets it to None when it has dealt with it; true
    // therefore means the key was consumed.
    bool Down(TkvtKey AKey, Qt::KeyboardModifiers AShift = Qt::NoModifier)
    {
        TkvtKey key = AKey;
        Edit->HandleKeyDown(key, AShift);
        return key == TkvtKey::None;
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    TkvtPasswordEdit *Edit = nullptr;
};

TEST_F(PasswordEdit, ShowsOneMaskCharacterPerCharacter_OrTheTextWithTheNullCharacter)
{
    EXPECT_EQ(Edit->RightButton().Size(), 24);
    EXPECT_EQ(Edit->RightButton().Margin(), 8);
    EXPECT_EQ(Edit->GetDisplayText(), QStringLiteral("******"));
    Edit->SetPasswordChar(u'•');
    EXPECT_EQ(Edit->GetDisplayText(), QString(6, u'•'));
    Edit->SetPasswordChar(QChar());
    EXPECT_EQ(Edit->GetDisplayText(), QStringLiteral("секрет"));
}

TEST_F(PasswordEdit, Eye_ShowsWhileHeld_HidesOnReleaseAndOnLeave)
{
    const QPoint eye = Edit->RightButtonRect().center();
    // Focus is taken before the first image, so that later differences come from the eye and the
    // text and not from a focus change.
    Edit->SetFocus();
    const QImage hidden = Render(*Edit);
    Press(Edit, eye);
    EXPECT_TRUE(Edit->ShowingPassword());
    EXPECT_EQ(Edit->GetDisplayText(), QStringLiteral("секрет"));
    EXPECT_EQ(Edit->Text(), QStringLiteral("секрет")) << "the edit's clearing does not happen";
    EXPECT_FALSE(Render(*Edit) == hidden) << "the text and the eye without its stroke";
    Release(Edit, eye);
    EXPECT_FALSE(Edit->ShowingPassword());
    EXPECT_TRUE(Render(*Edit) == hidden);

    Press(Edit, eye);
    ASSERT_TRUE(Edit->ShowingPassword());
    // Leaving while the button is still held must hide the password too, without waiting for a
    // release.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Edit, &leave);
    EXPECT_FALSE(Edit->ShowingPassword());
}

// The clipboard is filled beforehand, so a copy or cut that wrote even an empty text would show.
// The selection survives both keys, which is why pasting replaces the whole text instead of adding
// to it.
TEST_F(PasswordEdit, CopyAndCut_LeaveTheClipboardAndTheTextAlone_PasteWorks)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
    Edit->SetFocus();
    Edit->SelectAll();
    EXPECT_TRUE(Down(TkvtKey::C, Qt::ControlModifier));
    EXPECT_TRUE(Down(TkvtKey::X, Qt::ControlModifier));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("прежнее"));
    EXPECT_EQ(Edit->Text(), QStringLiteral("секрет"));
    Edit->PasteFromClipboard();
    EXPECT_EQ(Edit->Text(), QStringLiteral("прежнее"));
}

TEST_F(PasswordEdit, Eye_IsAbsentWhileEmptyReadOnlyOrDisabled)
{
    const auto eyeInk = [&] {
        const QImage image = Render(*Edit);
        // The eye's square: x = 200 - 8 - 24 = 168 and y = (30 - 24) / 2 = 3. Without ink on the
        // edit's background colour there is no eye, and the result is 0.
        const QRect square = QRect(Edit->width() - 8 - 24, 3, 24, 24);
        return InkBounds(image.copy(square), Widgets::ColorToQColor(Edit->Color())).isEmpty() ? 0 : 1;
    };
    EXPECT_EQ(eyeInk(), 1);
    Edit->SetReadOnly(true);
    EXPECT_EQ(eyeInk(), 0);
    Edit->SetReadOnly(false);
    Edit->setEnabled(false);
    EXPECT_FALSE(Edit->IsRightButtonShown());
    Edit->setEnabled(true);
    Edit->SetText(QString());
    EXPECT_EQ(eyeInk(), 0);
}

} // namespace
