/*
 * Builds the mail window and takes a mail about the shown print form to the SMTP server by one of
 * two routes. PrepareMailForm empties the attachment folder, exports the form into it as a PDF and
 * fills the fMAIL_ fields and the edits from a template. SendBackMail queues those fields as
 * prepared, while the send button reads the edits as the user left them and starts a
 * TAsyncSmtpSender. A direct send that fails to reach the server is turned into a queue item.
 * Queue results return through callbacks set in FormCreate and end in the order field named by the
 * item's Tag.
 */
#include "Velmora_2/Sections/uMail.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umMailSettings.h"
#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Escape.h"
#include "Platform/Rtl/Rtl.Variant.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QFontComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A paragraph holding one non-breaking space, used as the body when no template supplies one.
const QString kEmptyBody = QStringLiteral("<p>&nbsp;</p>");
const QString kTitle = QStringLiteral("Сообщение");

QString NoLineBreaks(QString AText)
{
    // The pair is replaced before the single characters, so a Windows line end becomes one blank:
    // "a\r\nb" gives "a b", where replacing CR and LF separately would leave two.
    AText.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
    return AText;
}

QString FillCommon(QString AText, const TMailPlaceholders &AValues)
{
    // Every occurrence is replaced. With order 125 and no bill, "Заказ %order_num%, счет
    // %bill_num%" becomes "Заказ 125, счет -", the dash coming from OrderBillNum.
    AText.replace(QStringLiteral("%order_num%"), AValues.OrderNum, Qt::CaseSensitive);
    AText.replace(QStringLiteral("%manager%"), AValues.Manager, Qt::CaseSensitive);
    AText.replace(QStringLiteral("%bill_num%"), AValues.BillNum, Qt::CaseSensitive);
    return AText;
}

QString ErrorText(const std::exception &AError)
{
    // Rtl::Exception is tried first because it hands over its text as a Unicode string; what() is
    // the fallback for other exceptions and is read as UTF-8.
    if (const auto *e = dynamic_cast<const Rtl::Exception *>(&AError))
        return e->Message();
    return QString::fromUtf8(AError.what());
}

// Where the print form's mode takes the template number and whether the order's contact is
// the recipient.
struct TModeTemplate {
    // The number completes the settings field name MAIL_TEMPLATE_ID_<n>; 0 means the mode has no
    // template.
    int Template = 0;
    bool Contact = false;
};

TModeTemplate ModeTemplate(TBlankMode AMode)
{
    // The template number is computed from the enumerator's position, so reordering TBlankMode or
    // inserting a value before these modes would shift them onto other templates. Neighbouring ST
    // modes get neighbouring numbers, and all of them write to the order's contact.
    const int ordinal = int(AMode);
    if (ordinal >= int(TBlankMode::bmORDER_ST_6) && ordinal <= int(TBlankMode::bmORDER_ST_11))
        return {ordinal + 4, true};
    // A tech card or bill goes to the order's contact only when opened from the orders section.
    // The act, invoice and waybill modes leave the recipient for the user to enter.
    switch (AMode) {
    case TBlankMode::bmORDER_FORM: return {2, true};
    case TBlankMode::bmTECH_CARD: return {3, gPrimary.P == kSectionOrders};
    case TBlankMode::bmBILL: return {9, gPrimary.P == kSectionOrders};
    case TBlankMode::bmACT: return {10, false};
    case TBlankMode::bmINVOICE: return {11, false};
    case TBlankMode::bmWAYBILL: return {12, false};
    default: return {};
    }
}

// The modes whose mail is about an accounting document rather than the open order.
bool IsDocumentMail(TBlankMode AMode)
{
    // A bill counts as a document only in the documents section; from the orders section its mail
    // is built around the open order, which also provides the contact.
    return AMode == TBlankMode::bmACT || AMode == TBlankMode::bmINVOICE || AMode == TBlankMode::bmWAYBILL ||
           (AMode == TBlankMode::bmBILL && gPrimary.P == kSectionDocs);
}

// The default store of a background outcome for an order no tab holds.
void WriteOrderFieldOnServer(qint64 AOrderID, const QString &AField, const TFieldValue &AValue)
{
    // With no data module or client the outcome is dropped without a message.
    TSQLRestClient *client = DMA ? DMA->FRestClient() : nullptr;
    if (!client || !IsMailNotifField(AField))
        return;
    // A column name cannot be a bound parameter, so it is put into the SQL text; the
    // IsMailNotifField check above limits it to one fixed pattern. The value and the ID are bound.
    client->ExecuteSQLAsync(QStringLiteral("UPDATE WO_ORDERS SET %1 = ? WHERE ID = ?").arg(AField),
                            TSQLParams{Rtl::TVariant(AValue.AsInt64()), Rtl::TVariant(AOrderID)},
                            [](const Json::Value *, const QString &AError) {
                                // The reply arrives after this function has returned, so the
                                // lambda captures nothing. Success is silent and only an error
                                // raises a toast.
                                if (!AError.isEmpty())
                                    ShowToast(ServerErrorText(AError, QStringLiteral("Не удалось записать итог отправки письма")),
                                              TkvtToastType::ttError);
                            });
}

// File icons of the desktop's theme, the style's own where the theme has none.
class TAttachIconProvider final : public QFileIconProvider {
public:
    explicit TAttachIconProvider(QStyle *AStyle) : FStyle(AStyle) {}
    QIcon icon(const QFileInfo &AInfo) const override
    {
        // A theme can return an icon that is not null yet has no sizes and would draw nothing,
        // hence both tests before falling back to the style.
        const QIcon themed = QFileIconProvider::icon(AInfo);
        if (!themed.isNull() && !themed.availableSizes().isEmpty())
            return themed;
        return FStyle->standardIcon(AInfo.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }

private:
    // Borrowed, not owned; the form passes its own style.
    QStyle *FStyle;
};

} // namespace

