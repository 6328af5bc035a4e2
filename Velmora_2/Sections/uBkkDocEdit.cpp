// The position editor of accounting documents.

#include "Velmora_2/Sections/uBkkDocEdit.h"

#include "Velmora_2/Shell/uMessages.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

const QString kFontName = QStringLiteral("Fira Sans");

// A plain child widget does not paint its palette's background by itself, so the auto fill has to
// be switched on along with the colour.
void FillWith(QWidget *AWidget, const QColor &AColor)
{
    QPalette palette = AWidget->palette();
    palette.setColor(QPalette::Window, AColor);
    AWidget->setPalette(palette);
    AWidget->setAutoFillBackground(true);
}

// Chooses how FieldText reads and prints a field. tkNumber goes through Rtl::FloatToStr, the
// counterpart of the Rtl::TryStrToFloat with which edtQUANTITYChange reads the edits back.
enum class TTextKind { tkText, tkInteger, tkNumber };

// A field's text for an edit: numbers in the process format, nothing for null.
QString FieldText(const TkvtDataRecord *ARecord, const QString &AField, TTextKind AKind)
{
    const TFieldValue value = ARecord->GetField(AField);
    if (value.IsNull())
        return QString();
    switch (AKind) {
    case TTextKind::tkInteger: return QString::number(value.AsInt64());
    case TTextKind::tkNumber: return Rtl::FloatToStr(value.AsFloat());
    case TTextKind::tkText: break;
    }
    return value.AsString();
}

} // namespace

// Builds the whole dialog in code: the coloured frame, the caption bar, the grid of edits, the
// button row, then the navigator and the handlers. The navigator has to exist before the first
// show, because FormShow asks it for the current record in edit mode.
TfrmBkkDocEdit::TfrmBkkDocEdit() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmBkkDocEdit"));
    setFont(Widgets::MakeFont(kFontName, Widgets::PointsToPixels(10)));
    resize(kClientWidth, kClientHeight);

    // Without the window manager's frame the window draws its own: a line of the caption's
    // colour around the body, as the message window has.
    const QColor captionColor = Widgets::ColorToQColor(TfrmMessages::kHeaderColor);
    // Read before the window itself is filled: FillWith changes the Window colour of this palette,
    // and the body would otherwise come out in the caption's colour.
    const QColor bodyColor = palette().color(QPalette::Window);
    FillWith(this, captionColor);
    auto *frame = new QVBoxLayout(this);
    // No margin at the top, where the caption bar has the same colour; the single pixel on the
    // other sides is what shows as the line.
    frame->setContentsMargins(1, 0, 1, 1);
    frame->setSpacing(0);
    auto *border = new QWidget(this);
    border->setObjectName(QStringLiteral("BorderPanel"));
    FillWith(border, bodyColor);
    frame->addWidget(border);
    auto *outer = new QVBoxLayout(border);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The caption bar of our own.
    auto *caption = new QWidget(border);
    caption->setObjectName(QStringLiteral("paCAPTION"));
    caption->setFixedHeight(33);
    FillWith(caption, captionColor);
    FCaptionLabel = new TkvtLabel(caption, this);
    FCaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
    FCaptionLabel->SetFont(Widgets::TFont(kFontName, 11, Widgets::clWhite));
    FCaptionLabel->SetCaption(kDefaultCaption);
    CloseButton = new QPushButton(QStringLiteral("×"), caption);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setFixedSize(24, 24);
    CloseButton->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise. Without this, and without
    // the focus policy below, the cross could take the focus and answer Enter.
    CloseButton->setAutoDefault(false);
    CloseButton->setFocusPolicy(Qt::NoFocus);
    CloseButton->setCursor(Qt::PointingHandCursor);
    QPalette glyph = CloseButton->palette();
    glyph.setColor(QPalette::ButtonText, Qt::white);
    CloseButton->setPalette(glyph);
    CloseButton->setFont(Widgets::MakeFont(kFontName, 16));
    auto *captionRow = new QHBoxLayout(caption);
    captionRow->setContentsMargins(10, 0, 9, 0);
    captionRow->addWidget(FCaptionLabel, 1);
    captionRow->addWidget(CloseButton);
    outer->addWidget(caption);

    auto *body = new QWidget(border);
    auto *grid = new QGridLayout(body);
    grid->setContentsMargins(16, 12, 16, 8);
    // Makes one edit with its label on top; the minimum height leaves room for both. The object
    // name repeats the member's name.
    const auto edit = [this, body](const char *AName, const QString &ALabel) {
        auto *result = new TkvtEdit(body, this);
        result->setObjectName(QLatin1String(AName));
        result->Label().SetCaption(ALabel);
        result->Label().SetPosition(TkvtLabelPosition::lpTop);
        result->setMinimumHeight(52);
        return result;
    };
    edtNAME = edit("edtNAME", QStringLiteral("Наименование:"));
    edtUNITS = edit("edtUNITS", QStringLiteral("Ед. измерения:"));
    edtQUANTITY = edit("edtQUANTITY", QStringLiteral("Количество:"));
    // Whole, non-negative quantities only, matching FormShow, which fills this edit as an integer.
    edtQUANTITY->NumberSettings().SetInputMode(TkvtInputMode::imInteger);
    edtQUANTITY->NumberSettings().SetDecimalPlaces(0);
    edtQUANTITY->NumberSettings().SetAllowNegative(false);
    edtITEM_PRICE = edit("edtITEM_PRICE", QStringLiteral("Цена (за 1 шт.):"));
    edtTOTAL_COST = edit("edtTOTAL_COST", QStringLiteral("Сумма:"));
    for (TkvtEdit *money : {edtITEM_PRICE, edtTOTAL_COST}) {
        money->NumberSettings().SetInputMode(TkvtInputMode::imFloat);
        money->NumberSettings().SetDecimalPlaces(2);
    }
    // The name takes all four columns of the first row; the second row reads quantity, units,
    // price, sum.
    grid->addWidget(edtNAME, 0, 0, 1, 4);
    grid->addWidget(edtQUANTITY, 1, 0);
    grid->addWidget(edtUNITS, 1, 1);
    grid->addWidget(edtITEM_PRICE, 1, 2);
    grid->addWidget(edtTOTAL_COST, 1, 3);
    outer->addWidget(body, 1);

    auto *bottom = new QWidget(border);
    bottom->setObjectName(QStringLiteral("paBOTTOM"));
    bottom->setFixedHeight(50);
    OkButton = new QPushButton(QStringLiteral("Сохранить"), bottom);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    // Enter presses this button, so it saves the position.
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), bottom);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 8);
    bottomRow->addStretch(1);
    bottomRow->addWidget(OkButton);
    bottomRow->addWidget(CancelButton);
    outer->addWidget(bottom);

    dnaDocs = new TkvtDataNavigator(this, this);
    dnaDocs->setObjectName(QStringLiteral("dnaDocs"));
    dnaDocs->SetConfirmDelete(false);

    // The sum edit shares the handler, so a sum typed by hand is replaced by the product as long
    // as quantity and price are readable numbers.
    for (TkvtEdit *source : {edtQUANTITY, edtITEM_PRICE, edtTOTAL_COST})
        source->OnChange = [this](QObject *ASender) { edtQUANTITYChange(ASender); };
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    // Ctrl+S saves here as everywhere else.
    auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // Goes through the button's click rather than accept(), so the shortcut follows the button,
    // including when it is disabled.
    connect(save, &QShortcut::activated, OkButton, &QPushButton::click);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmBkkDocEdit::~TfrmBkkDocEdit() = default;

