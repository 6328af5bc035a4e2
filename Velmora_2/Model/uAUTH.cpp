/*
 * Runs the login window from the first server contact to an accepted user, and the smaller dialog
 * that logs the same user in again after a lost session. The constructor connects to the system
 * database, GetFirmInfo looks the firm up by its authorization code, and ConnectToFirmDB opens the
 * firm's session and starts loading the base handbooks. Meanwhile a timer walks fCOUNTER through
 * the visible steps, held back by flags in gPrimary, until the password page appears. A password
 * check stops the session's heartbeat, and whoever receives the outcome must start it again.
 * Replies may arrive after a window is gone, so callbacks test a QPointer and FDestroying.
 */
#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umSettingsFile.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Escape.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

const QString kConnecting = QStringLiteral("Connecting...");
const QString kEmptyBody = QStringLiteral("<body id=\"body\"></body>");
// The title panel and its close button, the size of the message dialogs' ones.
constexpr int kTitleHeight = 33;
constexpr int kCloseButtonSize = 15;
const QString kStepStyle = QStringLiteral(".notif { margin: 2px 0; } .true { color: #38BA85; margin-left: 6px; } "
                                          ".false { color: #D03030; margin-left: 6px; }");

struct TTimeZone {
    const char *City;
    const char *Offset;
};

// Offsets are hours as text with a decimal comma. The order of the rows is the order of the combo
// box and decides which city is preselected when several share an offset, as the last match wins.
const TTimeZone kTimeZones[] = {
    {"Гонолулу", "-10"},      {"Анкара", "-9"},         {"Ванкувер", "-8"},   {"Лос Анджелес", "-8"},
    {"Эдмонтон", "-7"},       {"Денвер", "-7"},         {"Мехико", "-6"},     {"Чикаго", "-6"},
    {"Майами", "-5"},         {"Торонто", "-5"},        {"Нью Йорк", "-5"},   {"Сантьяго", "-4"},
    {"Галифакс", "-4"},       {"Св.Джонс", "-3,5"},     {"Рио Де Жанейро", "-3"}, {"Лиссабон", "0"},
    {"Лондон", "0"},          {"Мадрид", "1"},          {"Париж", "1"},       {"Рим", "1"},
    {"Берлин", "1"},          {"Стокгольм", "1"},       {"Афины", "2"},       {"Каир", "2"},
    {"Иерусалим", "2"},       {"Джидда", "3"},          {"Москва", "3"},      {"Тегеран", "3,05"},
    {"Дубай", "4"},           {"Кабул", "4,05"},        {"Карачи", "5"},      {"Дели", "5,5"},
    {"Дакка", "6"},           {"Янгон", "6,5"},         {"Бангкок", "7"},     {"Сингапур", "8"},
    {"Гон Конг", "8"},        {"Бейжинг", "8"},         {"Тайпей", "8"},      {"Сеул", "9"},
    {"Токио", "9"},           {"Аделаида", "9,3"},      {"Гуам", "10"},       {"Сидней", "10"},
    {"Нумеа", "11"},          {"Веллингтон", "12"},
};

// "-3,5" as "-03.50": sign, two digits, a point, two digits.
QString BracketOffset(const QString &AOffset)
{
    const bool negative = AOffset.startsWith(u'-');
    const QString digits = negative ? AOffset.mid(1) : AOffset;
    const QString whole = digits.section(u',', 0, 0);
    // The fraction is padded on the right, as "5" after the comma means five tenths: "5,5" gives
    // "05.50" and "3,05" gives "03.05". An offset without a comma has an empty fraction, so "-10"
    // gives "-10.00".
    const QString fraction = digits.section(u',', 1, 1);
    return (negative ? QStringLiteral("-") : QString()) + whole.rightJustified(2, u'0') + u'.'
           + fraction.leftJustified(2, u'0').left(2);
}

// A name of the online list without the bracketed role the client adds.
QString StripRoleSuffix(const QString &AName)
{
    // Cuts at the first " (", the separator LetIn puts between name and role. A name that holds "
    // (" itself is cut there as well, so a comparison has to strip both sides.
    const qsizetype bracket = AName.indexOf(QStringLiteral(" ("));
    return (bracket >= 0 ? AName.left(bracket) : AName).trimmed();
}

QString FirmCode()
{
    // At least four digits with leading zeros: account 42 gives "0042", and a longer number keeps
    // all its digits. The firm login, the online list and the login record use this same form.
    return QStringLiteral("%1").arg(gPrimary.AccountID, 4, 10, QChar(u'0'));
}

// Sets two palette roles so that one routine serves both kinds of widget: Highlight for the filled
// part of the progress bar, Window for the background of the label that fills itself.
void SetWidgetColor(QWidget *AWidget, unsigned AColor)
{
    QPalette palette = AWidget->palette();
    palette.setColor(QPalette::Highlight, Widgets::ColorToQColor(Widgets::TColor(AColor)));
    palette.setColor(QPalette::Window, Widgets::ColorToQColor(Widgets::TColor(AColor)));
    AWidget->setPalette(palette);
}

QString SupportText()
{
    return QStringLiteral("\nТехническая поддержка: ") + TfrmAUTH::kSupportPhone;
}

} // namespace

bool ExecuteLogin()
{
    // Without the deployment's secrets no server can be reached: the user learns what is missing
    // and where it goes, and the program ends.
    if (const QString missing = DMA->DeploymentError(); !missing.isEmpty()) {
        if (TExceptionHandler *log = TExceptionHandler::Instance())
            log->LogHandledFailure(missing, QStringLiteral("no usable deployment settings"));
        if (gShell.Dialogs)
            gShell.Dialogs->ShowWarningMessage(QStringLiteral("Velmora не настроена"), missing);
        return false;
    }
    // The constructor already makes the first connection and can throw out of here; once exec
    // runs, its event loop drives the timers that carry the login on.
    TfrmAUTH form;
    return form.exec() == QDialog::Accepted;
}

