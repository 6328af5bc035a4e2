/*
 * Leads the user from accepting the licence to starting the installed client. The current page of
 * scGPPageViewer1 is the state: on pg1 the main button installs, on pg2 it starts the client.
 * CreateTasks runs the install in a pool task that works on copies and touches no widget, while
 * tmrTASK_CHECKER polls its status on the window's thread and updates the page, button and
 * progress bar. A failure's text comes back through the shared string FFailure, read once the task
 * has ended with an exception.
 */
#include "Velmora_setup/uMain.h"

#include "Velmora_setup/uLicense.h"
#include "Velmora_setup/uPayload.h"

#include "TovrinUtils/TovrinUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace {

constexpr int kTaskPollMs = 100;
// The bar counts no real steps: 0 is idle, 30 is done, and a range of 0 to 0 in between shows it
// as busy.
constexpr int kProgressMax = 30;
const QColor kBannerTop(0x1f, 0x3c, 0x73);
const QColor kBannerBottom(0x2b, 0x6c, 0xb0);

QPixmap BannerPicture()
{
    QPixmap picture(600, 352);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, 352);
    gradient.setColorAt(0, kBannerTop);
    gradient.setColorAt(1, kBannerBottom);
    // A new QPixmap holds undefined pixels, so the gradient must cover all of it before anything
    // else is drawn.
    painter.fillRect(picture.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred across the banner: (600 - 128) / 2 = 236.
    painter.drawPixmap(QRect(236, 40, 128, 128), QPixmap(QStringLiteral(":/setup/ICON")));
    painter.setPen(Qt::white);
    QFont title = painter.font();
    title.setPixelSize(34);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(0, 170, 600, 44), Qt::AlignCenter, QStringLiteral("Velmora"));
    return picture;
}

QToolButton *GlyphButton(QWidget *AParent, const QString &AName, QStyle::StandardPixmap AGlyph, const QRect &AGeometry)
{
    auto *button = new QToolButton(AParent);
    button->setObjectName(AName);
    button->setIcon(AParent->style()->standardIcon(AGlyph));
    button->setAutoRaise(true);
    button->setGeometry(AGeometry);
    return button;
}

QPushButton *LinkButton(QWidget *AParent, const QString &AName, const QString &ACaption, const QRect &AGeometry)
{
    auto *button = new QPushButton(ACaption, AParent);
    button->setObjectName(AName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; text-decoration: underline; text-align: left; }"));
    button->setGeometry(AGeometry);
    return button;
}

// A check box that a click anywhere on it toggles, not only on its small indicator: a click
// beside the indicator would otherwise reach the banner and start dragging the window.
class TAgreementCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint &APos) const override { return rect().contains(APos); }
};

} // namespace

