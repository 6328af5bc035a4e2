/*
 * Tests the modal message dialog and the release notes window it can open. Each test queues an
 * answer with WhenShown and then calls a Show... routine, which blocks in its own event loop until
 * that answer closes the dialog. The answer must be queued first, because nothing after the
 * blocking call runs while the dialog is up. What the dialog looked like is copied into Seen just
 * before the answer acts, so the checks can run after the routine has returned. The release notes
 * tests add a shared global window and a replaceable source for its text.
 */
#include "Velmora_2/Shell/uMessages.h"

#include "Velmora_2/Model/uUpdReleaseNotes.h"

#include "support/WidgetTest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

namespace {

// What a dialog showed while it waited, read from inside its modal loop.
struct TSeen {
    bool Modal = false;
    int Glyph = -1;
    Widgets::TColor Color = 0;
    QString Caption;
    QString Text;
    QString OkCaption;
    bool CancelShown = false;
    bool DetailsShown = false;
    bool EditShown = false;
    QString Focus;
    QString Selected;
};

// Swaps the beep for a counter, so the number of signals can be checked without making a sound.
class MessagesTest : public TestSupport::TWidgetTest {
protected:
    void SetUp() override
    {
        TWidgetTest::SetUp();
        // The replacement captures this, so TearDown has to put the previous procedure back before
        // the fixture is destroyed.
        FPreviousBeep = SetMessageBeep([this] { ++Beeps; });
    }
    void TearDown() override
    {
        SetMessageBeep(FPreviousBeep);
        TWidgetTest::TearDown();
    }

    // Runs AAnswer on the dialog once its modal loop runs, after recording what it shows.
    void WhenShown(std::function<void(TfrmMessages &)> AAnswer)
    {
        // A zero timer fires only when an event loop runs, here the one the dialog starts. AAnswer
        // is captured by value because WhenShown has returned by then.
        QTimer::singleShot(0, [this, AAnswer] {
            auto *form = dynamic_cast<TfrmMessages *>(QApplication::activeModalWidget());
            // A failed assertion leaves only this lambda, not the test. Seen then keeps its
            // defaults and AAnswer is not called.
            ASSERT_NE(form, nullptr);
            Seen.Modal = form->isModal() && form->isVisible();
            Seen.Glyph = form->MessageICON->Glyph();
            Seen.Color = form->MessageICON->Color();
            Seen.Caption = form->CaptionLabel->text();
            Seen.Text = form->MessageLabel->text();
            Seen.OkCaption = form->OkButton->text();
            // isVisible also depends on the parents being shown, so these flags mean something
            // only while the dialog is open.
            Seen.CancelShown = form->CancelButton->isVisible();
            Seen.DetailsShown = form->sbuDETAILS->isVisible();
            Seen.EditShown = form->EditPlaceholder->isVisible();
            // QWidget::focusWidget gives the child that has, or would get, the focus in this
            // window, so the check does not need the window to be active.
            Seen.Focus = form->focusWidget() ? form->focusWidget()->objectName() : QString();
            Seen.Selected = form->EditPlaceholder->selectedText();
            // Must stay last: the answer may edit the input or close the dialog, which would
            // change the values recorded above.
            AAnswer(*form);
        });
    }