const QStringList &TfrmAUTH::TimeZoneLines()
{
    // Built on the first call and shared afterwards. A line is the shown text, a semicolon and the
    // raw offset, such as "Дели  (05.50 GMT); 5,5"; FillTimeZones and PresetTimeZoneLine split it
    // at that semicolon, so a city name must not contain one.
    static const QStringList lines = [] {
        QStringList result;
        for (const TTimeZone &zone : kTimeZones) {
            const QString offset = QString::fromUtf8(zone.Offset);
            result << QString::fromUtf8(zone.City) + QStringLiteral("  (") + BracketOffset(offset) + QStringLiteral(" GMT); ")
                          + offset;
        }
        return result;
    }();
    return lines;
}

TfrmAUTH::TfrmAUTH(QWidget *AParent) : QDialog(AParent)
{
    // The timers come before any connection attempt, because WaitForServer starts two of them and
    // may run while the window is still under construction.
    tmrPRELOAD = Widgets::CreateTimer();
    tmrHideIncorrectPassLabel = Widgets::CreateTimer();
    tmrLOOKUP_RETRY = Widgets::CreateTimer();
    tmrCLEAR_STEPS = Widgets::CreateTimer();
    BuildForm();

    CaptionLabel->setText(QStringLiteral("Инициализация сервиса Velmora"));
    FillTimeZones();
    const Ini::TIniFile ini = SettingsFile::Open();
    SettingsFile::ReadLoginSettings(ini, gPrimary, DMA->DefaultServerAddress());
    gShell.AuthForm = this;
    // Any failure but a database the server cannot reach ends the start-up; that is waited out.
    if (!ConnectToSystemDB())
        return;
    GetFirmInfo();
}

// Returns true when the system client exists, false when the database is unreachable and a retry
// has been scheduled; any other failure is thrown on. An existing client is kept, so a repeated
// call does not connect twice.
bool TfrmAUTH::ConnectToSystemDB()
{
    if (DMA->FSysRestClient())
        return true;
    try {
        DMA->ConnectToSystemDB(gPrimary.Common_Server);
    } catch (const Rtl::Exception &E) {
        // The retry timer belongs to the window.
        if (!WaitForServer(DMA->SystemLoginError(), [this] { RetrySystemLogin(); })) {
            // When the exception leaves the constructor, the destructor of this class does not
            // run, so the global pointer has to be cleared here or it would point to a dead
            // window.
            if (gShell.AuthForm == this)
                gShell.AuthForm = nullptr;
            throw;
        }
        return false;
    }
    // An empty error is how callers take the waiting notice down after a success.
    WaitForServer(QString(), {});
    return true;
}

void TfrmAUTH::RetrySystemLogin()
{
    // Repeats the connection from the timer. Here an exception has no start-up to end, so it is
    // caught, shown, and the next attempt is scheduled; after a success the firm lookup follows,
    // as it does in the constructor.
    if (FDestroying)
        return;
    try {
        if (ConnectToSystemDB())
            GetFirmInfo();
    } catch (const Rtl::Exception &E) {
        // Past the start-up a failure ends nothing: it is shown, and the login is tried again.
        ShowAuthError(E.Message());
        tmrLOOKUP_RETRY->Start(kLookupRetryMs, [this] { RetrySystemLogin(); });
    }
}

// Decides whether a failure is worth waiting out. For a database that is gone it shows the notice,
// keeps the steps running, schedules AAgain and returns true. For any other error it hides the
// notice and returns false without scheduling anything, leaving the caller to choose between retry
// and failure.
bool TfrmAUTH::WaitForServer(const QString &AError, std::function<void()> AAgain)
{
    // A server that answers is waited for; one that does not may be a wrong address.
    if (ReachOfError(AError) != TServerReach::srDatabaseGone) {
        lblSERVER_WAIT->hide();
        return false;
    }
    const QString text =
        QStringLiteral("Нет связи с базой данных на сервере: вход продолжится сам, как только она станет доступна.");
    // The technical words once a wait, when it begins.
    if (lblSERVER_WAIT->isHidden() || lblSERVER_WAIT->text() != text)
        LogServerFailure(text, AError);
    lblSERVER_WAIT->setText(text);
    lblSERVER_WAIT->show();
    pvAUTH->setCurrentWidget(pg1);
    // A running step timer is left alone, so repeated failures do not restart its interval.
    if (!tmrPRELOAD->IsActive())
        tmrPRELOAD->Start(kStepIntervalMs, [this] { tmrPRELOADTimer(); });
    tmrLOOKUP_RETRY->Start(kLookupRetryMs, std::move(AAgain));
    return true;
}

TfrmAUTH::~TfrmAUTH()
{
    // Set first, so that a callback arriving during the teardown leaves at once; the queued calls
    // are then removed because the one from showEvent uses this window.
    FDestroying = true;
    if (gShell.AuthForm == this)
        gShell.AuthForm = nullptr;
    Threading::RemoveQueuedCalls(this);
}