// Builds the window at fixed coordinates and connects it; what depends on the package waits for
// FormShow. The buttons on the banner are children of its label, so they lie on the picture and
// eventFilter can find them with childAt. ALicense may be null: the link then just ticks the box.
TfrmMAIN::TfrmMAIN(const InstallTask::TSetupFolders &AFolders, const TovrinUtils::TResourceSource &ASource,
                   TfrmLICENSE *ALicense, QWidget *AParent)
    : QWidget(AParent, Qt::Window | Qt::FramelessWindowHint), FFolders(AFolders), FSource(ASource), FLicense(ALicense)
{
    setObjectName(QStringLiteral("frmMAIN"));
    setWindowTitle(QStringLiteral("Velmora Setup"));
    setFixedSize(600, 480);

    paMAIN = new QWidget(this);
    paMAIN->setObjectName(QStringLiteral("paMAIN"));
    paMAIN->setGeometry(rect());
    paMAIN->installEventFilter(this);

    scGPImage1 = new QLabel(paMAIN);
    scGPImage1->setObjectName(QStringLiteral("scGPImage1"));
    scGPImage1->setGeometry(0, 0, 600, 352);
    scGPImage1->setPixmap(BannerPicture());
    scGPImage1->installEventFilter(this);

    MinButton = GlyphButton(scGPImage1, QStringLiteral("MinButton"), QStyle::SP_TitleBarMinButton, QRect(525, 10, 28, 28));
    CloseButton = GlyphButton(scGPImage1, QStringLiteral("CloseButton"), QStyle::SP_TitleBarCloseButton, QRect(558, 8, 32, 32));
    CloseButton->setToolTip(QStringLiteral(" Выйти "));

    chkACCEPT_LIC = new TAgreementCheckBox(scGPImage1);
    chkACCEPT_LIC->setObjectName(QStringLiteral("chkACCEPT_LIC"));
    chkACCEPT_LIC->move(67, 221);
    chkACCEPT_LIC->resize(28, 28);
    sclbACCEPT_LIC = LinkButton(scGPImage1, QStringLiteral("sclbACCEPT_LIC"),
                                QStringLiteral("Принимаю условия лицензионного соглашения"), QRect(101, 223, 440, 28));

    sbuINSTALL = new QPushButton(QStringLiteral("Установить"), scGPImage1);
    sbuINSTALL->setObjectName(QStringLiteral("sbuINSTALL"));
    sbuINSTALL->setGeometry(212, 266, 177, 41);
    sbuINSTALL->setEnabled(false);

    sbuBUILD = LinkButton(scGPImage1, QStringLiteral("sbuBUILD"), QString(), QRect(188, 314, 224, 26));
    sbuBUILD->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));

    prb1 = new QProgressBar(scGPImage1);
    prb1->setObjectName(QStringLiteral("prb1"));
    prb1->setGeometry(0, 344, 600, 8);
    prb1->setRange(0, kProgressMax);
    prb1->setValue(0);
    prb1->setTextVisible(false);

    scGPPageViewer1 = new QStackedWidget(paMAIN);
    scGPPageViewer1->setObjectName(QStringLiteral("scGPPageViewer1"));
    scGPPageViewer1->setGeometry(0, 350, 600, 130);
    pg1 = new QWidget;
    pg1->setObjectName(QStringLiteral("pg1"));
    pg2 = new QWidget;
    pg2->setObjectName(QStringLiteral("pg2"));
    scGPPageViewer1->addWidget(pg1);
    scGPPageViewer1->addWidget(pg2);

    scGPLabel2 = new QLabel(QStringLiteral("Язык:"), pg1);
    scGPLabel2->setObjectName(QStringLiteral("scGPLabel2"));
    scGPLabel2->setGeometry(40, 6, 160, 24);
    scGPComboBox1 = new QComboBox(pg1);
    scGPComboBox1->setObjectName(QStringLiteral("scGPComboBox1"));
    scGPComboBox1->setGeometry(210, 4, 200, 28);
    scGPComboBox1->addItems({QStringLiteral("Русский"), QStringLiteral("Английский")});
    // The second language is listed but cannot be chosen. The cast is checked because model()
    // promises no more than an abstract item model.
    if (auto *model = qobject_cast<QStandardItemModel *>(scGPComboBox1->model()))
        model->item(1)->setEnabled(false);
    scGPComboBox1->setCurrentIndex(0);

    scGPLabel1 = new QLabel(QStringLiteral("Каталог установки:"), pg1);
    scGPLabel1->setObjectName(QStringLiteral("scGPLabel1"));
    scGPLabel1->setGeometry(40, 36, 500, 22);
    pa1 = new QWidget(pg1);
    pa1->setObjectName(QStringLiteral("pa1"));
    pa1->setGeometry(40, 58, 520, 32);
    scGPEdit1 = new QLineEdit(pa1);
    scGPEdit1->setObjectName(QStringLiteral("scGPEdit1"));
    scGPEdit1->setReadOnly(true);
    scGPEdit1->setGeometry(0, 0, 420, 32);
    scGPButton2 = new QPushButton(QStringLiteral("Обзор"), pa1);
    scGPButton2->setObjectName(QStringLiteral("scGPButton2"));
    scGPButton2->setGeometry(428, 0, 92, 32);

    // The deployment file: the one beside the package, or one the user chooses.
    paDEPLOYMENT = new QWidget(pg1);
    paDEPLOYMENT->setObjectName(QStringLiteral("paDEPLOYMENT"));
    paDEPLOYMENT->setGeometry(40, 94, 520, 32);
    edtDEPLOYMENT = new QLineEdit(paDEPLOYMENT);
    edtDEPLOYMENT->setObjectName(QStringLiteral("edtDEPLOYMENT"));
    edtDEPLOYMENT->setReadOnly(true);
    edtDEPLOYMENT->setPlaceholderText(QStringLiteral("Параметры сервера (deployment.conf) не выбраны"));
    edtDEPLOYMENT->setGeometry(0, 0, 420, 32);
    edtDEPLOYMENT->setText(FSource.DeploymentFile);
    sbuDEPLOYMENT = new QPushButton(QStringLiteral("Сервер…"), paDEPLOYMENT);
    sbuDEPLOYMENT->setObjectName(QStringLiteral("sbuDEPLOYMENT"));
    sbuDEPLOYMENT->setToolTip(QStringLiteral("Файл параметров развёртывания deployment.conf от администратора сервера"));
    sbuDEPLOYMENT->setGeometry(428, 0, 92, 32);

    scGPLabel3 = new QLabel(pg2);
    scGPLabel3->setObjectName(QStringLiteral("scGPLabel3"));
    scGPLabel3->setGeometry(0, 0, 600, 130);
    scGPLabel3->setAlignment(Qt::AlignCenter);
    scGPLabel3->setWordWrap(true);

    tmrTASK_CHECKER = new QTimer(this);
    tmrTASK_CHECKER->setObjectName(QStringLiteral("tmrTASK_CHECKER"));
    tmrTASK_CHECKER->setInterval(kTaskPollMs);

    connect(MinButton, &QToolButton::clicked, this, [this]() { FormButtonClick(MinButton); });
    connect(CloseButton, &QToolButton::clicked, this, [this]() { FormButtonClick(CloseButton); });
    connect(sbuINSTALL, &QPushButton::clicked, this, [this]() { sbuINSTALLClick(); });
    connect(chkACCEPT_LIC, &QCheckBox::clicked, this, [this]() { chkACCEPT_LICClick(); });
    connect(sclbACCEPT_LIC, &QPushButton::clicked, this, [this]() { sclbACCEPT_LICClick(); });
    connect(scGPButton2, &QPushButton::clicked, this, [this]() { scGPButton2Click(); });
    connect(sbuDEPLOYMENT, &QPushButton::clicked, this, [this]() { sbuDEPLOYMENTClick(); });
    connect(tmrTASK_CHECKER, &QTimer::timeout, this, [this]() { tmrTASK_CHECKERTimer(); });
    TovrinUtils::CentreOnScreen(this);
}

