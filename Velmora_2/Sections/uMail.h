#pragma once

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.MailQueue.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractFileIconProvider;
class QFileSystemModel;
class QFontComboBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QToolButton;
class TkvtDataRecord;
class TkvtSpeedButton;

// What a prepared mail's placeholders stand for.
struct TMailPlaceholders {
    QString OrderNum;
    QString Manager;
    QString BillNum;
    QString UserSign;
};
// "%order_num%", "%manager%" and "%bill_num%", case-sensitive, wherever they occur; CR and LF
// become blanks, so a template cannot add header lines.
QString FillMailSubject(const QString &ASubject, const TMailPlaceholders &AValues);
// The same and "%user_sign%".
QString FillMailBody(const QString &ABody, const TMailPlaceholders &AValues);
// NUM of the order's first bill, "-" when there is none or its NUM is 0 or less.
QString OrderBillNum(qint64 AOrderID);
// The attachment's name without ".pdf" by the print form's mode; empty for none.
QString MailAttachmentName(TBlankMode AMode, qint64 AOrderID, const QString &ABillNum);
// "MAIL_NOTIF_ST_<n>_ERRCODE": the order fields that keep a background mail's outcome.
bool IsMailNotifField(const QString &AName);
// The sender edit's text: the name before the first "<", the address between it and the first
// ">"; both empty without the brackets.
void SplitSenderText(const QString &AText, QString &AName, QString &AAddress);

// The mail form: a mail about the order or accounting document of the print form on screen,
// filled from the mail templates, with that form attached as a PDF file; sent at once by the
// user, or in the background through the process-wide mail queue, whose outcome is kept on the
// order. One window, made hidden at start-up; it starts the mail queue and stops it when freed.
class TfrmMAIL final : public QWidget, public Widgets::TComponent {
public:
    static constexpr int kCaptionHeight = 36;
    static constexpr int kToolsHeight = 34;
    static constexpr int kParamsHeight = 106;
    static constexpr int kParamsHeightCollapsed = 105;
    static constexpr int kParamsHeightWithCopies = 190;
    static constexpr int kAttachColumnWidth = 170;
    static constexpr int kQueueMaxAttempts = 3;
    static constexpr int kQueueRetryDelayMs = 30000;

    TfrmMAIL();
    ~TfrmMAIL() override;

    // Fills the form for the print form of frmBLANKS; true when a recipient address was found.
    bool PrepareMailForm(const QString &ATag);
    // Queues the prepared mail; an address that is not one fails it at once.
    void SendBackMail();
    static TSmtpConfig BuildSmtpConfig();
    static TImapConfig BuildImapConfig();
    // Where the mail queue keeps the firm's mails until they have gone out: the user's data
    // folder, one folder per firm, as a mail belongs to the firm's mailbox and waits on the
    // workstation that wrote it.
    static QString QueuedMailsFolder();

    void sbuSEND_MAILClick();
    void CloseButtonClick();
    void paMAIL_PARAMSElementClickEx(const QString &AElementId);

    void DoQueueItemSent(TMailQueue *ASender, TMailQueueItem &AItem, const QString &AErrorMsg);
    void DoQueueItemFailed(TMailQueue *ASender, TMailQueueItem &AItem, const QString &AErrorMsg);
    void DoQueueLog(TMailQueue *ASender, const QString &AText);
    void DoSendProgress(TAsyncSmtpSender *ASender, int APercent, const QString &AStatusText);
    void DoSendComplete(TAsyncSmtpSender *ASender, bool ASuccess, const QString &AErrorMsg);

    // The attachment folder ("mail_cache" in the user's cache folder), with a trailing "/".
    QString MailAttachPath() const { return fMailAttachPath; }
    void SetMailAttachPath(const QString &APath);
    // The attachments: every file under the folder, subfolders included.
    QStringList AttachedFiles() const;
    // The body as it goes out: the template's HTML unchanged unless the user edited it.
    QString BodyHtml() const;

    // The main window's status bar; the shell sets it.
    std::function<void(const QString &AMessage, TMessStatusKind AKind, TIndexImage AIndicator)> OnStatus;
    // Where a background outcome is written when no open tab holds the order: the server's row.
    // Defaults to an UPDATE of WO_ORDERS on the data module's connection.
    std::function<void(qint64 AOrderID, const QString &AField, const TFieldValue &AValue)> OnWriteOrderField;

    QString fMAIL_TAG;
    qint64 fMAIL_ORDER_ID = 0;
    QString fMAIL_TO;
    QString fMAIL_FROM_ADDR;
    QString fMAIL_FROM_NAME;
    QString fMAIL_SUBJECT;
    QString fMAIL_BODY;
    QString fUSER_SIGN;
    QStringList fMAIL_ATTACH;

    QWidget *pnlCaption = nullptr;
    QLabel *lbCAPTION = nullptr;
    TkvtSpeedButton *sbuCLOSE = nullptr;
    QFontComboBox *cbbFONT = nullptr;
    QComboBox *cbbFONT_SIZE = nullptr;
    QToolButton *sbuFONT_COLOR = nullptr;
    QToolButton *sbuBACK_COLOR = nullptr;
    QWidget *paMAIL_PARAMS = nullptr;
    QLineEdit *edtSUBJECT = nullptr;
    QLineEdit *edtFROM = nullptr;
    QLineEdit *edtTO = nullptr;
    QPushButton *btnHIDE_SHOW_COPY = nullptr;
    QLineEdit *edtCC = nullptr;
    QLineEdit *edtBCC = nullptr;
    QTextEdit *htedBODY = nullptr;
    QListView *AttachListView = nullptr;
    QPushButton *sbuSEND_MAIL = nullptr;
    QProgressBar *pbSEND = nullptr;
    QLabel *lbSTATUS = nullptr;

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    void FormCreate();
    // The mail of a send that could not reach the server, handed to the mail queue; false when
    // there is no queue to take it.
    bool KeepForLater(const TMailData &AMail);
    static QString QueueFailureText(const TMailQueueItem &AItem, const QString &AErrorMsg);
    void FormDestroy();
    void SetTitle(const QString &AText);
    void SetCopyRowsShown(bool AShown, int AHeight);
    void ExportAttachment(const QString &AName);
    void ShowStatus(const QString &AMessage, TMessStatusKind AKind, TIndexImage AIndicator);
    // Writes the outcome into every open tab's row of the order and saves, else on the server.
    void WriteOutcome(const TMailQueueItem &AItem, const TFieldValue &AValue);
    void ApplyColor(bool ABackground);

    QString fMailAttachPath;
    // A send is under way; the mail of the last failed send was handed to the queue.
    bool FSending = false;
    bool FKeptForLater = false;
    QFileSystemModel *FAttachModel = nullptr;
    std::unique_ptr<QAbstractFileIconProvider> FIconProvider;
};

// The process's mail form, made hidden at start-up.
inline TfrmMAIL *frmMAIL = nullptr;