QString FillMailSubject(const QString &ASubject, const TMailPlaceholders &AValues)
{
    // Line breaks are removed after the placeholders are filled, so a break inside a value, such
    // as a manager's name, is caught as well as one in the template.
    return NoLineBreaks(FillCommon(ASubject, AValues));
}

QString FillMailBody(const QString &ABody, const TMailPlaceholders &AValues)
{
    QString body = FillCommon(ABody, AValues);
    // The signature goes in last, so placeholder text inside the signature itself stays as
    // written.
    body.replace(QStringLiteral("%user_sign%"), AValues.UserSign, Qt::CaseSensitive);
    return body;
}

QString OrderBillNum(qint64 AOrderID)
{
    TkvtDataRecord *bill = DMM && DMM->kvtBK_DOCS_1_SCH
                               ? DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ORDER_ID"), TFieldValue(AOrderID))
                               : nullptr;
    // NUM is tested as a number but returned as text. A bill saved with NUM 0 therefore reads "-"
    // in the mail, the same as an order without a bill.
    if (!bill || bill->GetInt64(QStringLiteral("NUM")) <= 0)
        return QStringLiteral("-");
    return bill->GetStr(QStringLiteral("NUM"));
}

QString MailAttachmentName(TBlankMode AMode, qint64 AOrderID, const QString &ABillNum)
{
    const QString id = QString::number(AOrderID);
    switch (AMode) {
    case TBlankMode::bmORDER_FORM: return QStringLiteral("Бланк_заказа_") + id;
    case TBlankMode::bmTECH_CARD: return QStringLiteral("Техкарта_заказа_") + id;
    // A bill without a number yields an empty name, and PrepareMailForm then exports no PDF. For
    // number 17 the name is "Счет_17".
    case TBlankMode::bmBILL: return ABillNum.isEmpty() ? QString() : QStringLiteral("Счет_") + ABillNum;
    case TBlankMode::bmACT: return QStringLiteral("Акт_") + id;
    case TBlankMode::bmINVOICE: return QStringLiteral("Накладная_") + id;
    case TBlankMode::bmWAYBILL: return QStringLiteral("Счет_фактура_УПД_") + id;
    // Modes not listed, the ORDER_ST ones among them, send their mail without a generated
    // attachment.
    default: return {};
    }
}

bool IsMailNotifField(const QString &AName)
{
    // The whole name must match, with one to three digits: MAIL_NOTIF_ST_6_ERRCODE passes,
    // MAIL_NOTIF_ST_1234_ERRCODE does not. WriteOrderFieldOnServer relies on this strictness when
    // it builds SQL. The pattern is compiled once.
    static const QRegularExpression pattern(QStringLiteral("^MAIL_NOTIF_ST_[0-9]{1,3}_ERRCODE$"));
    return pattern.match(AName).hasMatch();
}

void SplitSenderText(const QString &AText, QString &AName, QString &AAddress)
{
    // Both results are cleared first, so the early return below leaves them empty rather than
    // holding the caller's old values.
    AName.clear();
    AAddress.clear();
    const qsizetype open = AText.indexOf(u'<');
    const qsizetype close = AText.indexOf(u'>');
    // One test covers a missing ">" and one standing before "<", since a missing one gives -1,
    // which is below any valid open.
    if (open < 0 || close < open)
        return;
    AName = AText.left(open).trimmed();
    // For "Shop <x>" open is 5 and close is 7, so one character is taken from position 6: the
    // address is "x" and the name, trimmed, is "Shop".
    AAddress = AText.mid(open + 1, close - open - 1).trimmed();
}

// ---- TfrmMAIL ----