    TSeen Seen;
    int Beeps = 0;

private:
    TBeepProc FPreviousBeep;
};

void PressOk(TfrmMessages &AForm) { AForm.OkButton->click(); }

// One row of the table: the routine to run and what the dialog must show for it.
struct TRoutineCase {
    const char *Name;
    std::function<int()> Run;
    int Glyph;
    Widgets::TColor Color;
    const char *OkCaption;
    bool Cancel;
    bool Details;
    bool Edit;
    const char *Focus;
    int Beeps;
};

TEST_F(MessagesTest, EachRoutine_IconButtonsFocusAndBeep)
{
    // Lives outside the table because the input row captures it by reference and the routine takes
    // it as its in-out argument.
    QString value = QStringLiteral("старое");
    const TRoutineCase cases[] = {
        {"info", [] { ShowInfoMessage(QStringLiteral("Заголовок"), QStringLiteral("Текст")); return 0; },
         TfrmMessages::kGlyphInfo, TfrmMessages::kInfoBlue, "Ок", false, false, false, "OkButton", 1},
        {"warning", [] { ShowWarningMessage(QStringLiteral("Заголовок"), QStringLiteral("Текст")); return 0; },
         TfrmMessages::kGlyphWarning, TfrmMessages::kWarningAmber, "Ок", false, false, false, "OkButton", 1},
        {"input", [&] { return ShowInputMessage(QStringLiteral("Заголовок"), QStringLiteral("Текст"), value); },
         TfrmMessages::kGlyphInput, Widgets::clHighlight, "Да", true, false, true, "EditPlaceholder", 0},
        {"confirm", [] { return ShowConfirmMessage(QStringLiteral("Заголовок"), QStringLiteral("Текст")); },
         TfrmMessages::kGlyphQuestion, TfrmMessages::kInfoBlue, "Да", true, false, false, "OkButton", 0},
        {"update", [] { return ShowUpdateConfirmMessage(QStringLiteral("Заголовок"), QStringLiteral("Текст")); },
         TfrmMessages::kGlyphQuestion, TfrmMessages::kInfoBlue, "Да", true, true, false, "OkButton", 0},
    };
    for (const TRoutineCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Without this reset, a dialog that failed to appear could pass on values left by the
        // previous row.
        Seen = {};
        Beeps = 0;
        WhenShown(PressOk);
        const int result = c.Run();
        EXPECT_TRUE(Seen.Modal);
        EXPECT_EQ(Seen.Glyph, c.Glyph);
        EXPECT_EQ(Seen.Color, c.Color);
        EXPECT_EQ(Seen.Caption, QStringLiteral("Заголовок"));
        EXPECT_EQ(Seen.Text, QStringLiteral("Текст"));
        EXPECT_EQ(Seen.OkCaption, QString::fromUtf8(c.OkCaption));
        EXPECT_EQ(Seen.CancelShown, c.Cancel);
        EXPECT_EQ(Seen.DetailsShown, c.Details);
        EXPECT_EQ(Seen.EditShown, c.Edit);
        EXPECT_EQ(Seen.Focus, QString::fromLatin1(c.Focus));
        EXPECT_EQ(Beeps, c.Beeps);
        // The info and warning rows return a fixed 0 from their lambdas, so the result is compared
        // only for routines that offer a choice.
        if (c.Cancel) {
            EXPECT_EQ(result, TfrmMessages::mrOk);
        }
    }
}

TEST_F(MessagesTest, Confirm_NoCloseAndEscapeGiveCancel)
{
    // Escape is represented by a direct call to reject(), with no key event sent.
    const std::pair<const char *, std::function<void(TfrmMessages &)>> answers[] = {
        {"Нет", [](TfrmMessages &f) { f.CancelButton->click(); }},
        {"close button", [](TfrmMessages &f) { f.CloseButton->click(); }},
        {"escape", [](TfrmMessages &f) { f.reject(); }},
        {"window closed", [](TfrmMessages &f) { f.close(); }},
    };
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        WhenShown(answer);
        EXPECT_EQ(ShowConfirmMessage(QStringLiteral("Подтверждение"), QStringLiteral("Закрыть программу ?")),
                  TfrmMessages::mrCancel);
    }
}

TEST_F(MessagesTest, Input_ValueSelectedAndReturnedWhateverTheAnswer)
{
    const std::pair<const char *, std::function<void(TfrmMessages &)>> answers[] = {
        {"Да", [](TfrmMessages &f) { f.OkButton->click(); }},
        {"Нет", [](TfrmMessages &f) { f.CancelButton->click(); }},
        {"close button", [](TfrmMessages &f) { f.CloseButton->click(); }},
    };
    // Runs parallel to answers, so both arrays must keep the same order and length.
    const int expected[] = {TfrmMessages::mrOk, TfrmMessages::mrCancel, TfrmMessages::mrCancel};
    int i = 0;
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        QString value = QStringLiteral("Папка 1");
        WhenShown([answer](TfrmMessages &f) {
            f.EditPlaceholder->setText(QStringLiteral("Папка 2"));
            answer(f);
        });
        // The text goes back to the caller even on cancel: value enters as "Папка 1", the answer
        // types "Папка 2", and value holds "Папка 2" for all three buttons. Only the result tells
        // them apart.
        EXPECT_EQ(ShowInputMessage(QStringLiteral("Новая папка"), QStringLiteral("Имя папки"), value), expected[i++]);
        // Still the old name, because Seen is filled before the answer replaces the text.
        EXPECT_EQ(Seen.Selected, QStringLiteral("Папка 1"));
        EXPECT_EQ(value, QStringLiteral("Папка 2"));
    }
}