TfrmMAIN::~TfrmMAIN()
{
    // The window may be destroyed while an install still has the busy cursor set, and that cursor
    // belongs to the application, not to the window.
    RestoreCursor();
}

void TfrmMAIN::showEvent(QShowEvent *AEvent)
{
    QWidget::showEvent(AEvent);
    // A window restored after minimizing can get another show event; running FormShow again would
    // put the default folder back over the one the user has chosen.
    if (FShownOnce)
        return;
    FShownOnce = true;
    FormShow();
}

void TfrmMAIN::FormShow()
{
    const TovrinUtils::TFileVersion version = TovrinUtils::GetFileVersion();
    sbuBUILD->setText(QStringLiteral("Версия %1.%2.%3 Сборка %4")
                          .arg(version.Major)
                          .arg(version.Minor)
                          .arg(version.Release)
                          .arg(version.Build));
    // cleanPath drops the trailing "/" for display; sbuINSTALLClick puts it back.
    scGPEdit1->setText(QDir::cleanPath(FFolders.Install));
    if (!Payload::HasProgram(FSource.PackageFile)) {
        ShowNoProgram();
        return;
    }
    // The default folder exists from now on, installed or not.
    QDir().mkpath(FFolders.Install);
    scGPPageViewer1->setCurrentWidget(pg1);
}

void TfrmMAIN::ShowNoProgram()
{
    chkACCEPT_LIC->hide();
    sclbACCEPT_LIC->hide();
    // Must stay disabled on this page: sbuINSTALLClick takes pg2 to mean an installed client and
    // would try to start it.
    sbuINSTALL->setEnabled(false);
    scGPLabel3->setText(Payload::kNoProgramMessage);
    scGPPageViewer1->setCurrentWidget(pg2);
}

void TfrmMAIN::FormButtonClick(QObject *ASender)
{
    if (ASender == CloseButton)
        close();
    else if (ASender == MinButton)
        showMinimized();
}