// Blocks until the dialog closes. The cancel button, the cross and Esc all end in reject() and
// give false.
bool TfrmBkkDocEdit::ShowModal() { return exec() == QDialog::Accepted; }

void TfrmBkkDocEdit::showEvent(QShowEvent *AEvent)
{
    // The edits are filled on the show event, so a dialog opened again starts from the mode and
    // the record of that moment, not from texts left by the previous use. SetMode therefore has to
    // be called before ShowModal.
    CentreOverMainForm(this);
    FormShow();
    QDialog::showEvent(AEvent);
}

// Fills the edits from the defaults or from the current record. In edit mode without a current
// record nothing is written, and the edits keep the texts they had.
void TfrmBkkDocEdit::FormShow()
{
    // Holds back edtQUANTITYChange while the edits are filled one by one. Without it a half-filled
    // form would be multiplied, and a stored sum that differs from quantity × price would be
    // overwritten just by opening the position.
    fshow_fl = false;
    if (fMODE == TEditModes::temNew) {
        edtNAME->SetText(QStringLiteral("Новое изделие"));
        edtQUANTITY->SetText(QStringLiteral("1"));
        edtUNITS->SetText(QStringLiteral("шт."));
        edtITEM_PRICE->SetText(QStringLiteral("1"));
        edtTOTAL_COST->SetText(QStringLiteral("1"));
    } else if (const TkvtDataRecord *position = dnaDocs->CurrentRecord()) {
        edtNAME->SetText(FieldText(position, QStringLiteral("NAME"), TTextKind::tkText));
        edtQUANTITY->SetText(FieldText(position, QStringLiteral("QUANTITY"), TTextKind::tkInteger));
        edtUNITS->SetText(FieldText(position, QStringLiteral("UNITS"), TTextKind::tkText));
        edtITEM_PRICE->SetText(FieldText(position, QStringLiteral("ITEM_PRICE"), TTextKind::tkNumber));
        edtTOTAL_COST->SetText(FieldText(position, QStringLiteral("TOTAL_COST"), TTextKind::tkNumber));
    }
    // From here on the user's typing drives the sum again.
    fshow_fl = true;
}

void TfrmBkkDocEdit::edtQUANTITYChange(QObject *)
{
    if (!fshow_fl)
        return;
    // An empty quantity or price leaves the sum as it stands instead of turning it into zero, so
    // clearing a field to retype it loses nothing.
    const QString quantityText = edtQUANTITY->Text().trimmed();
    const QString priceText = edtITEM_PRICE->Text().trimmed();
    if (quantityText.isEmpty() || priceText.isEmpty())
        return;
    double quantity = 0;
    double price = 0;
    // A text that is no number (half typed) leaves the sum as it is.
    if (!Rtl::TryStrToFloat(quantityText, quantity) || !Rtl::TryStrToFloat(priceText, price))
        return;
    // For 3 pieces at 2.5 the product is 7.5, printed in the process format. The two are compared
    // as texts, and that comparison ends the recursion: without it each SetText would call the
    // handler again without end.
    const QString sum = Rtl::FloatToStr(quantity * price);
    if (edtTOTAL_COST->Text() == sum)
        return;
    // Setting the sum raises this handler again; it then finds the product already there.
    edtTOTAL_COST->SetText(sum);
}
