/*
 * Builds the client's modal message boxes on one dialog class. Each routine puts a TfrmMessages on
 * the stack, has Prepare fill in texts, icon, visible controls and focus for its TKind, then runs
 * the dialog and returns its result. The beep and the source of the release notes are program-wide
 * state held in function-local statics. The release notes window is shared too: an update question
 * borrows it as a child and gives it back when the dialog is destroyed.
 */
#include "Velmora_2/Shell/uMessages.h"

#include "Velmora_2/Model/uUpdReleaseNotes.h"
#include "Velmora_2/Model/uaShellServices.h"

#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kFontName = QStringLiteral("Fira Sans");

// Constructed at first use, so it is ready whoever asks first. SetMessageBeep may leave it empty,
// which is why Prepare tests it before the call.
TBeepProc &Beep()
{
    static TBeepProc beep = [] { QApplication::beep(); };
    return beep;
}

// Starts empty, and calling an empty std::function throws, so sbuDETAILSClick tests it first.
TReleaseNotesSource &ReleaseNotes()
{
    static TReleaseNotesSource source;
    return source;
}

void FillWith(QWidget *AWidget, const QColor &AColor)
{
    QPalette palette = AWidget->palette();
    palette.setColor(QPalette::Window, AColor);
    // The palette alone paints nothing on a plain child widget; auto-fill makes Qt draw the Window
    // colour behind it.
    AWidget->setPalette(palette);
    AWidget->setAutoFillBackground(true);
}

// What the icon shows for each glyph of the set.
QString GlyphText(int AGlyph)
{
    switch (AGlyph) {
    case TfrmMessages::kGlyphInfo:
        return QStringLiteral("i");
    case TfrmMessages::kGlyphWarning:
        return QStringLiteral("!");
    case TfrmMessages::kGlyphInput:
        return QStringLiteral("…");
    case TfrmMessages::kGlyphQuestion:
        return QStringLiteral("?");
    default:
        // An unknown number, such as the icon's initial -1, gives no text, so the icon is an empty
        // circle.
        return QString();
    }
}

// Info and Warning are notices with a single button; the other kinds also offer CancelButton, and
// UpdateConfirm alone adds sbuDETAILS.
enum class TKind { Info, Warning, Input, Confirm, UpdateConfirm };

// AWindow to the right of AOther, or to its left where the screen has no room, its top at
// AOther's top; inside the screen either way.
void PlaceBeside(QWidget *AWindow, const QRect &AOther)
{
    // Null when the centre of AOther lies on no screen; the primary screen then stands in.
    QScreen *screen = QGuiApplication::screenAt(AOther.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = AWindow->frameGeometry().size();
    // QRect::right() is the last column inside the rectangle, hence the +1. With AOther at 100 and
    // 501 wide, x is 601; a window 500 wide would end at 1101, so on a screen of 1024 it goes left
    // to -400 and the clamp below brings it to 0.
    int x = AOther.right() + 1;
    if (x + size.width() > area.right() + 1)
        x = AOther.left() - size.width();
    // The inner max keeps the upper bound from falling below the lower one when the window is
    // wider than the screen, as std::clamp needs; such a window starts at the left edge. The next
    // line does the same for the height.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y = std::clamp(AOther.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    AWindow->move(x, y);
}

// Steps 2 to 9 of every routine: captions, icon, texts, what is hidden, focus and the beep.
void Prepare(TfrmMessages &AForm, TKind AKind, const QString &ACaption, const QString &AText)
{
    const bool notice = AKind == TKind::Info || AKind == TKind::Warning;
    // Input sets no button captions here, so it keeps the "Да" and "Нет" given by the constructor.
    if (notice)
        AForm.OkButton->setText(QStringLiteral("Ок"));
    else if (AKind != TKind::Input) {
        AForm.OkButton->setText(QStringLiteral("Да"));
        AForm.CancelButton->setText(QStringLiteral("Нет"));
    }
    AForm.CaptionLabel->setText(ACaption);
    switch (AKind) {
    case TKind::Info:
        AForm.SetIcon(TfrmMessages::kGlyphInfo, TfrmMessages::kInfoBlue);
        break;
    case TKind::Warning:
        AForm.SetIcon(TfrmMessages::kGlyphWarning, TfrmMessages::kWarningAmber);
        break;
    case TKind::Input:
        AForm.SetIcon(TfrmMessages::kGlyphInput, Widgets::clHighlight);
        break;
    case TKind::Confirm:
    case TKind::UpdateConfirm:
        AForm.SetIcon(TfrmMessages::kGlyphQuestion, TfrmMessages::kInfoBlue);
        break;
    }
    AForm.MessageLabel->setText(AText);
    AForm.CancelButton->setVisible(!notice);
    AForm.sbuDETAILS->setVisible(AKind == TKind::UpdateConfirm);
    AForm.EditPlaceholder->setVisible(AKind == TKind::Input);
    if (AKind == TKind::Input)
        AForm.EditPlaceholder->setFocus();
    else
        AForm.OkButton->setFocus();
    // Sounds before the window appears, since Prepare runs ahead of ShowModal. Questions and
    // inputs stay silent.
    if (notice && Beep())
        Beep()();
}

// The leading :: in the methods matters: inside the class the plain name finds the method itself,
// which would call itself without end.
class TMessageDialogs final : public IMessageDialogs {
public:
    void ShowInfoMessage(const QString &ACaption, const QString &AText) override
    {
        ::ShowInfoMessage(ACaption, AText);
    }
    void ShowWarningMessage(const QString &ACaption, const QString &AText) override
    {
        ::ShowWarningMessage(ACaption, AText);
    }
    int ShowConfirmMessage(const QString &ACaption, const QString &AText) override
    {
        return ::ShowConfirmMessage(ACaption, AText);
    }
    int ShowUpdateConfirmMessage(const QString &ACaption, const QString &AText) override
    {
        return ::ShowUpdateConfirmMessage(ACaption, AText);
    }
};

} // namespace