void TfrmMAIN::chkACCEPT_LICClick()
{
    sbuINSTALL->setEnabled(chkACCEPT_LIC->isChecked() && Payload::HasProgram(FSource.PackageFile));
}

void TfrmMAIN::sclbACCEPT_LICClick()
{
    // setChecked emits no clicked signal, so the handler that updates the install button is called
    // by hand. Another click on the link leaves the box ticked.
    chkACCEPT_LIC->setChecked(true);
    chkACCEPT_LICClick();
    if (FLicense)
        FLicense->show();
}

void TfrmMAIN::scGPButton2Click()
{
    // The chosen folder is used as it stands: /opt/apps gives the program file
    // /opt/apps/Velmora_2, with no subfolder added. Cancelling returns an empty string and keeps
    // the old folder.
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), scGPEdit1->text(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!folder.isEmpty())
        scGPEdit1->setText(folder);
}

void TfrmMAIN::sbuDEPLOYMENTClick()
{
    // Starts at the file chosen so far, else in the package's folder. The content is not examined
    // here; InstallDeployment does that, and its refusal arrives as an install failure.
    const QString start = FSource.DeploymentFile.isEmpty() ? QFileInfo(FSource.PackageFile).path() : FSource.DeploymentFile;
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Параметры сервера"), start,
                                                      QStringLiteral("Параметры развёртывания (*.conf);;Все файлы (*)"));
    if (file.isEmpty())
        return;
    FSource.DeploymentFile = file;
    edtDEPLOYMENT->setText(file);
}

// Serves both stages, told apart by the page shown. The install branch returns with the task
// running, the cursor busy and the button disabled, so no second task can be started;
// tmrTASK_CHECKERTimer finishes that stage. The start branch ends here, and after a failed start
// the button can be pressed again.
void TfrmMAIN::sbuINSTALLClick()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    FCursorSet = true;
    // File names are appended directly to the folder: /opt/v without its "/" would give
    // /opt/vVelmora_2.
    QString path = scGPEdit1->text();
    if (!path.endsWith(u'/'))
        path += u'/';

    if (scGPPageViewer1->currentWidget() == pg1) {
        if (InstallTask::IsClientRunning()) {
            RestoreCursor();
            ShowMessage(QStringLiteral("Внимание"),
                        QStringLiteral("Программа Velmora уже запущена.\nПожалуйста, закройте её перед установкой или обновлением и "
                                       "повторите попытку."),
                        QMessageBox::Warning);
            return;
        }
        sbuINSTALL->setEnabled(false);
        chkACCEPT_LIC->hide();
        sclbACCEPT_LIC->hide();
        scGPLabel3->clear();
        prb1->setRange(0, 0);
        scGPPageViewer1->setCurrentWidget(pg2);
        // The task is stored before the timer starts, so the first tick has something to ask.
        CreateTasks(path, FFolders.Desktop);
        tmrTASK_CHECKER->start();
        return;
    }

    QString error;
    if (!InstallTask::StartClient(path, error)) {
        RestoreCursor();
        scGPLabel3->setText(QStringLiteral("Не удалось запустить программу:\n%1").arg(error));
        ShowMessage(QStringLiteral("Внимание"), QStringLiteral("Не удалось запустить программу Velmora.\n%1").arg(error),
                    QMessageBox::Critical);
        return;
    }
    RestoreCursor();
    close();
}