// Builds four pages in one stack: pg1 with progress and steps, pg2 with user and password, pg3
// with time zone and authorization code, pg5 for blocked access. The steps and the error handlers
// switch between them, and the title and the bottom line lie outside the stack, so they stay in
// view on all four.
void TfrmAUTH::BuildForm()
{
    setObjectName(QStringLiteral("frmAUTH"));
    setWindowTitle(QStringLiteral("Velmora. Авторизация"));
    auto *layout = new QVBoxLayout(this);

    auto *paTITLE = new QWidget(this);
    paTITLE->setObjectName(QStringLiteral("paTITLE"));
    paTITLE->setFixedHeight(kTitleHeight);
    auto *title = new QHBoxLayout(paTITLE);
    title->setContentsMargins(0, 0, 0, 0);
    CaptionLabel = new QLabel(paTITLE);
    CaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
    CaptionLabel->setTextFormat(Qt::PlainText);
    CaptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A glyph in the title's corner, as the message dialogs have it, not a push button.
    CloseButton = new QPushButton(QStringLiteral("✕"), paTITLE);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setFixedSize(kCloseButtonSize, kCloseButtonSize);
    CloseButton->setFlat(true);
    // Auto-default is off on all the buttons here, so that Enter does not press whichever one
    // QDialog would pick; eventFilter decides what Enter does in the two input fields.
    CloseButton->setAutoDefault(false);
    CloseButton->setFocusPolicy(Qt::NoFocus);
    title->addWidget(CaptionLabel, 1);
    title->addWidget(CloseButton, 0, Qt::AlignVCenter);
    layout->addWidget(paTITLE);

    pvAUTH = new QStackedWidget(this);
    pvAUTH->setObjectName(QStringLiteral("pvAUTH"));
    layout->addWidget(pvAUTH, 1);
    const auto page = [this](const char *AName) {
        auto *result = new QWidget(pvAUTH);
        result->setObjectName(QLatin1String(AName));
        // A layout created with a widget as its parent installs itself there, which is why the
        // code below can reach it through layout().
        new QVBoxLayout(result);
        pvAUTH->addWidget(result);
        return result;
    };
    const auto label = [](QWidget *APage, const QString &AText) {
        auto *result = new QLabel(AText, APage);
        result->setTextFormat(Qt::PlainText);
        APage->layout()->addWidget(result);
    };

    pg1 = page("pg1");
    prbPOGR_BAR = new QProgressBar(pg1);
    prbPOGR_BAR->setObjectName(QStringLiteral("prbPOGR_BAR"));
    prbPOGR_BAR->setRange(0, 100);
    prbPOGR_BAR->setTextVisible(false);
    paProgressInfo = new Html::THtmlPanel(pg1);
    paProgressInfo->setObjectName(QStringLiteral("paProgressInfo"));
    paProgressInfo->SetStyleSheet(kStepStyle);
    paProgressInfo->SetHtml(kEmptyBody);
    lblSERVER_WAIT = new QLabel(pg1);
    lblSERVER_WAIT->setObjectName(QStringLiteral("lblSERVER_WAIT"));
    lblSERVER_WAIT->setTextFormat(Qt::PlainText);
    lblSERVER_WAIT->setWordWrap(true);
    lblSERVER_WAIT->hide();
    pg1->layout()->addWidget(prbPOGR_BAR);
    pg1->layout()->addWidget(lblSERVER_WAIT);
    pg1->layout()->addWidget(paProgressInfo);

    pg2 = page("pg2");
    label(pg2, QStringLiteral("Выберите пользователя:"));
    cbbLOGIN = new QComboBox(pg2);
    cbbLOGIN->setObjectName(QStringLiteral("cbbLOGIN"));
    pg2->layout()->addWidget(cbbLOGIN);
    label(pg2, QStringLiteral("Введите пароль:"));
    edtPASS = new QLineEdit(pg2);
    edtPASS->setObjectName(QStringLiteral("edtPASS"));
    edtPASS->setEchoMode(QLineEdit::Password);
    pg2->layout()->addWidget(edtPASS);
    OkButton = new QPushButton(QStringLiteral("Войти"), pg2);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setAutoDefault(false);
    pg2->layout()->addWidget(OkButton);
    MessageImage = new QLabel(pg2);
    MessageImage->setObjectName(QStringLiteral("MessageImage"));
    MessageImage->setAutoFillBackground(true);
    MessageImage->setFixedSize(16, 16);
    pg2->layout()->addWidget(MessageImage);

    pg3 = page("pg3");
    label(pg3, QStringLiteral("Выберите часовой пояс:"));
    cbbTIME_ZONES = new QComboBox(pg3);
    cbbTIME_ZONES->setObjectName(QStringLiteral("cbbTIME_ZONES"));
    pg3->layout()->addWidget(cbbTIME_ZONES);
    label(pg3, QStringLiteral("Введите код авторизации:"));
    edtAUTH_CODE = new QLineEdit(pg3);
    edtAUTH_CODE->setObjectName(QStringLiteral("edtAUTH_CODE"));
    edtAUTH_CODE->setEchoMode(QLineEdit::Password);
    pg3->layout()->addWidget(edtAUTH_CODE);
    sbuSAVE = new QPushButton(QStringLiteral("Сохранить"), pg3);
    sbuSAVE->setObjectName(QStringLiteral("sbuSAVE"));
    sbuSAVE->setAutoDefault(false);
    pg3->layout()->addWidget(sbuSAVE);
    AuthImage = new QLabel(pg3);
    AuthImage->setObjectName(QStringLiteral("AuthImage"));
    pg3->layout()->addWidget(AuthImage);

    pg5 = page("pg5");
    paFileCorrInfo = new Html::THtmlPanel(pg5);
    paFileCorrInfo->setObjectName(QStringLiteral("paFileCorrInfo"));
    pg5->layout()->addWidget(paFileCorrInfo);
    sbuHALT = new QPushButton(QStringLiteral("Выйти из программы"), pg5);
    sbuHALT->setObjectName(QStringLiteral("sbuHALT"));
    sbuHALT->setAutoDefault(false);
    pg5->layout()->addWidget(sbuHALT);

    // This one label shows either the support phone or the latest error; ShowAuthError and
    // tmrHideIncorrectPassLabelTimer swap the two.
    scGPLabel1 = new QLabel(SupportText(), this);
    scGPLabel1->setObjectName(QStringLiteral("scGPLabel1"));
    scGPLabel1->setTextFormat(Qt::PlainText);
    scGPLabel1->setStyleSheet(QStringLiteral("color: gray"));
    layout->addWidget(scGPLabel1);

    SetWidgetColor(MessageImage, kProgressColor);
    SetWidgetColor(prbPOGR_BAR, kProgressColor);
    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(sbuSAVE, &QPushButton::clicked, this, [this] { sbuSAVEClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
    connect(sbuHALT, &QPushButton::clicked, this, [this] { sbuHALTClick(); });
    // The filter sits on these two fields alone, so Enter elsewhere in the window goes through the
    // normal dialog handling.
    edtPASS->installEventFilter(this);
    edtAUTH_CODE->installEventFilter(this);
}

// Returns an index into TimeZoneLines, which is also the combo box index. A UTC-like system zone
// is taken to Moscow; other zones are matched by whole standard hours.
int TfrmAUTH::PresetTimeZoneLine(const QByteArray &AZoneId, int AStandardHours)
{
    const QStringList &lines = TimeZoneLines();
    if (AZoneId == "UTC" || AZoneId == "GMT" || AZoneId == "Universal" || AZoneId == "Zulu" || AZoneId.startsWith("Etc/")) {
        for (int i = 0; i < int(lines.size()); ++i)
            if (lines[i].startsWith(QStringLiteral("Москва ")))
                return i;
    }
    // The first line stands when nothing matches. The loop does not stop at a match, so the last
    // one wins: for 3 hours it passes "Джидда" and ends on "Москва". Lines with a fraction cannot
    // match, as AStandardHours is whole.
    int selected = 0;
    for (int i = 0; i < int(lines.size()); ++i) {
        double offset = 0;
        if (Rtl::TryStrToFloat(lines[i].section(u';', 1).trimmed(), offset) && offset == AStandardHours)
            selected = i;
    }
    return selected;
}

void TfrmAUTH::FillTimeZones()
{
    // One item per line, in the same order, so that the index from PresetTimeZoneLine fits the
    // box. The item shows the part before the semicolon and keeps the raw offset as its data.
    for (const QString &line : TimeZoneLines())
        cbbTIME_ZONES->addItem(line.section(u';', 0, 0), line.section(u';', 1).trimmed());
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The offset comes in seconds without daylight saving, and the integer division drops part
    // hours: 10800 gives 3, while 19800 gives 5 and so selects the line with offset 5.
    cbbTIME_ZONES->setCurrentIndex(
        PresetTimeZoneLine(zone.id(), zone.standardTimeOffset(QDateTime::currentDateTime()) / 3600));
}

void TfrmAUTH::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    edtPASS->clear();
    // Queued so that the window is raised after the show event has been handled, not in the middle
    // of it.
    Threading::ForceQueue(this, [this] {
        if (!FDestroying)
            TovrinUtils::ForceForegroundWindow(this);
    });
}

bool TfrmAUTH::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(AEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (AWatched == edtPASS)
                OkButtonClick();
            else if (AWatched == edtAUTH_CODE)
                sbuSAVEClick();
            // Swallowed even when neither field matched: passed on, the key would reach the
            // dialog's own Enter handling.
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

// ---- Account lookup and firm login ----

void TfrmAUTH::GetFirmInfo()
{
    // A scheduled retry is dropped before the new request goes out, so that a click on the save
    // button and the timer do not both ask.
    tmrLOOKUP_RETRY->Stop();
    const QPointer<TfrmAUTH> self(this);
    // After a success the counter is left as it is: a run that stopped at 5 for a bad code goes on
    // from 5. After a failure it returns to 1. In both cases the progress page comes back and the
    // step timer is started again.
    DMA->GetFirmInfoFromDB(gPrimary.ConnAuthCode, [self](bool ASuccess, const QString &AError) {
        if (!self || self->FDestroying)
            return;
        if (ASuccess) {
            self->WaitForServer(QString(), {});
            self->ConnectToFirmDB();
        } else {
            self->fCOUNTER = 1;
            // No answer at all: ask again until one comes, saying why when the server tells it.
            if (!gPrimary.isConnEstablished &&
                !self->WaitForServer(AError, [target = self.data()] { target->GetFirmInfo(); }))
                self->tmrLOOKUP_RETRY->Start(kLookupRetryMs, [target = self.data()] { target->GetFirmInfo(); });
        }
        self->pvAUTH->setCurrentWidget(self->pg1);
        self->tmrPRELOAD->Start(kStepIntervalMs, [target = self.data()] { target->tmrPRELOADTimer(); });
    });
}

void TfrmAUTH::ConnectToFirmDB()
{
    // Polling and the old client are let go before the new client is created, because this routine
    // also runs again for a repeated login and would otherwise meet the leftovers of the last
    // attempt.
    DMA->SetPolling(nullptr);
    DMA->FreeRestClient();
    const QString code = FirmCode();
    DMA->CreateSQLRestClient(gPrimary.ERP_Server, kConnecting, code);
    const TAuthResult login = DMA->LoginToFirmDB(code);
    gPrimary.isDBAccess = login.Success;
    // The server cannot reach the firm's database yet: the login is tried again until it can.
    const QPointer<TfrmAUTH> self(this);
    // Tells step 6 why access is missing: true means a retry is scheduled and the step should
    // wait, false with no access means the blocked page is shown.
    FWaitingForFirm = !login.Success && WaitForServer(login.ErrorMessage, [self] {
        if (self && !self->FDestroying)
            self->ConnectToFirmDB();
    });
    if (!login.Success)
        return;
    WaitForServer(QString(), {});
    // The heartbeat starts only after a successful login. The handbooks requested below are what
    // step 7 waits for.
    DMA->FRestClient()->StartHeartbeat();
    DMA->BeginBusy();
    DMM->LoadBaseHandbooks();
}

// ---- Start-up steps ----

void TfrmAUTH::SetProgress(int AValue, int AAngle, unsigned AColor)
{
    prbPOGR_BAR->setValue(qBound(0, AValue, 100));
    FProgressAngle = AAngle;
    SetWidgetColor(prbPOGR_BAR, AColor);
}

void TfrmAUTH::ResetSteps()
{
    paProgressInfo->SetHtml(kEmptyBody);
}

void TfrmAUTH::AddStep(int ANumber, const QString &AText)
{
    // The number becomes the element id by which MarkStep finds the line again. It is independent
    // of fCOUNTER, and no step uses 3. The text is escaped, as it goes into markup.
    paProgressInfo->Body().AppendHtml(QStringLiteral("<div class=\"notif\" id=\"st_%1\">").arg(ANumber) + Html::Escape(AText)
                                      + QStringLiteral("</div>"));
    paProgressInfo->Refresh();
}

void TfrmAUTH::MarkStep(int ANumber, bool AOk)
{
    Html::THtmlElement line = paProgressInfo->ElementById(QStringLiteral("st_%1").arg(ANumber));
    if (!line)
        return;
    line.AppendHtml(AOk ? QStringLiteral("<span class=\"true\">Ок</span>") : QStringLiteral("<span class=\"false\">*</span>"));
    paProgressInfo->Refresh();
}

// One tick of the start-up sequence: fCOUNTER names the state, and a case either moves it on or
// leaves it to wait for a flag that changes elsewhere. The timer makes the steps visible; the real
// work runs in GetFirmInfo and ConnectToFirmDB.
void TfrmAUTH::tmrPRELOADTimer()
{
    if (fCOUNTER <= 2)
        SetProgress(5, 20, kProgressColor);
    else
        SetProgress((fCOUNTER - 1) * 10 - QRandomGenerator::global()->bounded(10), fCOUNTER * 33, kProgressColor);
    const QString connecting = gPrimary.LastSessionIsLocal ? QStringLiteral("Подключение к localhost...")
                                                           : QStringLiteral("Подключение к серверу...");
    switch (fCOUNTER) {
    case 1:
        ResetSteps();
        AddStep(1, connecting);
        fCOUNTER = 2;
        break;
    case 2:
        MarkStep(1, gPrimary.isConnEstablished);
        // Without a connection the sequence alternates between 1 and 2, and state 1 clears the
        // list, so failed attempts do not pile up.
        fCOUNTER = gPrimary.isConnEstablished ? 3 : 1;
        break;
    case 3:
        AddStep(2, QStringLiteral("Проверка обновлений..."));
        fCOUNTER = 4;
        break;
    case 4:
        MarkStep(2, true);
        fCOUNTER = 5;
        break;
    case 5:
        // FailAuthCode stops this timer with the counter still at 5, so a later successful lookup
        // comes back to this test.
        if (!gPrimary.isValidAuthCode) {
            FailAuthCode();
            return;
        }
        AddStep(4, QStringLiteral("Проверка доступа к БД..."));
        fCOUNTER = 6;
        break;
    case 6:
        if (gPrimary.isDBAccess) {
            fCOUNTER = 7;
        } else if (!FWaitingForFirm) {
            paFileCorrInfo->SetHtml(QStringLiteral("<div class=\"notif\">Доступ к базе данных временно заблокирован! "
                                                   "Обратитесь к администратору или разработчику</div>"));
            paFileCorrInfo->Refresh();
            pvAUTH->setCurrentWidget(pg5);
        }
        break;
    case 7:
        MarkStep(4, true);
        // Once only: a line per tick of the wait would pile up.
        if (!paProgressInfo->ElementById(QStringLiteral("st_5")))
            AddStep(5, QStringLiteral("Подготовка данных..."));
        // Left either through this flag or by SetUsers, which sets the counter to 8 itself.
        if (gPrimary.BaseHandbooksLoaded)
            fCOUNTER = 8;
        break;
    case 8:
        MarkStep(5, true);
        AddStep(6, QStringLiteral("Запуск авторизации..."));
        fCOUNTER = 9;
        break;
    case 9:
        MarkStep(6, true);
        fCOUNTER = 10;
        break;
    case 10:
        CaptionLabel->setText(QStringLiteral("Добро пожаловать в Velmora !"));
        fCOUNTER = 11;
        break;
    case 11:
        pvAUTH->setCurrentWidget(pg2);
        TovrinUtils::SafeSetFocus(edtPASS);
        // The sequence is finished; from here the buttons drive the window.
        tmrPRELOAD->Stop();
        tmrHideIncorrectPassLabel->Stop();
        break;
    default:
        break;
    }
}

void TfrmAUTH::FailAuthCode()
{
    // The steps stop first, or the next tick would recolour the bar and run state 5 again. The
    // error stays visible for kErrorDisplayMs, then the bar and the step list are emptied for the
    // next attempt.
    tmrPRELOAD->Stop();
    ShowAuthError(QStringLiteral("Код авторизации отсутствует или некорректен!\nПопробуйте еще раз..."));
    pvAUTH->setCurrentWidget(pg3);
    tmrCLEAR_STEPS->Start(kErrorDisplayMs, [this] {
        tmrCLEAR_STEPS->Stop();
        SetProgress(0, 0, kProgressColor);
        ResetSteps();
    });
}

// ---- Users and password ----

void TfrmAUTH::SetUsers()
{
    // Refills the list and moves the steps on to 8. The box and FUsers are cleared and filled
    // together, because SelectedUser takes the box index as an index into FUsers; sorting or
    // inserting in just one of them would pick the wrong account.
    cbbLOGIN->clear();
    FUsers.clear();
    for (const TkvtDataRecord *row :
         DMM->kvtHB_USERS->FilterAndSort(QStringLiteral("DELETED = False and USER_BLOCKED = False and ID>=0"), QStringLiteral("NAME"))) {
        FUsers.push_back({row->GetInt(QStringLiteral("ID")), row->GetInt(QStringLiteral("ROLE_ID")),
                          row->GetStr(QStringLiteral("NAME")), row->GetInt(QStringLiteral("SEX"))});
        // Plain item texts: a name is never read as markup.
        cbbLOGIN->addItem(FUsers.back().NAME, int(FUsers.size() - 1));
        cbbLOGIN->setItemData(cbbLOGIN->count() - 1, row->GetStr(QStringLiteral("ROLE_USER")), Qt::ToolTipRole);
    }
    // findText gives -1 for a name that is no longer in the list. The box then has no selection,
    // and OkButtonClick asks for a user.
    cbbLOGIN->setCurrentIndex(cbbLOGIN->findText(gPrimary.LastAuthUser, Qt::MatchExactly));
    edtPASS->clear();
    fCOUNTER = 8;
    tmrPRELOAD->Start(kStepIntervalMs, [this] { tmrPRELOADTimer(); });
}

const TfrmAUTH::TPopupData *TfrmAUTH::SelectedUser() const
{
    // Covers the unselected box, whose index is -1. The pointer leads into FUsers and becomes
    // invalid with the next SetUsers, so it must not be kept.
    const int index = cbbLOGIN->currentIndex();
    return index >= 0 && index < int(FUsers.size()) ? &FUsers[size_t(index)] : nullptr;
}

void TfrmAUTH::sbuSAVEClick()
{
    // The code goes into gPrimary for the lookup; LetIn writes it to the settings file after a
    // completed login.
    gPrimary.ConnAuthCode = edtAUTH_CODE->text();
    GetFirmInfo();
}

void TfrmAUTH::OkButtonClick()
{
    const TPopupData *chosen = SelectedUser();
    if (!chosen) {
        ShowAuthError(QStringLiteral("Выберите пользователя из списка!"));
        return;
    }
    const QString password = edtPASS->text().trimmed();
    if (password.isEmpty()) {
        ShowAuthError(QStringLiteral("Введите пароль!"));
        return;
    }
    // A copy, because the reply comes later and SetUsers may have refilled FUsers by then.
    const TPopupData user = *chosen;
    TSQLRestClient *firm = DMA->FRestClient();
    // The disabled button and the busy state are both undone in PasswordChecked, so every way out
    // below has to go through it, including the one without a client.
    OkButton->setEnabled(false);
    DMA->BeginBusy();
    if (!firm) {
        PasswordChecked(user, QStringLiteral("Ошибка связи с сервером!\nНет подключения к БД фирмы"));
        return;
    }
    const QPointer<TfrmAUTH> self(this);
    CheckUserPassword(firm, user.ID, password, [self, user](const QString &AError) {
        if (self && !self->FDestroying)
            self->PasswordChecked(user, AError);
    });
}

namespace {

// Sends the salted hash with the user id and turns the reply into one message; ADone receives an
// empty text for a correct password. AOnNewSession marks the repeat after a renewed login and
// allows just one, so a server that keeps refusing sessions cannot cause an endless loop.
void CheckPassword(TSQLRestClient *AFirm, int AUserID, const QString &APassword, std::function<void(const QString &AError)> ADone,
                   bool AOnNewSession)
{
    // The check binds the user to this session, whose heartbeat would then count as that user
    // online; it beats again once the outcome is known.
    AFirm->StopHeartbeat();
    AFirm->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)"), {Rtl::TVariant(DMA->SaltedHash(APassword)), Rtl::TVariant(AUserID)},
        [AFirm, AUserID, APassword, ADone, AOnNewSession](const Json::Value *AReply, const QString &ATransportError) {
            // The server forgot the session (it was restarted while the window waited): the check
            // once more on a new one.
            if (!AOnNewSession && TkvtPolling::IsSessionRefusal(AReply, ATransportError) && DMA->LoginToFirmDB(FirmCode()).Success) {
                CheckPassword(AFirm, AUserID, APassword, ADone, true);
                return;
            }
            const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
            const Json::Value *data = AReply ? AReply->Find("data") : nullptr;
            // No row at all counts as a wrong password. A row whose RESULT is missing or null
            // gives an empty text instead, which matches no known answer and ends as a general
            // server error.
            QString result = QStringLiteral("ERR_NO_DATA");
            if (data && data->IsArray() && data->Count() > 0) {
                const Json::Value *value = data->At(0).Find("RESULT");
                result = value && !value->IsNull() ? value->AsString() : QString();
            }
            const Json::Value *reason = AReply ? AReply->Find("error") : nullptr;
            const QString serverError = reason && reason->IsString() ? reason->AsString() : QString();
            QString error;
            // The order matters: without a usable reply the result is still "ERR_NO_DATA", and
            // testing it first would blame the password for a broken connection.
            if (!ATransportError.isEmpty() || !AReply)
                error = QStringLiteral("Ошибка связи с сервером!\n") + ServerErrorText(ATransportError);
            else if ((!success || !success->AsBool()) && ReachOfError(serverError) != TServerReach::srReachable)
                error = ServerErrorText(serverError);
            else if (!success || !success->AsBool())
                error = TfrmAUTH::kServerErrorText;
            else if (result == u"ERR_USER_BLOCKED")
                error = QStringLiteral("Аккаунт пользователя заблокирован!\nОбратитесь к администратору или разработчику");
            else if (result == u"ERR_NO_DATA")
                error = QStringLiteral("Введенный пароль некорректен!\nПопробуйте еще раз...");
            // Only the server's own yes lets a user in.
            else if (result != u"OK")
                error = TfrmAUTH::kServerErrorText;
            ADone(error);
        });
}

} // namespace