TMessageIcon::TMessageIcon(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("MessageICON"));
}

void TMessageIcon::SetGlyph(int AGlyph)
{
    FGlyph = AGlyph;
    update();
}

void TMessageIcon::SetColor(Widgets::TColor AColor)
{
    FColor = AColor;
    update();
}

void TMessageIcon::paintEvent(QPaintEvent *)
{
    constexpr int kGlyphSize = 70;
    // At most 70, otherwise 2 less than the shorter edge: the icon's fixed width of 72 gives
    // exactly 70 when the height allows it.
    const int side = qMin(kGlyphSize, qMin(width(), height()) - 2);
    if (side <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QColor color = Widgets::ColorToQColor(FColor, palette());
    // The pen is 4 wide and centred on the outline, so it reaches 2 pixels outwards; the inset of
    // 3 below keeps the ring inside the square.
    painter.setPen(QPen(color, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(3, 3, -3, -3));
    QFont font = Widgets::MakeFont(QStringLiteral("Fira Sans Bold"), side / 2);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(circle, Qt::AlignCenter, GlyphText(FGlyph));
}

// Creates the controls of every kind of message at once; Prepare later shows or hides them, so a
// new kind needs no second layout.
TfrmMessages::TfrmMessages() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmMessages"));
    // The dialogs live on the stack and are read after they close, so Qt must not delete them on
    // close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(kClientWidth, kClientHeight);
    setMinimumHeight(kMinHeight);
    setFont(Widgets::MakeFont(kFontName, Widgets::PointsToPixels(10)));

    auto *outer = Widgets::DockLayoutOf(this);
    // This margin of 2 is the strip that paintEvent colours as the window's frame; BorderPanel
    // covers the rest.
    outer->setContentsMargins(2, 2, 2, 2);
    BorderPanel = new QWidget(this);
    BorderPanel->setObjectName(QStringLiteral("BorderPanel"));
    FillWith(BorderPanel, palette().color(QPalette::Base));
    Widgets::SetAlign(BorderPanel, Widgets::TAlign::alClient);

    paHEADER = new QWidget(BorderPanel);
    paHEADER->setObjectName(QStringLiteral("paHEADER"));
    paHEADER->setFixedHeight(33);
    Widgets::SetAlign(paHEADER, Widgets::TAlign::alTop);
    auto *headerLine = new QWidget(BorderPanel);
    headerLine->setFixedHeight(1);
    FillWith(headerLine, palette().color(QPalette::Mid));
    Widgets::SetAlign(headerLine, Widgets::TAlign::alTop);
    CaptionLabel = new QLabel(paHEADER);
    CaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
    // Plain text shows any markup in a caption as typed instead of rendering it; MessageLabel is
    // set the same way.
    CaptionLabel->setTextFormat(Qt::PlainText);
    CaptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    CloseButton = new QPushButton(QStringLiteral("×"), paHEADER);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setFixedSize(15, 15);
    CloseButton->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // take Enter from OkButton.
    CloseButton->setAutoDefault(false);
    CloseButton->setFocusPolicy(Qt::NoFocus);
    auto *header = new QHBoxLayout(paHEADER);
    header->setContentsMargins(10, 0, 9, 0);
    header->addWidget(CaptionLabel, 1);
    header->addWidget(CloseButton);

    paBOTTOM = new QWidget(BorderPanel);
    paBOTTOM->setObjectName(QStringLiteral("paBOTTOM"));
    paBOTTOM->setFixedHeight(50);
    Widgets::SetAlign(paBOTTOM, Widgets::TAlign::alBottom);
    sbuDETAILS = new QPushButton(QStringLiteral("Подробности"), paBOTTOM);
    sbuDETAILS->setObjectName(QStringLiteral("sbuDETAILS"));
    sbuDETAILS->setAutoDefault(false);
    OkButton = new QPushButton(QStringLiteral("Да"), paBOTTOM);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Нет"), paBOTTOM);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto *bottom = new QHBoxLayout(paBOTTOM);
    bottom->setContentsMargins(10, 8, 10, 8);
    bottom->addWidget(sbuDETAILS);
    bottom->addStretch(1);
    bottom->addWidget(OkButton);
    bottom->addWidget(CancelButton);

    MessageICON = new TMessageIcon(BorderPanel);
    MessageICON->setFixedWidth(72);
    // Hidden until SetIcon gives it a glyph and shows it.
    MessageICON->hide();
    Widgets::SetAlign(MessageICON, Widgets::TAlign::alLeft);

    paMESSAGE = new QWidget(BorderPanel);
    paMESSAGE->setObjectName(QStringLiteral("paMESSAGE"));
    Widgets::SetAlign(paMESSAGE, Widgets::TAlign::alClient);
    MessageLabel = new QLabel(paMESSAGE);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setWordWrap(true);
    MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    EditPlaceholder = new QLineEdit(paMESSAGE);
    EditPlaceholder->setObjectName(QStringLiteral("EditPlaceholder"));
    auto *message = new QVBoxLayout(paMESSAGE);
    message->setContentsMargins(8, 8, 12, 8);
    message->addWidget(MessageLabel, 1);
    message->addWidget(EditPlaceholder);

    // done() stores the result, hides the dialog and ends exec(). The codes are the class's own,
    // and the cancelling one is 2, not QDialog's 0.
    connect(OkButton, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(sbuDETAILS, &QPushButton::clicked, this, &TfrmMessages::sbuDETAILSClick);
}

// Runs before the QWidget destructor deletes the children. Without it the borrowed release notes
// window would be destroyed with the dialog and frmUpdReleaseNotes would dangle.
TfrmMessages::~TfrmMessages() { ReleaseNotesBack(); }

// The base version would finish with 0, which is none of the mr codes.
void TfrmMessages::reject() { done(mrCancel); }

// AColor reaches only the glyph; header and frame take kHeaderColor whatever the kind. The caption
// is turned white to stand out on that fill.
void TfrmMessages::SetIcon(int AGlyph, Widgets::TColor AColor)
{
    MessageICON->SetGlyph(AGlyph);
    MessageICON->show();
    const QColor header = Widgets::ColorToQColor(kHeaderColor);
    FillWith(paHEADER, header);
    QPalette caption = CaptionLabel->palette();
    caption.setColor(QPalette::WindowText, Qt::white);
    CaptionLabel->setPalette(caption);
    MessageICON->SetColor(AColor);
    FFrameColor = kHeaderColor;
    update();
}

int TfrmMessages::ShowModal()
{
    exec();
    // Folds every result but mrOk into mrCancel, mrDiscard included, so a dialog with a third
    // answer has to call exec() itself.
    return result() == mrOk ? mrOk : mrCancel;
}

void TfrmMessages::sbuDETAILSClick()
{
    if (!ReleaseNotes() || !frmUpdReleaseNotes)
        return;
    // Asked anew at each click, so the text is the one the source gives now.
    const std::optional<QString> notes = ReleaseNotes()();
    if (!notes)
        return;
    frmUpdReleaseNotes->mmoUPDATE_INFO->setPlainText(*notes);
    // A child window of the modal dialog is not blocked by it, so it can be read and scrolled
    // while the question waits.
    if (frmUpdReleaseNotes->parentWidget() != this)
        frmUpdReleaseNotes->setParent(this, Qt::Window);
    // Changing the parent also hides a window, so show() has to follow it. A further click finds
    // the parent already set and just renews text and place; raise() then brings up a window that
    // was already visible.
    PlaceBeside(frmUpdReleaseNotes, frameGeometry());
    frmUpdReleaseNotes->show();
    frmUpdReleaseNotes->raise();
}

void TfrmMessages::ReleaseNotesBack()
{
    // The parent check matters when dialogs nest: an inner one may have taken the window and
    // already returned it, and then there is nothing for the outer one to do.
    if (frmUpdReleaseNotes && frmUpdReleaseNotes->parentWidget() == this) {
        frmUpdReleaseNotes->hide();
        frmUpdReleaseNotes->setParent(nullptr, Qt::Window);
    }
}

void CentreOverMainForm(QWidget *AWindow)
{
    // Stays invalid when there is neither a visible main form nor a screen, and the window is then
    // not moved.
    QRect over;
    if (QWidget *main = Widgets::MainForm(); main && main->isVisible())
        over = main->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    // The window's own centre is subtracted to get its top left corner. A 501 by 253 dialog has
    // its centre at (250, 126), so over an area centred at (959, 539) it moves to (709, 413).
    if (over.isValid())
        AWindow->move(over.center() - AWindow->rect().center());
}

void TfrmMessages::showEvent(QShowEvent *AEvent)
{
    CentreOverMainForm(this);
    // The timer set after this has the dialog as its context, so it is dropped if the dialog is
    // destroyed before it fires.
    QDialog::showEvent(AEvent);
    // A window manager may map a question asked from a close or a click behind the window that
    // had the focus; once mapped it is brought to the front.
    QTimer::singleShot(0, this, [this] { TovrinUtils::ForceForegroundWindow(this); });
}

void TfrmMessages::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Widgets::ColorToQColor(FFrameColor));
}