// Starts the install on a pool thread. The lambda holds copies of the folders and the source and
// shares ownership of the failure string, so it needs no member of the window, even if that is
// gone first. Cache, settings and menu folders stay those of FFolders.
void TfrmMAIN::CreateTasks(const QString &APath, const QString &AWtable)
{
    InstallTask::TSetupFolders folders = FFolders;
    folders.Install = APath;
    folders.Desktop = AWtable;
    const TovrinUtils::TResourceSource source = FSource;
    // A fresh string for each attempt keeps an earlier failure's text out of the next message.
    FFailure = std::make_shared<QString>();
    task = Threading::TThreadPool::Default().Run([folders, source, failure = FFailure]() {
        const QString logFile = InstallTask::WindowLogFile(folders);
        // TSetupLog creates no folders, and InstallTaskProc makes this one only after the log is
        // opened. If mkpath fails, the log stays silent and the install goes on.
        QDir().mkpath(QFileInfo(logFile).path());
        InstallTask::TSetupLog log(logFile, InstallTask::TSetupLog::TMode::lmAppend);
        log.Line(QStringLiteral("Установка в %1").arg(folders.Install));
        try {
            InstallTask::InstallTaskProc(folders, source);
        } catch (const std::exception &e) {
            log.Failure(e);
            *failure = InstallTask::FailureText(e);
            if (!log.FileName().isEmpty())
                *failure += QStringLiteral("\nПодробности — в журнале %1").arg(log.FileName());
            // Rethrown so that the task ends as Exception; swallowed here, the failure would look
            // Completed and the window would announce success.
            throw;
        }
        log.Line(QStringLiteral("Программа установлена успешно"));
    });
}

// Runs on the window's thread, where widgets may be changed. While the status is neither Completed
// nor Exception nothing happens, and the next tick asks again 100 ms later.
void TfrmMAIN::tmrTASK_CHECKERTimer()
{
    if (!task)
        return;
    const Threading::TTaskStatus status = task->Status();
    if (status == Threading::TTaskStatus::Completed) {
        tmrTASK_CHECKER->stop();
        sbuINSTALL->setText(QStringLiteral("Запустить"));
        sbuINSTALL->setEnabled(true);
        scGPLabel3->setText(QStringLiteral("Программа установлена успешно!\nЖелаем Вам плодотворной работы!"));
        prb1->setRange(0, kProgressMax);
        prb1->setValue(kProgressMax);
        RestoreCursor();
    } else if (status == Threading::TTaskStatus::Exception) {
        // Stopped before the message is shown: a dialog with its own event loop would let further
        // ticks report the same failure again.
        tmrTASK_CHECKER->stop();
        prb1->setRange(0, kProgressMax);
        prb1->setValue(0);
        RestoreCursor();
        // Back on pg1 the button installs again. The licence box was hidden, not unticked, so the
        // button can be enabled directly.
        scGPPageViewer1->setCurrentWidget(pg1);
        sbuINSTALL->setText(QStringLiteral("Установить"));
        sbuINSTALL->setEnabled(true);
        chkACCEPT_LIC->show();
        sclbACCEPT_LIC->show();
        // The text stays empty if the task threw something not derived from std::exception, as the
        // lambda catches no other kind.
        const QString cause = FFailure && !FFailure->isEmpty() ? *FFailure : QStringLiteral("причина неизвестна");
        ShowMessage(QStringLiteral("Внимание"), QStringLiteral("Не удалось завершить установку.\n%1").arg(cause),
                    QMessageBox::Critical);
    }
}

// Lets the user drag the frameless window by the banner or an empty part of the page. childAt
// takes the watched widget's own coordinates, which the event's position uses too. startSystemMove
// hands the drag to the window system, so no mouse moves are tracked here; returning true keeps a
// press on the banner from also reaching paMAIN.
bool TfrmMAIN::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if ((AWatched == paMAIN || AWatched == scGPImage1) && AEvent->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(AEvent);
        // A press a button let through (beside its face) is no drag of the window.
        const bool onControl =
            qobject_cast<QAbstractButton *>(static_cast<QWidget *>(AWatched)->childAt(mouse->position().toPoint())) != nullptr;
        if (mouse->button() == Qt::LeftButton && !onControl && windowHandle()) {
            windowHandle()->startSystemMove();
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// A handler in FOnMessage replaces the dialog. Callers restore the cursor first, so that the
// message does not appear under a busy one.
void TfrmMAIN::ShowMessage(const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon)
{
    if (FOnMessage)
        FOnMessage(ACaption, AText, AIcon);
    else
        TovrinUtils::LocalizedMessageDlg(this, ACaption, AText, AIcon, QMessageBox::Ok);
}

// Override cursors form a stack, so each set needs exactly one restore. The flag makes a repeated
// call, such as the destructor's, do nothing instead of removing a cursor set elsewhere.
void TfrmMAIN::RestoreCursor()
{
    if (!FCursorSet)
        return;
    FCursorSet = false;
    QApplication::restoreOverrideCursor();
}