void CheckUserPassword(TSQLRestClient *AFirm, int AUserID, const QString &APassword, std::function<void(const QString &AError)> ADone)
{
    CheckPassword(AFirm, AUserID, APassword, std::move(ADone), false);
}

// Common end of a login attempt, with or without a request sent. It releases the button and the
// busy state, adds the check for a user already online, and then either lets the user in or shows
// the error.
void TfrmAUTH::PasswordChecked(const TPopupData &AUser, const QString &ACheckError)
{
    OkButton->setEnabled(true);
    DMA->EndBusy();
    QString error = ACheckError;
    // Role ids 2 to 5 skip the online check, so these accounts may be logged in several times; ids
    // below 2 or above 5 may not.
    if (error.isEmpty() && (AUser.FUNC_ID < 2 || AUser.FUNC_ID > 5) && isUserAlreadyConnected())
        error = QStringLiteral("Этот пользователь уже авторизован в системе!\nВыберите другой аккаунт");
    if (error.isEmpty()) {
        LetIn(AUser);
        return;
    }
    // CheckPassword stopped the heartbeat, and the session must stay alive for another try. LetIn
    // starts it itself after a success.
    if (TSQLRestClient *firm = DMA->FRestClient())
        firm->StartHeartbeat();
    ShowAuthError(error);
}