TfrmMAIL::TfrmMAIL() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmMAIL"));
    setWindowTitle(kTitle);
    setMinimumSize(640, 350);
    resize(1101, 780);
    QFont formFont(QStringLiteral("Fira Sans"));
    setFont(formFont);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The window is frameless, so it has to supply its own caption bar and close button.
    pnlCaption = new QWidget(this);
    pnlCaption->setObjectName(QStringLiteral("pnlCaption"));
    pnlCaption->setFixedHeight(kCaptionHeight);
    auto *captionRow = new QHBoxLayout(pnlCaption);
    captionRow->setContentsMargins(12, 3, 3, 3);
    lbCAPTION = new QLabel(pnlCaption);
    lbCAPTION->setObjectName(QStringLiteral("lbCAPTION"));
    // Plain text keeps Qt from interpreting a title that happens to contain markup.
    lbCAPTION->setTextFormat(Qt::PlainText);
    QFont captionFont = lbCAPTION->font();
    captionFont.setBold(true);
    lbCAPTION->setFont(captionFont);
    captionRow->addWidget(lbCAPTION);
    captionRow->addStretch();
    sbuCLOSE = new TkvtSpeedButton(pnlCaption, this);
    sbuCLOSE->setObjectName(QStringLiteral("sbuCLOSE"));
    sbuCLOSE->SetCaption(QStringLiteral("✕"));
    sbuCLOSE->setFixedSize(kCaptionHeight - 6, kCaptionHeight - 6);
    sbuCLOSE->OnClick = [this](QObject *) { CloseButtonClick(); };
    captionRow->addWidget(sbuCLOSE);
    root->addWidget(pnlCaption);

    auto *tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("paTOOLS"));
    tools->setFixedHeight(kToolsHeight);
    auto *toolsRow = new QHBoxLayout(tools);
    toolsRow->setContentsMargins(8, 2, 8, 2);
    cbbFONT = new QFontComboBox(tools);
    cbbFONT->setObjectName(QStringLiteral("cbbFONT"));
    cbbFONT->setCurrentFont(QFont(QStringLiteral("Arial")));
    toolsRow->addWidget(cbbFONT);
    cbbFONT_SIZE = new QComboBox(tools);
    cbbFONT_SIZE->setObjectName(QStringLiteral("cbbFONT_SIZE"));
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36})
        cbbFONT_SIZE->addItem(QString::number(size), size);
    cbbFONT_SIZE->setCurrentText(QStringLiteral("12"));
    toolsRow->addWidget(cbbFONT_SIZE);
    sbuFONT_COLOR = new QToolButton(tools);
    sbuFONT_COLOR->setObjectName(QStringLiteral("sbuFONT_COLOR"));
    sbuFONT_COLOR->setText(QStringLiteral("Цвет текста"));
    toolsRow->addWidget(sbuFONT_COLOR);
    sbuBACK_COLOR = new QToolButton(tools);
    sbuBACK_COLOR->setObjectName(QStringLiteral("sbuBACK_COLOR"));
    sbuBACK_COLOR->setText(QStringLiteral("Цвет фона"));
    toolsRow->addWidget(sbuBACK_COLOR);
    toolsRow->addStretch();
    root->addWidget(tools);

    paMAIL_PARAMS = new QWidget(this);
    paMAIL_PARAMS->setObjectName(QStringLiteral("paMAIL_PARAMS"));
    auto *params = new QGridLayout(paMAIL_PARAMS);
    params->setContentsMargins(8, 4, 8, 4);
    params->setVerticalSpacing(4);
    // Adds a label in column 0 and an edit in column 1 of the given row; SetCopyRowsShown later
    // finds the widgets by these grid positions.
    const auto addRow = [this, params](int ARow, const QString &ACaption, const QString &AName) {
        auto *label = new QLabel(ACaption, paMAIL_PARAMS);
        label->setFixedWidth(70);
        params->addWidget(label, ARow, 0);
        auto *edit = new QLineEdit(paMAIL_PARAMS);
        edit->setObjectName(AName);
        params->addWidget(edit, ARow, 1);
        return std::pair{label, edit};
    };
    edtSUBJECT = addRow(0, QStringLiteral("Тема:"), QStringLiteral("edtSUBJECT")).second;
    edtFROM = addRow(1, QStringLiteral("От:"), QStringLiteral("edtFROM")).second;
    edtTO = addRow(2, QStringLiteral("Кому:"), QStringLiteral("edtTO")).second;
    btnHIDE_SHOW_COPY = new QPushButton(QStringLiteral("+ Копия, с.копия"), paMAIL_PARAMS);
    btnHIDE_SHOW_COPY->setObjectName(QStringLiteral("hide-show-copy"));
    btnHIDE_SHOW_COPY->setFlat(true);
    btnHIDE_SHOW_COPY->setCursor(Qt::PointingHandCursor);
    // The button's object name is passed on as the element id, so it must stay equal to the string
    // tested in paMAIL_PARAMSElementClickEx.
    connect(btnHIDE_SHOW_COPY, &QPushButton::clicked, this,
            [this] { paMAIL_PARAMSElementClickEx(btnHIDE_SHOW_COPY->objectName()); });
    params->addWidget(btnHIDE_SHOW_COPY, 2, 2);
    // Rows 3 and 4 are fixed in SetCopyRowsShown as well; moving the copy fields means changing
    // both places.
    const auto cc = addRow(3, QStringLiteral("Копия:"), QStringLiteral("edtCC"));
    const auto bcc = addRow(4, QStringLiteral("С.копия:"), QStringLiteral("edtBCC"));
    edtCC = cc.second;
    edtBCC = bcc.second;
    for (QWidget *w : {static_cast<QWidget *>(cc.first), static_cast<QWidget *>(bcc.first)})
        w->setProperty("copyRow", true);
    root->addWidget(paMAIL_PARAMS);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    htedBODY = new QTextEdit(this);
    htedBODY->setObjectName(QStringLiteral("htedBODY"));
    htedBODY->setAcceptRichText(true);
    htedBODY->document()->setDocumentMargin(8);
    // Qt applies a default style sheet only to HTML set afterwards, so this must come before the
    // first setHtml call.
    htedBODY->document()->setDefaultStyleSheet(QStringLiteral("body { font-family: Arial; font-size: 12pt; }"));
    QFont bodyFont(QStringLiteral("Arial"));
    bodyFont.setPointSize(12);
    htedBODY->document()->setDefaultFont(bodyFont);
    body->addWidget(htedBODY, 1);

    auto *attachColumn = new QWidget(this);
    attachColumn->setObjectName(QStringLiteral("paATTACH"));
    attachColumn->setMinimumWidth(kAttachColumnWidth);
    auto *attach = new QVBoxLayout(attachColumn);
    attach->setContentsMargins(4, 4, 4, 4);
    AttachListView = new QListView(attachColumn);
    AttachListView->setObjectName(QStringLiteral("AttachListView"));
    AttachListView->setFrameShape(QFrame::NoFrame);
    AttachListView->setViewMode(QListView::IconMode);
    AttachListView->setIconSize(QSize(48, 48));
    AttachListView->setGridSize(QSize(150, 90));
    AttachListView->setWordWrap(true);
    AttachListView->setResizeMode(QListView::Adjust);
    // Static movement stops the user from dragging the icons around the list.
    AttachListView->setMovement(QListView::Static);
    attach->addWidget(AttachListView, 1);
    sbuSEND_MAIL = new QPushButton(QStringLiteral("Отправить"), attachColumn);
    sbuSEND_MAIL->setObjectName(QStringLiteral("sbuSEND_MAIL"));
    sbuSEND_MAIL->setMinimumHeight(36);
    connect(sbuSEND_MAIL, &QPushButton::clicked, this, [this] { sbuSEND_MAILClick(); });
    attach->addWidget(sbuSEND_MAIL);
    body->addWidget(attachColumn);
    root->addLayout(body, 1);

    pbSEND = new QProgressBar(this);
    pbSEND->setObjectName(QStringLiteral("pbSEND"));
    pbSEND->setRange(0, 100);
    pbSEND->setValue(0);
    pbSEND->setTextVisible(false);
    pbSEND->setFixedHeight(6);
    root->addWidget(pbSEND);
    lbSTATUS = new QLabel(this);
    lbSTATUS->setObjectName(QStringLiteral("lbSTATUS"));
    lbSTATUS->setContentsMargins(8, 2, 8, 4);
    lbSTATUS->setTextFormat(Qt::PlainText);
    root->addWidget(lbSTATUS);

    // Applies to the selection, or to text typed next when nothing is selected. Focus returns to
    // the body so the user can go on typing there.
    connect(cbbFONT, &QFontComboBox::currentFontChanged, this, [this](const QFont &AFont) {
        htedBODY->setFontFamily(AFont.family());
        htedBODY->setFocus();
    });
    // The activated signal fires on a user's choice only, so setting the initial size in code does
    // not touch the body.
    connect(cbbFONT_SIZE, &QComboBox::activated, this, [this](int AIndex) {
        htedBODY->setFontPointSize(cbbFONT_SIZE->itemData(AIndex).toInt());
        htedBODY->setFocus();
    });
    // A mail changed after it went out may be sent again.
    const auto changed = [this] {
        // While a send is running the button stays off whatever is edited; DoSendComplete decides
        // its state afterwards.
        if (!FSending)
            sbuSEND_MAIL->setEnabled(true);
    };
    // textEdited reports typing but not setText, so filling these edits from code does not enable
    // the button. The body's textChanged signal also fires on setHtml.
    for (QLineEdit *edit : {edtSUBJECT, edtTO, edtCC, edtBCC})
        connect(edit, &QLineEdit::textEdited, this, changed);
    connect(htedBODY, &QTextEdit::textChanged, this, changed);
    connect(sbuFONT_COLOR, &QToolButton::clicked, this, [this] { ApplyColor(false); });
    connect(sbuBACK_COLOR, &QToolButton::clicked, this, [this] { ApplyColor(true); });

    SetCopyRowsShown(false, kParamsHeight);
    htedBODY->setHtml(kEmptyBody);
    htedBODY->document()->setModified(false);
    SetTitle(kTitle);
    TFormHelper::Instance().BindCaptionControls(pnlCaption, nullptr, nullptr, nullptr);
    // Set as a default here, so whoever creates the form can replace it afterwards.
    OnWriteOrderField = WriteOrderFieldOnServer;
    // Runs last because it gives AttachListView its model and connects the queue to handlers that
    // use the finished form.
    FormCreate();
}