void ShowInfoMessage(const QString &ACaption, const QString &AText)
{
    TfrmMessages form;
    Prepare(form, TKind::Info, ACaption, AText);
    form.ShowModal();
}

void ShowWarningMessage(const QString &ACaption, const QString &AText)
{
    TfrmMessages form;
    Prepare(form, TKind::Warning, ACaption, AText);
    form.ShowModal();
}

int ShowInputMessage(const QString &ACaption, const QString &APrompt, QString &AValue)
{
    TfrmMessages form;
    form.EditPlaceholder->setText(AValue);
    Prepare(form, TKind::Input, ACaption, APrompt);
    // Has to follow setText, which drops any selection; typing then replaces the old value at
    // once.
    form.EditPlaceholder->selectAll();
    const int result = form.ShowModal();
    AValue = form.EditPlaceholder->text();
    return result;
}

int ShowConfirmMessage(const QString &ACaption, const QString &AText)
{
    TfrmMessages form;
    Prepare(form, TKind::Confirm, ACaption, AText);
    return form.ShowModal();
}

int ShowUpdateConfirmMessage(const QString &ACaption, const QString &AText)
{
    TfrmMessages form;
    Prepare(form, TKind::UpdateConfirm, ACaption, AText);
    return form.ShowModal();
}

int ShowSaveChangesMessage(const QString &ACaption, const QString &AText)
{
    TfrmMessages form;
    Prepare(form, TKind::Confirm, ACaption, AText);
    // These captions must come after Prepare, which has just set "Да" and "Нет" for a confirmation
    // and hidden sbuDETAILS.
    form.OkButton->setText(QStringLiteral("Сохранить"));
    form.CancelButton->setText(QStringLiteral("Отмена"));
    // The left button is the third answer here, not the release notes.
    QObject::disconnect(form.sbuDETAILS, nullptr, &form, nullptr);
    // The constructor's connection has to be gone by now, or the same click would also open the
    // release notes.
    QObject::connect(form.sbuDETAILS, &QPushButton::clicked, &form, [&form] { form.done(TfrmMessages::mrDiscard); });
    form.sbuDETAILS->setText(QStringLiteral("Не сохранять"));
    form.sbuDETAILS->show();
    // Not ShowModal, which would turn mrDiscard into mrCancel.
    form.exec();
    // Any result other than the two named ones counts as Cancel, so an unexpected end neither
    // saves nor discards.
    return form.result() == TfrmMessages::mrOk || form.result() == TfrmMessages::mrDiscard ? form.result()
                                                                                           : TfrmMessages::mrCancel;
}

// The old procedure is moved out to the caller, who can pass it back to restore it; an empty AProc
// silences the notices.
TBeepProc SetMessageBeep(TBeepProc AProc) { return std::exchange(Beep(), std::move(AProc)); }

TReleaseNotesSource SetReleaseNotesSource(TReleaseNotesSource ASource)
{
    return std::exchange(ReleaseNotes(), std::move(ASource));
}

IMessageDialogs &MessageDialogs()
{
    // Made at the first call and kept until the program ends; it has no fields, so one object
    // serves all callers.
    static TMessageDialogs dialogs;
    return dialogs;
}