// Asks the server for the firm's online users and compares names without role and case. A missing
// client, an unsuccessful answer or an exception all count as not online, so a failed query does
// not block the login.
bool TfrmAUTH::isUserAlreadyConnected()
{
    TSQLRestClient *firm = DMA->FRestClient();
    const TPopupData *user = SelectedUser();
    if (!firm || !user)
        return false;
    try {
        THeartbeatResult online;
        // The result is filled by reference from inside the call and read right after it, so this
        // relies on RunBlocking returning after the work is done.
        RunBlocking([&] { online = firm->FetchOnlineUsers(FirmCode()); });
        if (!online.Success)
            return false;
        const QString name = StripRoleSuffix(user->NAME);
        for (const TOnlineUserInfo &entry : online.OnlineUsers)
            if (StripRoleSuffix(entry.UserName).compare(name, Qt::CaseInsensitive) == 0)
                return true;
    } catch (const std::exception &) {
    }
    return false;
}

void TfrmAUTH::LetIn(const TPopupData &AUser)
{
    // Completes the login. Polling is set up first, so that the session user can be handed to it
    // once the DMM fields are filled.
    DMA->InitPolling();
    DMA->ReadDBVersion();
    DMM->USER_ID = AUser.ID;
    DMM->USER_NAME = AUser.NAME;
    DMM->USER_ROLE_ID = AUser.FUNC_ID;
    DMM->USER_SEX = AUser.SEX;
    if (TkvtPolling *polling = DMA->FPolling())
        polling->SetSessionUser(DMM->USER_ID, DMM->USER_NAME);

    TSQLRestClient *firm = DMA->FRestClient();
    // The heartbeat pauses while name and id change, so that no beat goes out with half of the new
    // identity. The name carries the role as "NAME (ROLE)", the form StripRoleSuffix takes apart.
    firm->StopHeartbeat();
    firm->SetUserName(DMM->USER_NAME + QStringLiteral(" (") + DMM->GetCurrentUserRoleName() + QStringLiteral(")"));
    firm->SetUserID(DMM->USER_ID);
    firm->StartHeartbeat();
    DMA->LogUserLogin(FirmCode(), DMM->USER_ID, DMM->USER_NAME, DMM->USER_ROLE_ID);

    try {
        Ini::TIniFile ini = SettingsFile::Open();
        SettingsFile::ReadUserSettings(ini, DMM->USER_ID, gPrimary);
        SettingsFile::WriteLoginKeys(ini, DMM->USER_NAME, gPrimary.ConnAuthCode);
        SettingsFile::Save(ini);
    } catch (const std::exception &E) {
        // The login stands; only the remembered choice is lost.
        ShowToast(QStringLiteral("Не удалось сохранить настройки: ") + QString::fromUtf8(E.what()), TkvtToastType::ttWarning);
    }
    accept();
}