TEST_F(MessagesTest, EmptyCaptionAndText_StillShowIconAndButtons)
{
    WhenShown(PressOk);
    ShowInfoMessage(QString(), QString());
    EXPECT_TRUE(Seen.Modal);
    EXPECT_EQ(Seen.Glyph, TfrmMessages::kGlyphInfo);
    EXPECT_EQ(Seen.OkCaption, QStringLiteral("Ок"));
}

TEST_F(MessagesTest, Texts_ArePlainText)
{
    WhenShown(PressOk);
    ShowWarningMessage(QStringLiteral("<b>x</b>"), QStringLiteral("<img src=x>"));
    EXPECT_EQ(Seen.Caption, QStringLiteral("<b>x</b>"));
    // text() returns the raw string whatever the format, so the check above cannot show that
    // markup is left uninterpreted. The format is read from a dialog that is never shown.
    TfrmMessages form;
    EXPECT_EQ(form.CaptionLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(form.MessageLabel->textFormat(), Qt::PlainText);
}

// Adds the global release notes window, created before each test and deleted after it.
class ReleaseNotesTest : public MessagesTest {
protected:
    void SetUp() override
    {
        MessagesTest::SetUp();
        frmUpdReleaseNotes = new TfrmUpdReleaseNotes;
    }
    void TearDown() override
    {
        // Clears the source so that one set by a test does not carry over into the next.
        SetReleaseNotesSource({});
        delete frmUpdReleaseNotes;
        frmUpdReleaseNotes = nullptr;
        MessagesTest::TearDown();
    }
};

TEST_F(ReleaseNotesTest, Details_OpensNotesBesideTheOpenQuestion)
{
    SetReleaseNotesSource([] { return std::optional<QString>(QStringLiteral("Исправлен расчёт цен")); });
    // These start false, so the test fails if the answer never runs. Capturing them by reference
    // works because the routine below blocks while the answer uses them.
    bool notesShown = false;
    bool notesUsable = false;
    bool stillOpen = false;
    WhenShown([&](TfrmMessages &f) {
        f.sbuDETAILS->click();
        notesShown = frmUpdReleaseNotes->isVisible();
        // A window that the modal dialog blocks drops the click on its close button.
        QTest::mouseClick(frmUpdReleaseNotes->btnCLOSE, Qt::LeftButton);
        // Hidden again means the click got through, so the notes window accepts input while the
        // question is still open.
        notesUsable = !frmUpdReleaseNotes->isVisible();
        stillOpen = f.isVisible();
        f.CancelButton->click();
    });
    EXPECT_EQ(ShowUpdateConfirmMessage(QStringLiteral("Обновление программы"), QStringLiteral("Начать установку?")),
              TfrmMessages::mrCancel);
    EXPECT_TRUE(notesShown);
    EXPECT_TRUE(notesUsable);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(frmUpdReleaseNotes->mmoUPDATE_INFO->toPlainText(), QStringLiteral("Исправлен расчёт цен"));
    // The shared window outlives the dialog.
    EXPECT_EQ(frmUpdReleaseNotes->parentWidget(), nullptr);
}

TEST_F(ReleaseNotesTest, Details_WithoutAnUpdateDoesNothing)
{
    // Covers both ways of having no notes: no source set at all, and a source that returns an
    // empty optional.
    const std::pair<const char *, TReleaseNotesSource> sources[] = {
        {"no update manager", {}},
        {"nothing found", [] { return std::optional<QString>(); }},
    };
    for (const auto &[name, source] : sources) {
        SCOPED_TRACE(name);
        SetReleaseNotesSource(source);
        // Starts true so that EXPECT_FALSE also fails when the answer never ran.
        bool notesShown = true;
        WhenShown([&](TfrmMessages &f) {
            f.sbuDETAILS->click();
            notesShown = frmUpdReleaseNotes->isVisible();
            f.OkButton->click();
        });
        EXPECT_EQ(ShowUpdateConfirmMessage(QStringLiteral("Обновление программы"), QString()), TfrmMessages::mrOk);
        EXPECT_FALSE(notesShown);
    }
}

} // namespace