TfrmMAIL::~TfrmMAIL()
{
    // Cleanup happens in the destructor body, while the widgets and members it touches still
    // exist.
    FormDestroy();
    if (frmMAIL == this)
        frmMAIL = nullptr;
}

TSmtpConfig TfrmMAIL::BuildSmtpConfig() { return MailSmtpConfig(); }

TImapConfig TfrmMAIL::BuildImapConfig() { return MailImapConfig(); }

QString TfrmMAIL::QueuedMailsFolder()
{
    // The account number is padded to four digits: account 7 uses "mail_queue/0007/". Longer
    // numbers are kept whole.
    return TovrinUtils::GetAppDataFolder() + QStringLiteral("mail_queue/") +
           QStringLiteral("%1").arg(gPrimary.AccountID, 4, 10, QChar(u'0')) + u'/';
}

void TfrmMAIL::FormCreate()
{
    const TImapConfig imap = BuildImapConfig();
    // The queue must be started before MailQueue() is asked for it. Copies to the sent folder are
    // saved only when IMAP is enabled in the settings.
    StartMailQueue(BuildSmtpConfig(), imap, imap.Enabled);
    if (TMailQueue *queue = MailQueue()) {
        // Each attempt goes out with the mailbox as the company settings hold it then.
        queue->SetSettingsSource([](TSmtpConfig &ASmtp, TImapConfig &AImap, bool &ASaveToSent) {
            ASmtp = BuildSmtpConfig();
            AImap = BuildImapConfig();
            ASaveToSent = AImap.Enabled;
        });
        // This callback and the two after it capture the form, which is why FormDestroy has to
        // remove them before the form goes.
        queue->SetOnItemSent([this](TMailQueue *ASender, TMailQueueItem &AItem, const QString &AError) {
            DoQueueItemSent(ASender, AItem, AError);
        });
        queue->SetOnItemFailed([this](TMailQueue *ASender, TMailQueueItem &AItem, const QString &AError) {
            DoQueueItemFailed(ASender, AItem, AError);
        });
        queue->SetOnLog([this](TMailQueue *ASender, const QString &AText) { DoQueueLog(ASender, AText); });
        queue->SetMaxAttempts(kQueueMaxAttempts);
        queue->SetRetryDelayMs(kQueueRetryDelayMs);
    }
    FAttachModel = new QFileSystemModel(this);
    FIconProvider = std::make_unique<TAttachIconProvider>(style());
    // The model keeps only a raw pointer to the provider, so FIconProvider has to outlive the
    // model.
    FAttachModel->setIconProvider(FIconProvider.get());
    FAttachModel->setFilter(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    FAttachModel->setReadOnly(true);
    AttachListView->setModel(FAttachModel);
    // Called after the view has its model, because the root index set there must belong to that
    // model.
    SetMailAttachPath(TovrinUtils::GetAppCacheFolder() + QStringLiteral("mail_cache/"));
}

void TfrmMAIL::FormDestroy()
{
    if (TMailQueue *queue = MailQueue()) {
        // The callbacks are taken off before anything is freed, so nothing the queue reports
        // during shutdown can reach a form that is being torn down.
        queue->SetOnItemSent({});
        queue->SetOnItemFailed({});
        queue->SetOnLog({});
        queue->SetSettingsSource({});
    }
    AttachListView->setModel(nullptr);
    // Deleted by hand although it has a parent: Qt would free child objects only after the
    // members, and the model would then outlive the icon provider it points to.
    delete FAttachModel;
    FAttachModel = nullptr;
    FIconProvider.reset();
    StopMailQueue();
}

void TfrmMAIL::SetMailAttachPath(const QString &APath)
{
    // A non-empty path is made to end in "/", because ExportAttachment appends the file name
    // directly. An empty path stays empty, which the other methods read as "no attachment folder".
    fMailAttachPath = APath.isEmpty() || APath.endsWith(u'/') ? APath : APath + u'/';
    if (fMailAttachPath.isEmpty())
        return;
    // The folder is created before the model is pointed at it, so the view has an existing
    // directory to show.
    QDir().mkpath(fMailAttachPath);
    if (FAttachModel)
        AttachListView->setRootIndex(FAttachModel->setRootPath(fMailAttachPath));
}

QStringList TfrmMAIL::AttachedFiles() const
{
    QStringList files;
    if (fMailAttachPath.isEmpty())
        return files;
    QDirIterator it(fMailAttachPath, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // The directory iterator promises no order; sorting gives the same sequence for the same
    // files.
    files.sort();
    return files;
}

// toHtml writes Qt's own markup, which would replace the template's. The test works because
// PrepareMailForm clears the modified flag right after loading the body.
QString TfrmMAIL::BodyHtml() const { return htedBODY->document()->isModified() ? htedBODY->toHtml() : fMAIL_BODY; }

void TfrmMAIL::SetTitle(const QString &AText)
{
    setWindowTitle(AText);
    lbCAPTION->setText(AText);
}

void TfrmMAIL::SetCopyRowsShown(bool AShown, int AHeight)
{
    // A fixed height sets the minimum and maximum together, and the click handler reads the
    // maximum to learn which state is shown.
    paMAIL_PARAMS->setFixedHeight(AHeight);
    auto *grid = static_cast<QGridLayout *>(paMAIL_PARAMS->layout());
    for (int row = 3; row <= 4; ++row)
        for (int column = 0; column < 2; ++column)
            if (QLayoutItem *item = grid->itemAtPosition(row, column))
                item->widget()->setVisible(AShown);
}

void TfrmMAIL::paMAIL_PARAMSElementClickEx(const QString &AElementId)
{
    if (AElementId != QLatin1String("hide-show-copy"))
        return;
    // The height is the only record of the state, so the three height constants must differ from
    // each other. Starting at 106, successive clicks give 190, 105, 190.
    if (paMAIL_PARAMS->maximumHeight() == kParamsHeightWithCopies)
        SetCopyRowsShown(false, kParamsHeightCollapsed);
    else
        SetCopyRowsShown(true, kParamsHeightWithCopies);
}

// Hides the window without freeing it, so the mail queue and a send in progress keep the form
// their callbacks need.
void TfrmMAIL::CloseButtonClick() { hide(); }

void TfrmMAIL::showEvent(QShowEvent *AEvent)
{
    // Each time the window is shown it is centred on the print form if that is visible, otherwise
    // on the screen's available area.
    QWidget *owner = frmBLANKS && frmBLANKS->isVisible() ? static_cast<QWidget *>(frmBLANKS) : nullptr;
    const QRect area = owner ? owner->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
    // rect().center() is the offset from the window's corner to its middle. For an area centred at
    // (960, 540) and a 1101 by 780 window the offset is (550, 389), so the corner goes to (410,
    // 151).
    if (area.isValid())
        move(area.center() - rect().center());
    QWidget::showEvent(AEvent);
}

void TfrmMAIL::ApplyColor(bool ABackground)
{
    const QColor color = QColorDialog::getColor(ABackground ? htedBODY->textBackgroundColor() : htedBODY->textColor(), this);
    // An invalid colour means the dialog was cancelled, and the text keeps its colour.
    if (!color.isValid())
        return;
    if (ABackground)
        htedBODY->setTextBackgroundColor(color);
    else
        htedBODY->setTextColor(color);
}

void TfrmMAIL::ExportAttachment(const QString &AName)
{
    if (!frmBLANKS || fMailAttachPath.isEmpty())
        return;
    // A failed export is only reported in a toast; preparation continues and the mail is left
    // without the PDF.
    try {
        frmBLANKS->RebuildReport();
        frmBLANKS->ExportPdf(fMailAttachPath + AName + QStringLiteral(".pdf"));
    } catch (const std::exception &E) {
        ShowToast(QStringLiteral("Не удалось приложить форму: ") + ErrorText(E), TkvtToastType::ttError);
    }
}

bool TfrmMAIL::PrepareMailForm(const QString &ATag)
{
    fMAIL_TAG = ATag;
    if (DMA)
        DMA->BeginBusy();
    // Ends the busy state through a destructor, so every return below and any exception is matched
    // with the BeginBusy above.
    struct TBusyEnd {
        ~TBusyEnd()
        {
            if (DMA)
                DMA->EndBusy();
        }
    } busyEnd;
    SetTitle(QStringLiteral("Новое письмо"));
    // Cleared before the lookups, so the early return below reports false instead of a recipient
    // left from the previous mail.
    fMAIL_TO.clear();
    fMAIL_SUBJECT.clear();
    fUSER_SIGN.clear();
    fMAIL_ATTACH.clear();
    fMAIL_ORDER_ID = 0;
    // AttachedFiles takes whatever lies in the folder, so the last mail's files must be gone
    // before the new PDF is written.
    if (!fMailAttachPath.isEmpty())
        TovrinUtils::DeleteFolderFiles(fMailAttachPath);

    const TBlankMode mode = frmBLANKS ? frmBLANKS->fMODE : TBlankMode::bmORDER_FORM;
    const bool documentMail = IsDocumentMail(mode);
    TkvtDataRecord *order = nullptr;
    TkvtDataRecord *document = nullptr;
    if (frmBLANKS) {
        document = frmBLANKS->ShownDocument();
        if (!documentMail)
            order = frmBLANKS->SourceOrderRecord();
    }
    // A document's mail belongs to the document's order, open in a tab or not.
    if (documentMail ? !document : !order)
        return !fMAIL_TO.isEmpty();
    // From here the record the mode needs is present, and frmBLANKS with it, since both records
    // come from that form.
    fMAIL_ORDER_ID = documentMail ? document->GetInt64(QStringLiteral("ORDER_ID")) : frmBLANKS->SourceOrderID();

    const bool billShown = gPrimary.P == kSectionOrders || gPrimary.P == kSectionDocs;
    // The number is filled only for a bill with a shown document in the orders or documents
    // section; in other cases it stays empty, which for a bill means no attachment.
    const QString billNum =
        mode == TBlankMode::bmBILL && billShown && document ? document->GetStr(QStringLiteral("NUM")) : QString();
    const QString attachment = MailAttachmentName(mode, fMAIL_ORDER_ID, billNum);
    if (!attachment.isEmpty())
        ExportAttachment(attachment);

    TkvtDataRecord *settings = MailSettingsRecord();
    if (DMM && DMM->kvtHB_USERS)
        if (TkvtDataRecord *user = DMM->kvtHB_USERS->FindByField(QStringLiteral("ID"), TFieldValue(qint64(DMM->USER_ID))))
            if (!user->GetField(QStringLiteral("MAIL_SENDER_SIGN")).IsNull())
                fUSER_SIGN = user->GetStr(QStringLiteral("MAIL_SENDER_SIGN"));
    fMAIL_FROM_ADDR = settings ? UnscrambledMailCredential(settings->GetStr(QStringLiteral("MAIL_LOGIN"))).trimmed() : QString();
    fMAIL_FROM_NAME = settings ? settings->GetStr(QStringLiteral("MAIL_FROM")).trimmed() : QString();
    const TModeTemplate modeTemplate = ModeTemplate(mode);
    // A bill, for example, has template number 9 and reads MAIL_TEMPLATE_ID_9. No settings record
    // or no template number gives ID 0.
    const qint64 templateID = settings && modeTemplate.Template > 0
                                  ? settings->GetInt64(QStringLiteral("MAIL_TEMPLATE_ID_%1").arg(modeTemplate.Template))
                                  : 0;
    // Document mails have no order record here, so their contact ID is 0 and the recipient stays
    // empty.
    const qint64 contactID = modeTemplate.Contact && order ? order->GetInt64(QStringLiteral("CONTACT_ID")) : 0;

    if (contactID > 0 && DMM && DMM->kvtHB_CONTACTS)
        if (TkvtDataRecord *contact = DMM->kvtHB_CONTACTS->FindByField(QStringLiteral("ID"), TFieldValue(contactID)))
            fMAIL_TO = contact->GetStr(QStringLiteral("EMAIL")).trimmed();

    QString subject, body = kEmptyBody;
    if (DMM && DMM->kvtHB_MAIL_HTML_TEMPL)
        if (TkvtDataRecord *templ = DMM->kvtHB_MAIL_HTML_TEMPL->FindByField(QStringLiteral("ID"), TFieldValue(templateID))) {
            subject = templ->GetStr(QStringLiteral("HT_TEMPL_SUBJECT"));
            // The lookup also runs for ID 0. A record found under that ID supplies a subject only,
            // and the body stays the empty paragraph.
            if (templateID > 0)
                body = templ->GetStr(QStringLiteral("HT_TEMPL_BODY"));
        }
    // The values are matched by position, so they must follow the field order of
    // TMailPlaceholders: order, manager, bill, signature.
    const TMailPlaceholders values{QString::number(fMAIL_ORDER_ID), DMM ? DMM->USER_NAME : QString(),
                                   OrderBillNum(fMAIL_ORDER_ID), fUSER_SIGN};
    fMAIL_SUBJECT = FillMailSubject(subject, values);
    fMAIL_BODY = FillMailBody(body, values);

    edtSUBJECT->setText(fMAIL_SUBJECT);
    edtFROM->setText(fMAIL_FROM_NAME + QStringLiteral(" <") + fMAIL_FROM_ADDR + u'>');
    edtTO->setText(fMAIL_TO);
    edtCC->clear();
    edtBCC->clear();
    // The flag is cleared after setHtml so that only the user's edits count; otherwise BodyHtml
    // could send Qt's rewritten HTML instead of the template.
    htedBODY->setHtml(fMAIL_BODY);
    htedBODY->document()->setModified(false);
    // Taken after the export so that the new PDF is included. SendBackMail uses this list, while
    // the send button reads the folder again.
    fMAIL_ATTACH = AttachedFiles();
    lbSTATUS->clear();
    pbSEND->setValue(0);
    FSending = false;
    sbuSEND_MAIL->setEnabled(true);
    return !fMAIL_TO.isEmpty();
}

void TfrmMAIL::SendBackMail()
{
    auto item = std::make_unique<TMailQueueItem>();
    item->FromAddr = fMAIL_FROM_ADDR;
    item->FromName = NoLineBreaks(fMAIL_FROM_NAME);
    item->Subject = NoLineBreaks(fMAIL_SUBJECT);
    item->HtmlBody = fMAIL_BODY;
    item->Attachments = fMAIL_ATTACH;
    // The order and tag are set before the addresses are checked, because the failure handler
    // needs both to record the outcome on the order.
    item->OrderID = int(fMAIL_ORDER_ID);
    item->Tag = fMAIL_TAG;
    try {
        item->ToAddrs = MailAddressList(fMAIL_TO, QStringLiteral("Кому"));
        // An empty list is thrown as the same exception as a bad address, so both end in the one
        // handler below.
        if (item->ToAddrs.isEmpty())
            throw EMailMessageError(QStringLiteral("Не указан ни один получатель"));
    } catch (const EMailMessageError &E) {
        DoQueueItemFailed(nullptr, *item, E.Message());
        return;
    }
    TMailQueue *queue = MailQueue();
    if (!queue) {
        DoQueueItemFailed(nullptr, *item, QStringLiteral("Очередь писем не запущена"));
        return;
    }
    // The queue takes ownership and item is empty from here on, so the status text below uses
    // fMAIL_TO.
    queue->Enqueue(std::move(item));
    ShowStatus(QStringLiteral("Старт отправки письма на емейл(ы): ") + Html::Escape(fMAIL_TO), TMessStatusKind::mskSimpleInfo,
               TIndexImage::imBlueLoader);
}

void TfrmMAIL::ShowStatus(const QString &AMessage, TMessStatusKind AKind, TIndexImage AIndicator)
{
    // Messages passed here are HTML, as the bold tags in DoQueueItemSent show, so callers escape
    // the parts that come from data.
    if (OnStatus)
        OnStatus(AMessage, AKind, AIndicator);
}

void TfrmMAIL::WriteOutcome(const TMailQueueItem &AItem, const TFieldValue &AValue)
{
    // Items made by KeepForLater carry no tag and stop here: a mail sent by the button leaves no
    // outcome on an order.
    if (!IsMailNotifField(AItem.Tag) || AItem.OrderID <= 0)
        return;
    // Reports whether the list took the value. A list that lacks the order, or whose rows have no
    // such field, counts as not holding it.
    const auto write = [&](TkvtDataList *AOrders) {
        TkvtDataRecord *row = AOrders ? AOrders->FindByField(QStringLiteral("ID"), TFieldValue(qint64(AItem.OrderID))) : nullptr;
        if (!row || !row->HasField(AItem.Tag))
            return false;
        row->SetField(AItem.Tag, AValue);
        return true;
    };
    bool loaded = false;
    if (gOrders.FrORDERS)
        for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS())
            if (write(tab->kvtWO_ORDERS())) {
                // No break here: the same order may be open in several tabs, and each needs its
                // own row, save and card refreshed.
                loaded = true;
                tab->SaveWO_Start({});
                tab->UpdateOrderCard();
            }
    if (IFrTASKS *tasks = gSections.FrTASKS)
        if (write(tasks->FindList(QStringLiteral("kvtWO_ORDERS")))) {
            loaded = true;
            tasks->SaveWO_Start({});
        }
    if (!loaded && OnWriteOrderField)
        OnWriteOrderField(AItem.OrderID, AItem.Tag, AValue);
}

void TfrmMAIL::DoQueueItemSent(TMailQueue *, TMailQueueItem &AItem, const QString &)
{
    ShowStatus(QStringLiteral("Отправлено письмо <b>\"") + Html::Escape(AItem.Subject) +
                   QStringLiteral("\"</b> на емейл(ы): <b>") + Html::Escape(AItem.ToAddrsAsStr()) + QStringLiteral("</b>"),
               TMessStatusKind::mskSimpleInfo, TIndexImage::imGreenCheck);
    // 0 is "sent" on the order card; the column takes no null.
    WriteOutcome(AItem, TFieldValue(0));
}

void TfrmMAIL::DoQueueItemFailed(TMailQueue *, TMailQueueItem &AItem, const QString &AErrorMsg)
{
    QString text = QStringLiteral("Ошибка отправки письма: ") + Html::Escape(QueueFailureText(AItem, AErrorMsg));
    // Another attempt is promised only for an item with a StoreId, and not when the failure is
    // Refused or Message.
    if (!AItem.StoreId.isEmpty() && AItem.Failure != TMailFailure::Refused && AItem.Failure != TMailFailure::Message)
        text += QStringLiteral(" Письмо сохранено и будет отправлено повторно.");
    ShowStatus(text, TMessStatusKind::mskBadInfo, TIndexImage::imRedCheck);
    // 1 marks a failure even when a further attempt is promised; if that attempt succeeds,
    // DoQueueItemSent overwrites it with 0.
    WriteOutcome(AItem, TFieldValue(1));
}

QString TfrmMAIL::QueueFailureText(const TMailQueueItem &AItem, const QString &AErrorMsg)
{
    const TSmtpConfig smtp = BuildSmtpConfig();
    // The message's own words say what is wrong with it; the others are told by their kind.
    return MailFailureText(AItem.Failure, AItem.Failure == TMailFailure::Message ? AItem.FailureMessage : AErrorMsg,
                           smtp.Host, smtp.Port);
}

void TfrmMAIL::DoQueueLog(TMailQueue *, const QString &AText) { qDebug().noquote() << "mail queue:" << AText; }

void TfrmMAIL::sbuSEND_MAILClick()
{
    QString name, address;
    // Sender, recipients and subject come from the edits rather than the fMAIL_ fields, so the
    // user's changes are what is sent.
    SplitSenderText(edtFROM->text(), name, address);
    TMailData mail;
    mail.FromAddress = address;
    mail.FromName = NoLineBreaks(name);
    mail.Subject = NoLineBreaks(edtSUBJECT->text());
    mail.HtmlBody = BodyHtml();
    mail.Attachments = AttachedFiles();
    try {
        const QStringList to = MailAddressList(edtTO->text(), QStringLiteral("Кому"));
        if (to.isEmpty())
            throw EMailMessageError(QStringLiteral("Не указан ни один получатель"));
        // The checked addresses are joined into one text, which KeepForLater splits again with the
        // same MailAddressList.
        mail.ToList = to.join(QStringLiteral(", "));
        mail.CC = MailAddressList(edtCC->text(), QStringLiteral("Копия")).join(QStringLiteral(", "));
        mail.BCC = MailAddressList(edtBCC->text(), QStringLiteral("С.копия")).join(QStringLiteral(", "));
    } catch (const EMailMessageError &E) {
        // A bad address is reported through the normal completion path, which leaves the button on
        // for a corrected attempt.
        DoSendComplete(nullptr, false, E.Message());
        return;
    }
    // One mail per press: the button stays off until this send ends, and after a success until
    // the mail is changed or another one prepared.
    if (FSending)
        return;
    FSending = true;
    pbSEND->setValue(0);
    lbSTATUS->setText(QStringLiteral("Подготовка..."));
    sbuSEND_MAIL->setEnabled(false);
    const TSmtpConfig smtp = BuildSmtpConfig();
    auto sender = std::make_unique<TAsyncSmtpSender>(smtp, BuildImapConfig(), mail);
    sender->SetOwner(this);
    sender->SetOnProgress([this](TAsyncSmtpSender *ASender, int APercent, const QString &AText) {
        DoSendProgress(ASender, APercent, AText);
    });
    // smtp and mail are captured by copy because the callback runs after this method has returned.
    // The error text then names the host and port this send used, even if the settings have
    // changed since.
    sender->SetOnComplete([this, smtp, mail](TAsyncSmtpSender *ASender, bool ASuccess, const QString &AError) {
        // Without a sender there is no failure kind to ask for, so the error text is passed on as
        // it came.
        if (ASuccess || !ASender) {
            DoSendComplete(ASender, ASuccess, AError);
            return;
        }
        QString text = MailFailureText(ASender->Failure(), AError, smtp.Host, smtp.Port);
        // A server not reached takes the mail later: the queue keeps it and sends it when it can.
        if (const TMailFailure failure = ASender->Failure();
            failure == TMailFailure::Unreachable || failure == TMailFailure::Other)
            if (KeepForLater(mail))
                text += QStringLiteral(" Письмо сохранено и будет отправлено, когда сервер станет доступен.");
        DoSendComplete(ASender, false, text);
    });
    // Ownership passes to the running send, so the callbacks have to be set before this call.
    TAsyncSmtpSender::Start(std::move(sender));
}

bool TfrmMAIL::KeepForLater(const TMailData &AMail)
{
    TMailQueue *queue = MailQueue();
    if (!queue)
        return false;
    auto item = std::make_unique<TMailQueueItem>();
    item->FromAddr = AMail.FromAddress;
    item->FromName = AMail.FromName;
    try {
        item->ToAddrs = MailAddressList(AMail.ToList, QStringLiteral("Кому"));
        item->CcAddrs = MailAddressList(AMail.CC, QStringLiteral("Копия"));
        item->BccAddrs = MailAddressList(AMail.BCC, QStringLiteral("С.копия"));
    } catch (const EMailMessageError &) {
        // Returning false adds no promise to the error text and leaves the mail with the user.
        return false;
    }
    item->Subject = AMail.Subject;
    item->HtmlBody = AMail.HtmlBody;
    item->PlainBody = AMail.PlainBody;
    item->Attachments = AMail.Attachments;
    // Read by DoSendComplete, which the same callback calls next, to keep the button off while the
    // queue holds the mail.
    FKeptForLater = true;
    queue->Enqueue(std::move(item));
    return true;
}

void TfrmMAIL::DoSendProgress(TAsyncSmtpSender *, int APercent, const QString &AStatusText)
{
    pbSEND->setValue(APercent);
    lbSTATUS->setText(AStatusText);
}

void TfrmMAIL::DoSendComplete(TAsyncSmtpSender *, bool ASuccess, const QString &AErrorMsg)
{
    // The kept flag is cleared as it is read below, so a later failure that is not queued turns
    // the button on again.
    FSending = false;
    // A mail sent, or kept to be sent later, is not sent again by the same button.
    sbuSEND_MAIL->setEnabled(!ASuccess && !std::exchange(FKeptForLater, false));
    if (ASuccess) {
        pbSEND->setValue(100);
        lbSTATUS->setText(QStringLiteral("Отправлено успешно"));
        ShowToastTitled(QStringLiteral("Готово"), QStringLiteral("Письмо отправлено успешно!"), TkvtToastType::ttSuccess);
    } else {
        lbSTATUS->setText(QStringLiteral("Ошибка: ") + AErrorMsg);
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Ошибка отправки: ") + AErrorMsg, TkvtToastType::ttError);
    }
}