void TfrmAUTH::ShowAuthError(const QString &AText)
{
    QApplication::beep();
    // Both secret fields are emptied whichever page is showing, so the user types the value anew
    // after an error.
    edtPASS->clear();
    edtAUTH_CODE->clear();
    SetWidgetColor(MessageImage, kErrorColor);
    SetWidgetColor(prbPOGR_BAR, kErrorColor);
    scGPLabel1->setText(AText);
    scGPLabel1->setStyleSheet(QStringLiteral("color: red"));
    // The timer puts the normal colours and the support line back after kErrorDisplayMs.
    tmrHideIncorrectPassLabel->Start(kErrorDisplayMs, [this] { tmrHideIncorrectPassLabelTimer(); });
}

void TfrmAUTH::tmrHideIncorrectPassLabelTimer()
{
    tmrHideIncorrectPassLabel->Stop();
    SetWidgetColor(prbPOGR_BAR, kProgressColor);
    SetWidgetColor(MessageImage, kProgressColor);
    scGPLabel1->setText(SupportText());
    scGPLabel1->setStyleSheet(QStringLiteral("color: gray"));
}

// ---- Leaving ----

void TfrmAUTH::CloseButtonClick()
{
    // Ends exec with a rejected result, which ExecuteLogin returns as false.
    reject();
}

void TfrmAUTH::sbuHALTClick()
{
    reject();
    close();
}

// ---- Logging in again ----

bool ExecuteRelogin()
{
    // Over the main window, never owned by the window active now: a toast or a popup closes by
    // itself and would take the dialog with it while it waits for the password.
    QWidget *main = Widgets::MainForm();
    TfrmRELOGIN form(main && main->isVisible() ? main : nullptr);
    return form.exec() == QDialog::Accepted;
}

TfrmRELOGIN::TfrmRELOGIN(QWidget *AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("frmRELOGIN"));
    setWindowTitle(QStringLiteral("Velmora. Связь с сервером потеряна"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    lblRELOGIN_INFO = new QLabel(this);
    lblRELOGIN_INFO->setObjectName(QStringLiteral("lblRELOGIN_INFO"));
    lblRELOGIN_INFO->setTextFormat(Qt::PlainText);
    lblRELOGIN_INFO->setWordWrap(true);
    // The dialog offers no choice of user: the unsaved work belongs to the one in DMM, and
    // LoginClick checks the password for that id. Without DMM the name stays empty, and LoginClick
    // refuses to go on.
    lblRELOGIN_INFO->setText(
        QStringLiteral("Связь с сервером потеряна: сервер был перезапущен или сеанс работы завершён.\n\n"
                       "Ваши несохранённые изменения остаются в программе и будут сохранены после входа. "
                       "Сохранение, ответ на которое не пришёл, будет завершено без повторной записи.\n\n"
                       "Чтобы продолжить работу, войдите снова как «%1».")
            .arg(DMM ? DMM->USER_NAME : QString()));
    layout->addWidget(lblRELOGIN_INFO);
    edtRELOGIN_PASS = new QLineEdit(this);
    edtRELOGIN_PASS->setObjectName(QStringLiteral("edtRELOGIN_PASS"));
    edtRELOGIN_PASS->setEchoMode(QLineEdit::Password);
    edtRELOGIN_PASS->setPlaceholderText(QStringLiteral("Пароль"));
    layout->addWidget(edtRELOGIN_PASS);
    lblRELOGIN_ERROR = new QLabel(this);
    lblRELOGIN_ERROR->setObjectName(QStringLiteral("lblRELOGIN_ERROR"));
    lblRELOGIN_ERROR->setTextFormat(Qt::PlainText);
    lblRELOGIN_ERROR->setWordWrap(true);
    lblRELOGIN_ERROR->setStyleSheet(QStringLiteral("color: red"));
    layout->addWidget(lblRELOGIN_ERROR);
    auto *buttons = new QHBoxLayout;
    btnRELOGIN_LATER = new QPushButton(QStringLiteral("Позже"), this);
    btnRELOGIN_LATER->setObjectName(QStringLiteral("btnRELOGIN_LATER"));
    btnRELOGIN_LATER->setAutoDefault(false);
    btnRELOGIN = new QPushButton(QStringLiteral("Войти"), this);
    btnRELOGIN->setObjectName(QStringLiteral("btnRELOGIN"));
    // Enter in the password field presses this button through the dialog; unlike the login window,
    // this one needs no event filter.
    btnRELOGIN->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btnRELOGIN_LATER);
    buttons->addWidget(btnRELOGIN);
    layout->addLayout(buttons);
    connect(btnRELOGIN, &QPushButton::clicked, this, [this] { LoginClick(); });
    connect(btnRELOGIN_LATER, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(460);
    edtRELOGIN_PASS->setFocus();
}

TfrmRELOGIN::~TfrmRELOGIN()
{
    // The flag turns away a password reply that arrives during the teardown; the QPointer covers
    // one that arrives later.
    FDestroying = true;
    Threading::RemoveQueuedCalls(this);
}

void TfrmRELOGIN::ShowError(const QString &AText)
{
    QApplication::beep();
    edtRELOGIN_PASS->clear();
    lblRELOGIN_ERROR->setText(AText);
    // LoginClick disables the button while it works, and this routine is its way out for every
    // failure, so the button is enabled again here.
    btnRELOGIN->setEnabled(true);
    edtRELOGIN_PASS->setFocus();
}

// Opens a new session first and checks the password on it second. The button stays disabled from
// the firm login until ShowError or the end of the dialog, so a second click cannot start a
// parallel attempt.
void TfrmRELOGIN::LoginClick()
{
    const QString password = edtRELOGIN_PASS->text().trimmed();
    if (password.isEmpty()) {
        ShowError(QStringLiteral("Введите пароль!"));
        return;
    }
    TSQLRestClient *firm = DMA->FRestClient();
    if (!firm || !DMM) {
        ShowError(QStringLiteral("Нет подключения к БД фирмы"));
        return;
    }
    btnRELOGIN->setEnabled(false);
    lblRELOGIN_ERROR->clear();
    // A new session of the firm's database, then the user's own password on it.
    const TAuthResult login = DMA->LoginToFirmDB(FirmCode());
    if (!login.Success) {
        // The technical reason goes to the log, while the user reads a plain request to try again
        // in a few seconds.
        qWarning().noquote() << "the firm login after a lost session failed:" << login.ErrorMessage;
        ShowError(QStringLiteral("Сервер пока недоступен. Попробуйте войти ещё раз через несколько секунд."));
        return;
    }
    const QPointer<TfrmRELOGIN> self(this);
    CheckUserPassword(firm, DMM->USER_ID, password, [self](const QString &AError) {
        if (!self || self->FDestroying)
            return;
        // Started for a wrong password as well as for a correct one, as the check stopped it in
        // both cases. The client is asked for again instead of captured, since it may have been
        // replaced while the reply was under way.
        if (TSQLRestClient *connection = DMA->FRestClient())
            connection->StartHeartbeat();
        if (!AError.isEmpty()) {
            self->ShowError(AError);
            return;
        }
        self->accept();
    });
}
