/*
 * Builds the main window, fills it with section frames and runs it until the program closes.
 * Factories registered per section beforehand decide which left bar items work and which frames
 * CreateFrames makes for the user's role. A click in the bar goes through paLEFTBARElementClickEx
 * to NavigateToSection and ShowSection, which share the current section and pages in gPrimary and
 * the remembered pages in gSectionPages. Closing and updating both pass through RunFullSave,
 * CloseConfirmed and closeEvent, and EndSession writes the logout record once. Currency rates are
 * fetched in a thread that reports back through the main queue and is joined before the form goes.
 */
#include "Velmora_2/Shell/uMAIN_FORM.h"

#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umServerErrors.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/uSplash.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.HttpExchange.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Sanitize.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <cmath>

namespace {

// The left bar: id, caption, picture of vilMAIN_MENU; 0 ids after a divider are dividers.
struct TLeftBarItem {
    // Written as the element id in the bar's HTML and read back on a click as the section number,
    // so it must match the number the section's factory is registered under.
    int Id;
    // Null makes the entry a divider; BuildLeftBar tests this field and not the id, which is why
    // the last entry can have id 0 and still be a normal item.
    const char *Caption;
    int Picture;
    bool Section; // a section that a frame may fill; the others stay disabled
};
// Table order is screen order, whatever the ids say: 5 stands before 4. An entry with Section set
// is still drawn disabled until a factory exists for its id.
constexpr TLeftBarItem kLeftBar[] = {
    {1, "ГЛАВНАЯ", 0, false},      {2, "СДЕЛКИ", 1, true},       {3, "ЗАДАЧИ", 5, true},
    {5, "ДОКУМЕНТЫ", 3, true},     {4, "КОНТРАГЕНТЫ", 2, true},  {6, "СКЛАД", 9, true},
    {-1, nullptr, 0, false},       {7, "ПОЧТА", 6, false},       {8, "ТЕЛЕФОНИЯ", 4, false},
    {9, "МЕССЕНДЖЕРЫ", 7, false},  {-1, nullptr, 0, false},      {10, "АУДИТ", 8, true},
    {11, "СЕРВИС", 10, true},      {-1, nullptr, 0, false},      {0, "ПОМОЩЬ", 11, false},
};

// The class names are shared with code: BuildLeftBar writes "disabled", paLEFTBARElementClickEx
// refuses a click on it, and ApplyRole sets "checked". Renaming one here means renaming it there.
const char kLeftBarCss[] = "body{margin:0;background:#263042;font-family:'Fira Sans';}"
                           "a.item{display:block;width:94px;height:57px;color:white;font-size:12px;"
                           "text-align:center;opacity:0.6;padding-top:6px;box-sizing:border-box;}"
                           "a.item img{width:24px;height:24px;}"
                           "a.item:hover{opacity:1;color:#8EC7FF;}"
                           "a.item.checked{background:#6495ed;opacity:1;}"
                           "a.item.disabled{opacity:0.2;}"
                           "div.divider{height:1px;margin:6px 10px;background:#3c4a63;}";

const char kCaptionCss[] = "body{margin:0;background:#464e68;color:white;font-family:'Fira Sans';}"
                           "h1{margin:0;padding:6px 10px;font-size:22px;font-weight:normal;white-space:nowrap;}";

const char kStatusCss[] = "body{margin:0;font-family:'Fira Sans';font-size:15px;background:#f0f0f0;}"
                          "table{border-collapse:collapse;}td{padding:2px 6px;white-space:nowrap;}";

const QColor kCaptionColor(70, 78, 104);

// A static inside the function is built on first use, so a section may register from a static
// initialiser of another unit whatever the initialisation order.
std::map<int, TSectionFrameFactory> &SectionFactories()
{
    static std::map<int, TSectionFrameFactory> factories;
    return factories;
}

TScreenshotProc &ScreenshotProc()
{
    static TScreenshotProc proc;
    return proc;
}

// One step of frame creation: which section to make, and what the splash shows once its frame
// exists.
struct TFrameStep {
    int Section;
    int Percent;
    const char *Text;
};
// Frames are created in table order. A section without a factory is skipped with its step, so
// without the storage module the splash goes from 10 straight to 60.
constexpr TFrameStep kOfficeFrames[] = {
    {kSectionService, 10, "Загрузка модуля Сервис ..."},
    {kSectionStorage, 50, "Загрузка модуля Склад ..."},
    {kSectionDocs, 60, "Загрузка модуля Документы ..."},
    {kSectionAudit, 70, "Загрузка модуля Аудит ..."},
    {kSectionCustomers, 80, "Загрузка модуля Контрагенты ..."},
    {kSectionOrders, 90, "Загрузка модуля Сделки ..."},
};
constexpr TFrameStep kProductionFrames[] = {
    {kSectionService, 10, "Загрузка модуля Сервис ..."},
    {kSectionTasks, 90, "Загрузка модуля Задачи ..."},
};

// Makes a flat button in the caption bar's colours, owned by AParent. Width is the caller's
// choice; the height of 40 equals the fixed height of pnlCaption.
TkvtSpeedButton *CaptionButton(QWidget *AParent, const QString &AName, const QString &ACaption, int AWidth)
{
    auto *button = new TkvtSpeedButton(AParent);
    button->setObjectName(AName);
    button->SetCaption(ACaption);
    button->SetFlat(true);
    button->Font().SetName(QStringLiteral("Fira Sans"));
    button->Font().SetSize(10);
    // Text and icon are white in all four states, so only the background tells the states apart.
    for (TButtonStateColors *colors : {&button->NormalColors(), &button->HoverColors(), &button->PressedColors(),
                                       &button->CheckedColors()}) {
        colors->SetTextColor(Widgets::RGBColor(0xFFFFFF));
        colors->SetIconColor(Widgets::RGBColor(0xFFFFFF));
    }
    const Widgets::TColor back = Widgets::RGBColor(0x464E68);
    button->NormalColors().SetStartColor(back);
    button->NormalColors().SetEndColor(back);
    button->NormalColors().SetBorderColor(back);
    const Widgets::TColor hover = Widgets::RGBColor(0x5A6484);
    // Pressed looks the same as hovered; only the checked state, which matters for a toggle
    // button, has a colour of its own.
    for (TButtonStateColors *colors : {&button->HoverColors(), &button->PressedColors()}) {
        colors->SetStartColor(hover);
        colors->SetEndColor(hover);
        colors->SetBorderColor(hover);
    }
    const Widgets::TColor checked = Widgets::RGBColor(0x6495ED);
    button->CheckedColors().SetStartColor(checked);
    button->CheckedColors().SetEndColor(checked);
    button->CheckedColors().SetBorderColor(checked);
    button->setFixedSize(AWidth, 40);
    return button;
}

// Every frame of the role that waits for a value set here.
QList<TkvtVTAdapter *> DeletedFilterGrids()
{
    QList<TkvtVTAdapter *> grids;
    // The frame pointers are tested one by one because a role gets only some of the frames, and a
    // section without a factory gets none.
    if (gOrders.FrORDERS)
        for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS())
            if (tab && tab->vtaWO_ORDERS())
                grids << tab->vtaWO_ORDERS();
    if (gSections.FrSTORAGE)
        grids << gSections.FrSTORAGE->vtaHB_STORAGE_FO() << gSections.FrSTORAGE->vtaHB_STORAGE();
    if (gSections.FrCUSTOMERS)
        grids << gSections.FrCUSTOMERS->vtaContragents() << gSections.FrCUSTOMERS->vtaContacts();
    // A frame may answer null for a grid. Nulls are dropped here, so the caller can use each entry
    // without a test.
    grids.removeAll(nullptr);
    return grids;
}

} // namespace

// Must run before the form is constructed: the constructor reads the table once for the left bar
// and once for the frames, so a later registration neither enables an item nor creates a frame.
// Registering a section again replaces its factory, and an empty factory removes it.
void TfrmMAIN_FORM::RegisterSectionFrame(int ASection, TSectionFrameFactory AFactory)
{
    if (AFactory)
        SectionFactories()[ASection] = std::move(AFactory);
    else
        SectionFactories().erase(ASection);
}

// Unlike the section factories this is looked up at each click, so it may be set or replaced while
// the form is open. An empty procedure makes the button answer with a warning toast.
void TfrmMAIN_FORM::SetScreenshotProc(TScreenshotProc AProc) { ScreenshotProc() = std::move(AProc); }

// The order of the steps matters: the caption and left bar must exist before CreateFrames and
// ApplyRole, which change their items, and the frames must exist before the first section is
// opened.
TfrmMAIN_FORM::TfrmMAIN_FORM(IMainFormModel &AModel)
    : FModel(AModel), FSaveTimer(Widgets::CreateTimer()), FIndicatorTimer(Widgets::CreateTimer()),
      FScreenshotTimer(Widgets::CreateTimer())
{
    setObjectName(QStringLiteral("frmMAIN_FORM"));
    setFont(Widgets::MakeFont(QStringLiteral("Fira Sans"), Widgets::PointsToPixels(10)));
    // The design size, within a smaller screen's work area and centred there: a window larger
    // than the screen leaves the item card and the popups anchored to it beyond the edge.
    QSize size(1902, 1033);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Width and height are limited separately. A work area 1366 by 728 gives exactly that
        // size; one 2560 wide and starting at 0 keeps 1902 and puts the left edge at 329.
        size = size.boundedTo(area.size());
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
    } else {
        resize(size);
    }
    if (FModel.AppOnFullScreen())
        setWindowState(Qt::WindowMaximized);

    // Set before any frame is created, so code run by a factory already finds the main form
    // through these globals. The destructor takes them back.
    frmMAIN_FORM = this;
    Widgets::SetMainForm(this);
    gShell.MainForm = this;

    BuildCaption();
    BuildStatusBar();
    BuildLeftBar();
    paFR_PLACEHOLDER = new QWidget(this);
    paFR_PLACEHOLDER->setObjectName(QStringLiteral("paFR_PLACEHOLDER"));
    Widgets::SetAlign(paFR_PLACEHOLDER, Widgets::TAlign::alClient);
    Widgets::DockLayoutOf(paFR_PLACEHOLDER);

    CreateFrames();
    FModel.OnFramesCreated();
    SplashStep(nullptr, 100, QStringLiteral("Подготовка к запуску ... "));
    // The splash is optional; the form can be built without one.
    if (frmSPLASH) {
        frmSPLASH->lblLoading->hide();
        frmSPLASH->prbPROGRESS->hide();
        frmSPLASH->close();
    }
    ApplyRole();
    // The first section opens by the same handler as a click, so the blocked-user check holds for
    // it too. ApplyRole has just put the role's start section into gPrimary.P; if that item is
    // disabled, nothing opens.
    if (const Html::THtmlElement start = paLEFTBAR->ElementById(QString::number(gPrimary.P)))
        paLEFTBARElementClickEx(start, Qt::LeftButton, Qt::NoModifier);
    FetchRatesAsync();
}

// The closing flag comes first so that calls already queued do nothing, then the rates thread is
// joined, because it works on this object's members.
TfrmMAIN_FORM::~TfrmMAIN_FORM()
{
    FClosing = true;
    StopRatesThread();
    if (FKeyWindow)
        FKeyWindow->removeEventFilter(this);
    // The frames go while the placeholder and the global form pointers are still there, so their
    // destructors can still reach the main form.
    FFrames.clear();
    // Each global is cleared only if it still points here; a form created later keeps its own
    // entry.
    if (gShell.MainForm == this)
        gShell.MainForm = nullptr;
    if (frmMAIN_FORM == this)
        frmMAIN_FORM = nullptr;
    if (Widgets::MainForm() == this)
        Widgets::SetMainForm(nullptr);
}

void TfrmMAIN_FORM::BuildCaption()
{
    pnlCaption = new Html::THtmlPanel(this);
    pnlCaption->setObjectName(QStringLiteral("pnlCaption"));
    pnlCaption->setFixedHeight(40);
    pnlCaption->setFrameShape(QFrame::NoFrame);
    pnlCaption->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pnlCaption->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Widgets::SetAlign(pnlCaption, Widgets::TAlign::alTop);
    pnlCaption->SetStyleSheet(QString::fromUtf8(kCaptionCss));
    // The bar's colour also behind the buttons, past the end of the caption's text.
    QPalette captionPalette = pnlCaption->palette();
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window})
        captionPalette.setColor(role, QColor(0x46, 0x4E, 0x68));
    pnlCaption->setPalette(captionPalette);
    pnlCaption->viewport()->setPalette(captionPalette);
    // The version text and the user name are escaped because they land in HTML: a user called A<B
    // would otherwise open a tag. The window title is plain text and takes the name as it is.
    pnlCaption->SetHtml(Rtl::Format(QStringLiteral("<h1 >☰ Velmora %s %s <c:white>%s [%s]</h1>"),
                                    {gPrimary.LastSessionIsLocal ? QStringLiteral("<c:yellow>[Localhost]") : QString(),
                                     QString(),
                                     HtEscape(QStringLiteral("Версия: ") + gPrimary.AppVersion + QStringLiteral(" Сборка: ") +
                                              QString::number(gPrimary.AppBuild)),
                                     HtEscape(FModel.UserName())}));
    // The window manager names the window after the one who logged in, as the caption bar does.
    setWindowTitle(QStringLiteral("Velmora: ") + FModel.UserName());

    // Hidden until SetUpdateState reports an update that is ready to install.
    btnUPDATE = CaptionButton(pnlCaption, QStringLiteral("btnUPDATE"), QStringLiteral("Доступно обновление"), 190);
    btnUPDATE->hide();
    btnMAKE_SCREENSHOT = CaptionButton(pnlCaption, QStringLiteral("btnMAKE_SCREENSHOT"), QStringLiteral("⛶ Скриншот"), 110);
    btnSHOW_DELETED = CaptionButton(pnlCaption, QStringLiteral("btnSHOW_DELETED"), QStringLiteral("Удаленные"), 100);
    // As a toggle the button keeps the state itself; btnSHOW_DELETEDClick reads it from Checked.
    btnSHOW_DELETED->SetButtonMode(TButtonMode::bmToggle);
    // The dots stay until ShowRates has a value, and remain for good if the feed is switched off
    // or fails.
    btnUSD = CaptionButton(pnlCaption, QStringLiteral("btnUSD"), QStringLiteral("$ ...."), 90);
    btnEUR = CaptionButton(pnlCaption, QStringLiteral("btnEUR"), QStringLiteral("€ ...."), 90);
    btnMinimize = CaptionButton(pnlCaption, QStringLiteral("btnMinimize"), QStringLiteral("—"), 46);
    btnMaximize = CaptionButton(pnlCaption, QStringLiteral("btnMaximize"), QStringLiteral("☐"), 46);
    btnClose = CaptionButton(pnlCaption, QStringLiteral("btnClose"), QStringLiteral("✕"), 46);
    auto *row = new QHBoxLayout(pnlCaption);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The stretch takes the free width, which pushes the buttons to the right edge and leaves the
    // caption text visible on the left.
    row->addStretch(1);
    for (TkvtSpeedButton *button :
         {btnUPDATE, btnMAKE_SCREENSHOT, btnSHOW_DELETED, btnUSD, btnEUR, btnMinimize, btnMaximize, btnClose})
        row->addWidget(button);

    btnUPDATE->OnClick = [this](QObject *) { btnUPDATEClick(); };
    btnSHOW_DELETED->OnClick = [this](QObject *) { btnSHOW_DELETEDClick(); };
    // OnClick carries no modifiers, so the keyboard is asked at the moment of the click; Ctrl
    // selects the capture without this window.
    btnMAKE_SCREENSHOT->OnClick = [this](QObject *) { btnMAKE_SCREENSHOTClick(QGuiApplication::queryKeyboardModifiers()); };
    // Minimise, maximise and close get no OnClick here: their handling is left to the form helper.
    TFormHelper::Instance().BindCaptionControls(pnlCaption, btnClose, btnMaximize, btnMinimize);
}

// Turns kLeftBar into HTML links, one per item. СДЕЛКИ, for example, becomes id "2" with the image
// path ending in vilMAIN_MENU/1, and that path reaches FModel.FormsImage through the resolver.
void TfrmMAIN_FORM::BuildLeftBar()
{
    paLEFTBAR = new Html::THtmlPanel(this);
    paLEFTBAR->setObjectName(QStringLiteral("paLEFTBAR"));
    paLEFTBAR->setFixedWidth(92);
    paLEFTBAR->setFrameShape(QFrame::NoFrame);
    paLEFTBAR->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Widgets::SetAlign(paLEFTBAR, Widgets::TAlign::alLeft);
    paLEFTBAR->SetImageResolver([this](const QString &ASource) { return FModel.FormsImage(ASource); });
    paLEFTBAR->SetStyleSheet(QString::fromUtf8(kLeftBarCss));
    QString html;
    for (const TLeftBarItem &item : kLeftBar) {
        if (!item.Caption) {
            html += QStringLiteral("<div class=\"divider\"></div>");
            continue;
        }
        // Two conditions must hold: the table allows a frame for the item, and some module has
        // registered one. The answer is fixed when the bar is built.
        const bool enabled = item.Section && SectionFactories().count(item.Id) > 0;
        html += QStringLiteral("<a class=\"item%1\" id=\"%2\"><img src=\"_forms/DMM/vilMAIN_MENU/%3\"><br>%4</a>")
                    .arg(enabled ? QString() : QStringLiteral(" disabled"))
                    .arg(item.Id)
                    .arg(item.Picture)
                    .arg(QString::fromUtf8(item.Caption));
    }
    paLEFTBAR->SetHtml(html);
    HtRegisterSelectionScripts(paLEFTBAR, QStringLiteral("a.item"));
    paLEFTBAR->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        // A double click must not load the section a second time.
        if (AEvent.DoubleClick)
            return;
        if (AEvent.Element.Matches(QStringLiteral("a.item")))
            paLEFTBAR->RunFunction(QStringLiteral("setselected"), {}, AEvent.Element);
        paLEFTBARElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
}

// Lays out the indicator, the message panel and the server notice. The cells p0 and p1 are the
// ones UpdateMainStatusBar writes the time and the message into, so their ids must stay the same
// in both places.
void TfrmMAIN_FORM::BuildStatusBar()
{
    paSTATUS = new QWidget(this);
    paSTATUS->setObjectName(QStringLiteral("paSTATUS"));
    paSTATUS->setFixedHeight(26);
    Widgets::SetAlign(paSTATUS, Widgets::TAlign::alBottom);
    stbiINDICATOR = new QLabel(paSTATUS);
    stbiINDICATOR->setObjectName(QStringLiteral("stbiINDICATOR"));
    stbiINDICATOR->setFixedSize(26, 26);
    stbMAIN_STBAR = new Html::THtmlPanel(paSTATUS);
    stbMAIN_STBAR->setObjectName(QStringLiteral("stbMAIN_STBAR"));
    stbMAIN_STBAR->setFrameShape(QFrame::NoFrame);
    stbMAIN_STBAR->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stbMAIN_STBAR->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stbMAIN_STBAR->SetStyleSheet(QString::fromUtf8(kStatusCss));
    stbMAIN_STBAR->SetHtml(QStringLiteral("<table><tr><td id=\"p0\" style=\"width:130px\"></td>"
                                          "<td id=\"p1\" style=\"width:500px\"></td></tr></table>"));
    auto *row = new QHBoxLayout(paSTATUS);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(stbiINDICATOR);
    // The panel takes all spare width; the server notice added after it therefore sits at the
    // right end.
    row->addWidget(stbMAIN_STBAR, 1);
    // In the status bar, over nothing of the work and below the toasts.
    lblSERVER_STATE = new QLabel(kNoServerNotice, paSTATUS);
    lblSERVER_STATE->setObjectName(QStringLiteral("lblSERVER_STATE"));
    lblSERVER_STATE->setStyleSheet(QStringLiteral("QLabel{color:white;background:#b03a2e;border-radius:4px;padding:1px 10px;"
                                                  "font-family:'Fira Sans';font-size:14px;font-weight:bold;}"));
    // Starts hidden with a default text; SetServerNotice decides when it is seen.
    lblSERVER_STATE->hide();
    row->addWidget(lblSERVER_STATE);
    row->addSpacing(6);
    FIndicatorTimer->Stop();
}

// Creates the frames the role may use. All of them are made at start, so switching sections later
// only hides and shows widgets.
void TfrmMAIN_FORM::CreateFrames()
{
    const bool office = IsOfficeRole(FModel.UserRoleID());
    const auto steps = office ? std::span<const TFrameStep>(kOfficeFrames) : std::span<const TFrameStep>(kProductionFrames);
    for (const TFrameStep &step : steps) {
        // A section with no factory, or whose factory returns null, gets no entry in FFrames.
        // SectionFrame then answers null and ShowSection leaves the placeholder empty.
        const auto factory = SectionFactories().find(step.Section);
        if (factory == SectionFactories().end())
            continue;
        std::unique_ptr<ISectionFrame> frame = factory->second(paFR_PLACEHOLDER);
        if (!frame)
            continue;
        // Hidden until ShowSection picks it; otherwise the frames would lie over each other in the
        // placeholder.
        frame->Widget()->hide();
        SplashStep(frame->Widget(), step.Percent, QString::fromUtf8(step.Text));
        // The map owns the frame from here on, until the destructor clears it.
        FFrames[step.Section] = std::move(frame);
    }
    // Only office roles can switch deleted rows on.
    btnSHOW_DELETED->setVisible(office);
}

// Sets the start section and hides the items the role has no use for. Must follow BuildLeftBar,
// whose elements it changes, and precede the constructor's first click, which reads gPrimary.P.
void TfrmMAIN_FORM::ApplyRole()
{
    const int role = FModel.UserRoleID();
    // Hiding is done by style only: the element stays in the document and can still be found by
    // its id.
    const auto hide = [this](int AId) { HtSetCSS(paLEFTBAR, QString::number(AId), QStringLiteral("display:none")); };
    if (IsOfficeRole(role)) {
        gPrimary.P = kSectionOrders;
        gPrimary.Ch = 1;
        HtAddClass(paLEFTBAR, QString::number(kSectionOrders), QStringLiteral("checked"), true);
        hide(kSectionTasks);
        // Role 1 is an office role as well, but works without the storage section.
        if (role == 1)
            hide(kSectionStorage);
    } else {
        gPrimary.P = kSectionTasks;
        HtAddClass(paLEFTBAR, QString::number(kSectionTasks), QStringLiteral("checked"), true);
        for (const int id : {1, kSectionOrders, kSectionCustomers, kSectionDocs, kSectionStorage, kSectionAudit})
            hide(id);
    }
    paLEFTBAR->Refresh();
}

// The frame stays owned by FFrames, so callers must not delete it. Null means the section was not
// created for this role.
ISectionFrame *TfrmMAIN_FORM::SectionFrame(int ASection) const
{
    const auto found = FFrames.find(ASection);
    return found == FFrames.end() ? nullptr : found->second.get();
}

void TfrmMAIN_FORM::paLEFTBARElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    // Lets through only enabled elements whose id is a number; clicks beside the items, on
    // dividers or on disabled items end here.
    if (!AElement || !TovrinUtils::IsIntegerText(AElement.Id()) || AElement.HasClass(QStringLiteral("disabled")))
        return;
    if (FModel.UserBlocked()) {
        // The blocked user's session ends here, with its logout record.
        FClosing = true;
        EndSession(QStringLiteral("user_blocked"));
        QCoreApplication::quit();
        return;
    }
    const int section = AElement.Id().toInt();
    // The focused customer is kept only on the way to the customers section; going anywhere else
    // drops it, so a later visit does not find a stale one.
    if (section != kSectionCustomers)
        gFocusedOrderCustomerID = -1;
    NavigateToSection(section);
}

// Opens a section from a click or from code, on the pages it was left on.
void TfrmMAIN_FORM::NavigateToSection(int ASection)
{
    FModel.BeginBusy();
    gPrimary.P = ASection;
    // A section opened from code is marked in the left bar as a click there marks it.
    QVariant ignored;
    HtRunFunction(paLEFTBAR, QStringLiteral("setselected_elem"), {QString::number(ASection)}, ignored);
    // The bounds test guards the table of remembered pages. If a section was left on sub-page 3
    // and files tab 2, those numbers come back from its row here, before the frame's show hook
    // runs.
    if (ASection >= 0 && ASection < kSectionSlots) {
        gPrimary.Ch = gSectionPages[ASection][0];
        gPrimary.SCh = gSectionPages[ASection][1];
        gPrimary.SChTab = gSectionPages[ASection][2];
    }
    // A null element with mode 1 passes both early returns of ShowSection, so the section is
    // always drawn.
    ShowSection(nullptr, 1);
}

// Records page numbers for the current section, both in gPrimary and in the row NavigateToSection
// restores from. Zero or a negative number means leave as it is: with 0, 2, 0 only the second page
// changes.
void TfrmMAIN_FORM::SetSectionState(const Html::THtmlElement *AElement, int AShowMode, int ASubPage, int ASecondPage,
                                    int AFilesTab)
{
    // For a section number outside the table the pages still go into gPrimary, but they are not
    // remembered.
    const bool slot = gPrimary.P >= 0 && gPrimary.P < kSectionSlots;
    if (ASubPage > 0) {
        gPrimary.Ch = ASubPage;
        if (slot)
            gSectionPages[gPrimary.P][0] = quint16(ASubPage);
    }
    if (ASecondPage > 0) {
        gPrimary.SCh = ASecondPage;
        if (slot)
            gSectionPages[gPrimary.P][1] = quint16(ASecondPage);
    }
    if (AFilesTab > 0) {
        gPrimary.SChTab = AFilesTab;
        if (slot)
            gSectionPages[gPrimary.P][2] = quint16(AFilesTab);
    }
    // Without an element the call only records the numbers and shows nothing.
    if (AElement)
        ShowSection(AElement, AShowMode);
}

void TfrmMAIN_FORM::ShowSection(const Html::THtmlElement *AElement, int AShowMode)
{
    // Null and an empty id differ: null comes from code and goes on, while an element without an
    // id is a click on nothing useful.
    if (AElement && AElement->Id().isEmpty())
        return;
    if (AShowMode != 1)
        return;
    // True opens the stretch without repainting and the false in TRestore closes it, so hiding one
    // frame and showing another does not flicker.
    TovrinUtils::SetControlRedraw(paFR_PLACEHOLDER, true);
    // Redraw and the busy state end on every path, also when a frame's show hook raises.
    struct TRestore {
        TfrmMAIN_FORM &Form;
        ~TRestore()
        {
            TovrinUtils::SetControlRedraw(Form.paFR_PLACEHOLDER, false);
            if (gPrimary.P != 1)
                Form.FModel.EndBusy();
        }
    } restore{*this};
    // All frames are hidden first, so at most one is visible whatever was shown before.
    for (const auto &[section, frame] : FFrames)
        frame->Widget()->hide();
    if (ISectionFrame *frame = SectionFrame(gPrimary.P)) {
        QWidget *widget = frame->Widget();
        // A frame's widget may have been moved to another parent. setParent hides a widget, so
        // show has to come after it.
        if (widget->parentWidget() != paFR_PLACEHOLDER)
            widget->setParent(paFR_PLACEHOLDER);
        Widgets::SetAlign(widget, Widgets::TAlign::alClient);
        widget->show();
        frame->FrSHOW();
    }
    // Pending layout and paint events run now, but user input waits, so a second click cannot
    // enter this method again. The restore object is still alive here and ends its work after this
    // call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Gives the condition the grids are limited by: DELETED = False while deleted rows are hidden, no
// condition while they are shown. Page 2 of the service section has a rule of its own.
QString TfrmMAIN_FORM::ShowDeletedBaseFilter(bool AShowDeleted, int ASection, int APage)
{
    if (ASection == kSectionService && APage == 2)
        return AccountsBaseFilter(AShowDeleted);
    return AShowDeleted ? QString() : QStringLiteral("DELETED = False");
}

// Works in two steps: the base filter is handed to all collected grids, also those of sections not
// on screen, and then only the grids of the current section are filtered again.
void TfrmMAIN_FORM::btnSHOW_DELETEDClick()
{
    gPrimary.DelShowing = btnSHOW_DELETED->Checked();
    const QString filter = ShowDeletedBaseFilter(gPrimary.DelShowing, gPrimary.P, gPrimary.Ch);
    for (TkvtVTAdapter *grid : DeletedFilterGrids())
        grid->SetBaseFilter(filter);
    QList<TkvtVTAdapter *> shown;
    switch (gPrimary.P) {
    case kSectionOrders:
        if (gOrders.FrORDERS)
            for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS())
                if (tab)
                    shown << tab->vtaWO_ORDERS();
        break;
    case kSectionCustomers:
        if (gSections.FrCUSTOMERS)
            shown << gSections.FrCUSTOMERS->vtaContragents() << gSections.FrCUSTOMERS->vtaContacts();
        break;
    case kSectionStorage:
        if (gSections.FrSTORAGE)
            shown << gSections.FrSTORAGE->vtaHB_STORAGE_FO();
        break;
    case kSectionService:
        if (gOrders.FrSERVICE)
            gOrders.FrSERVICE->ApplyShowDeleted();
        break;
    default:
        break;
    }
    // This list, unlike the one from DeletedFilterGrids, may still contain nulls.
    for (TkvtVTAdapter *grid : shown)
        if (grid)
            grid->ReapplyCurrentFilter();
}

// A plain click captures at once with this window in the picture; with Ctrl the window is
// minimised first, so that what lies behind it is captured.
void TfrmMAIN_FORM::btnMAKE_SCREENSHOTClick(Qt::KeyboardModifiers AShift)
{
    const TScreenshotProc capture = ScreenshotProc();
    if (!capture) {
        ShowToast(QStringLiteral("Снимок экрана в этой версии недоступен"), TkvtToastType::ttWarning);
        return;
    }
    // A result other than captured or unavailable is passed over without a toast.
    const auto report = [](TScreenshotResult AResult) {
        if (AResult == TScreenshotResult::srCaptured)
            ShowToast(QStringLiteral("Скриншот сохранен в буфере обмена"), TkvtToastType::ttSuccess);
        else if (AResult == TScreenshotResult::srUnavailable)
            ShowToast(QStringLiteral("Снимок экрана в этой сессии недоступен"), TkvtToastType::ttWarning);
    };
    if (!AShift.testFlag(Qt::ControlModifier)) {
        report(capture());
        return;
    }
    showMinimized();
    // Leaves the desktop 300 ms to finish minimising. A tick that comes early, say after 290 ms,
    // is ignored and the next one takes the picture.
    const qint64 due = Threading::DefaultClock().MonotonicMs() + 300;
    FScreenshotTimer->Start(300, [this, capture, report, due] {
        if (Threading::DefaultClock().MonotonicMs() < due)
            return;
        // Stopped before events are processed, as otherwise another tick could start a second
        // capture.
        FScreenshotTimer->Stop();
        QCoreApplication::processEvents();
        const TScreenshotResult result = capture();
        setWindowState(Qt::WindowNoState);
        showNormal();
        raise();
        TovrinUtils::ForceForegroundWindow(this);
        // The toast waits until the window is back, so it is neither in the picture nor shown over
        // a minimised window.
        report(result);
    });
}

// Shows a message in the colour of its kind, the time it came, and an indicator that is either a
// still tick or a turning arc.
void TfrmMAIN_FORM::UpdateMainStatusBar(QObject *, const QString &AMessage, TMessStatusKind AKind, TIndexImage AIndicator)
{
    QString prefix;
    switch (AKind) {
    case TMessStatusKind::mskSimpleInfo: prefix = QStringLiteral("<c:black>"); break;
    case TMessStatusKind::mskGoodInfo: prefix = QStringLiteral("<c:green>"); break;
    case TMessStatusKind::mskWarningInfo: prefix = QStringLiteral("<c:blue>"); break;
    case TMessStatusKind::mskBadInfo: prefix = QStringLiteral("<c:#ff6868>"); break;
    }
    const QColor green(133, 186, 56), red(255, 0, 0), blue(100, 149, 237);
    switch (AIndicator) {
    // The glyph numbers only choose the shape in DrawIndicator: 88 is the tick, 272 the arc. A new
    // number needs a branch there, or the indicator stays blank.
    case TIndexImage::imGreenCheck: FIndicatorGlyph = 88, FIndicatorColor = green, FIndicatorRotating = false; break;
    case TIndexImage::imRedCheck: FIndicatorGlyph = 88, FIndicatorColor = red, FIndicatorRotating = false; break;
    case TIndexImage::imGreenLoader: FIndicatorGlyph = 272, FIndicatorColor = green, FIndicatorRotating = true; break;
    case TIndexImage::imBlueLoader: FIndicatorGlyph = 272, FIndicatorColor = blue, FIndicatorRotating = true; break;
    case TIndexImage::imRedLoader: FIndicatorGlyph = 272, FIndicatorColor = red, FIndicatorRotating = true; break;
    }
    // Reset on each message, so a tick that follows a loader is not drawn tilted.
    FIndicatorAngle = 0;
    if (FIndicatorRotating)
        FIndicatorTimer->Start(50, [this] {
            // Each tick of 50 ms turns the arc by 30 degrees: twelve ticks, about 600 ms, make a
            // full turn, and 330 goes back to 0.
            FIndicatorAngle = (FIndicatorAngle + 30) % 360;
            DrawIndicator();
        });
    else
        FIndicatorTimer->Stop();
    DrawIndicator();
    // The time is written together with the message, so it shows when the last message came and is
    // not a running clock.
    HtSetInnerHTML(stbMAIN_STBAR, QStringLiteral("p0"),
                   QStringLiteral("<span class=\"item\">%1</span>")
                       .arg(Rtl::FormatDateTime(QStringLiteral("dd.mm.yy - hh:nn:ss"),
                                                 Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()))),
                   false);
    // Only the message is sanitised. The colour prefix is the form's own markup and is added
    // afterwards, so the sanitiser cannot remove it.
    HtSetInnerHTML(stbMAIN_STBAR, QStringLiteral("p1"),
                   QStringLiteral("<div class=\"item\" id=\"panel1\">%1</div>")
                       .arg(prefix + Html::SanitizeHtml(AMessage, Html::TSanitizePolicy())),
                   true);
}

void TfrmMAIN_FORM::DrawIndicator()
{
    QPixmap pixmap(26, 26);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the middle of the 26 by 26 picture, so the rotation turns around the
    // centre and the shapes can use coordinates around zero.
    painter.translate(13, 13);
    painter.rotate(FIndicatorAngle);
    if (FIndicatorGlyph == 88) {
        painter.setPen(QPen(FIndicatorColor, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF tick[] = {QPointF(-7, 0), QPointF(-2, 6), QPointF(8, -6)};
        painter.drawPolyline(tick, 3);
    } else if (FIndicatorGlyph == 272) {
        painter.setPen(QPen(FIndicatorColor, 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, so this is three quarters of a circle;
        // the gap is what makes the turning visible.
        painter.drawArc(QRectF(-9, -9, 18, 18), 0, 270 * 16);
    }
    // Painting must be finished before the pixmap is handed to the label.
    painter.end();
    stbiINDICATOR->setPixmap(pixmap);
}

// Takes the fraction from 0 to 1: 0.426 becomes 43%. The last percent sign in the text is literal,
// only %1 is replaced.
void TfrmMAIN_FORM::SetUpdateProgress(double AFraction)
{
    if (btnUPDATE)
        btnUPDATE->SetCaption(QStringLiteral("Загрузка… %1%").arg(std::lround(AFraction * 100)));
}

// The button is visible only while an update is ready; any other state hides it, also after it has
// been shown.
void TfrmMAIN_FORM::SetUpdateState(TUpdateState AState, const QString &AVersion, int)
{
    if (AState == TUpdateState::usReady) {
        btnUPDATE->SetCaption(QStringLiteral("Обновить до %1").arg(AVersion));
        btnUPDATE->show();
    } else
        btnUPDATE->hide();
}

void TfrmMAIN_FORM::SetServerNotice(const QString &ANotice)
{
    if (!lblSERVER_STATE)
        return;
    // An empty notice hides the label but leaves its old text, so the label does not shrink before
    // it disappears.
    if (!ANotice.isEmpty())
        lblSERVER_STATE->setText(ANotice);
    lblSERVER_STATE->setVisible(!ANotice.isEmpty());
}

// Asks first, then saves if anything is unsaved or being saved, and starts the installer only
// after that save succeeded.
void TfrmMAIN_FORM::btnUPDATEClick()
{
    IMainFormUpdater *updater = FModel.UpdateManager();
    if (!updater || updater->State() != TUpdateState::usReady)
        return;
    const QString text = QStringLiteral("Доступна версия %1 (сборка %2).\r\n\r\nВаши текущие изменения будут "
                                        "автоматически сохранены !\r\n\r\nНачать установку?")
                             .arg(updater->VersionText())
                             .arg(updater->Build());
    if (ShowUpdateConfirmMessage(QStringLiteral("Обновление программы"), text) != TfrmMessages::mrOk)
        return;
    if (!FModel.HasUnsavedChanges() && !FModel.SaveInProgress()) {
        StartInstaller();
        return;
    }
    SaveAllThen(QStringLiteral("Обновление программы"), QStringLiteral("Изменения не сохранены, обновление отменено."),
                [this] { StartInstaller(); });
}

void TfrmMAIN_FORM::StartInstaller()
{
    // Checked again although the click checked it: the question and the save take time, and the
    // update may no longer be ready.
    IMainFormUpdater *updater = FModel.UpdateManager();
    if (!updater || updater->State() != TUpdateState::usReady)
        return;
    QString error;
    // If the installer does not start, the program stays open and shows the reason; closing
    // happens only after a successful start.
    if (!updater->RunInstaller(error)) {
        ShowToastTitled(QStringLiteral("Не удалось запустить установщик"), error, TkvtToastType::ttError);
        return;
    }
    // The user has agreed and the changes are saved, so the window closes without asking again.
    CloseConfirmed(QStringLiteral("app_update"));
}

// Reports once to AOnComplete: when the save ends, or when the time is up. A later call replaces
// an earlier one, whose callback is then never called. With ASaveTheRest false only a save already
// running is waited for.
void TfrmMAIN_FORM::RunFullSave(TMainFormSaveProc AOnComplete, bool ASaveTheRest)
{
    const quint64 generation = ++FSaveGeneration;
    auto done = std::make_shared<TMainFormSaveProc>(std::move(AOnComplete));
    QPointer<TfrmMAIN_FORM> self(this);
    const auto finish = [self, generation, done](bool ASuccess, const QString &AError) {
        // Three cases end here without a call: the form is gone, a newer run has taken over, or
        // this run has already reported. A save that returns after the time-out finds the callback
        // empty and does nothing.
        if (!self || generation != self->FSaveGeneration || !*done)
            return;
        self->FSaveTimer->Stop();
        // Emptied before it is called, so a callback that leads back here cannot run twice.
        // Nothing of the form is touched after the call, because the callback may close it.
        const TMainFormSaveProc proc = std::exchange(*done, {});
        proc(ASuccess, AError);
    };
    // Timers tick about their interval; the clock decides.
    const qint64 deadline = Threading::DefaultClock().MonotonicMs() + kFullSaveTimeoutMs;
    // Started before the save and before any waiting, so the limit covers both. With one tick a
    // second the time-out is noticed up to about a second late.
    FSaveTimer->Start(1000, [finish, deadline] {
        if (Threading::DefaultClock().MonotonicMs() < deadline)
            return;
        finish(false, QStringLiteral("Сохранение не завершилось за %1 с.").arg(kFullSaveTimeoutMs / 1000));
    });
    if (FModel.SaveInProgress()) {
        // The save that runs ends first; then whatever is left is saved.
        auto waiter = std::shared_ptr<Threading::ITimer>(Widgets::CreateTimer());
        // The lambda holds the timer itself, which keeps it alive after this method has returned.
        waiter->Start(100, [self, waiter, finish, generation, ASaveTheRest] {
            if (!self || generation != self->FSaveGeneration) {
                waiter->Stop();
                return;
            }
            if (self->FModel.SaveInProgress())
                return;
            waiter->Stop();
            // Looked at only after the running save has ended, because edits made meanwhile count
            // as unsaved too.
            if (!ASaveTheRest || !self->FModel.HasUnsavedChanges())
                finish(true, QString());
            else
                self->FModel.SaveAllChanges(finish);
        });
        return;
    }
    // With nothing to wait for the callback runs before this method returns, so callers must be
    // ready for it at once.
    if (!ASaveTheRest)
        return finish(true, QString());
    FModel.SaveAllChanges(finish);
}

// AOnSaved runs only after a successful save. On failure the user sees AFailure with the reason
// below it, and nothing else happens.
void TfrmMAIN_FORM::SaveAllThen(const QString &ACaption, const QString &AFailure, std::function<void()> AOnSaved)
{
    QPointer<TfrmMAIN_FORM> self(this);
    RunFullSave([self, ACaption, AFailure, AOnSaved](bool ASuccess, const QString &AError) {
        if (!self)
            return;
        if (!ASuccess) {
            ShowWarningMessage(ACaption, AFailure + QStringLiteral("\r\n\r\n") + AError);
            return;
        }
        AOnSaved();
    });
}

// The flag and the reason are set before close(), because closeEvent runs inside that call and
// reads both.
void TfrmMAIN_FORM::CloseConfirmed(const QString &AReason)
{
    FCloseConfirmed = true;
    FCloseReason = AReason;
    close();
}

void TfrmMAIN_FORM::EndSession(const QString &AReason)
{
    // Reached from the blocked-user path and again from closeEvent; the flag keeps the logout from
    // being recorded twice, and the first reason stands.
    if (FSessionEnded)
        return;
    FSessionEnded = true;
    if (IMainFormUpdater *updater = FModel.UpdateManager())
        updater->Stop();
    const int userID = FModel.UserID();
    // A negative id means nobody is logged in, so there is no logout to record. The account number
    // is padded to four digits: 57 becomes 0057, while 12345 stays whole.
    if (userID >= 0)
        FModel.LogUserLogout(QStringLiteral("%1").arg(gPrimary.AccountID, 4, 10, QLatin1Char('0')), userID, AReason);
    StopRatesThread();
}

// Abort comes before join, otherwise closing could wait for the whole network time-out. Calling it
// again, or without a thread ever started, does no harm.
void TfrmMAIN_FORM::StopRatesThread()
{
    FRatesAbort.Abort();
    if (FRatesThread.joinable())
        FRatesThread.join();
}

void TfrmMAIN_FORM::showEvent(QShowEvent *AEvent)
{
    TBaseCustomForm::showEvent(AEvent);
    // The native window exists only once the form is shown, and Qt may create a new one later. The
    // filter then moves along, so that keys are not seen twice or missed.
    if (QWindow *window = windowHandle(); window && window != FKeyWindow) {
        if (FKeyWindow)
            FKeyWindow->removeEventFilter(this);
        FKeyWindow = window;
        window->installEventFilter(this);
    }
    // Show events also come later in the window's life; the start-up work below belongs to the
    // first one alone.
    if (FShownOnce)
        return;
    FShownOnce = true;
    // Behind the showing itself; a window freed meanwhile drops the call.
    Threading::ForceQueue(this, [this] {
        if (FClosing)
            return;
        TovrinUtils::ForceForegroundWindow(this);
        // Runs from the queue, so the window is already on screen while the final initialisation
        // works.
        if (FModel.FinalInitPending())
            FModel.DoFinalInit();
    });
}

// Passes hot keys to the shell when a key is released. S released while Ctrl is still down arrives
// as Ctrl+S, because the modifiers are taken from the release.
bool TfrmMAIN_FORM::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Key preview: every key released in the window, once, whatever control has it; but only a
    // key pressed here too: the release of an Esc that closed another window is not a hot key.
    if (AWatched == FKeyWindow) {
        const auto *key = AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::KeyRelease
                              ? static_cast<QKeyEvent *>(AEvent)
                              : nullptr;
        // Once the window loses focus or is hidden, the releases may go elsewhere. Keys left in
        // the set would otherwise count as pressed here later.
        if (AEvent->type() == QEvent::FocusOut || AEvent->type() == QEvent::Hide)
            FKeysPressedHere.clear();
        else if (key && !key->isAutoRepeat() && key->key() != 0 && key->key() != Qt::Key_unknown) {
            // A press enters the key and its release takes it out, so one press gives at most one
            // hot key. Repeats of a held key are left out above, or it would fire again and again.
            if (key->type() == QEvent::KeyPress)
                FKeysPressedHere.insert(key->key());
            else if (FKeysPressedHere.remove(key->key()) && gShell.HotKeys)
                gShell.HotKeys->gmKEYB_HANDLER(QApplication::focusWidget(),
                                               QKeySequence(QKeyCombination(key->modifiers(), Qt::Key(key->key()))));
        }
    }
    // Key events are only watched and still reach the focused control.
    return TBaseCustomForm::eventFilter(AWatched, AEvent);
}

// May run twice for one closing: the first pass asks and, if a save is needed, refuses the event;
// the second comes from CloseConfirmed and skips the questions.
void TfrmMAIN_FORM::closeEvent(QCloseEvent *AEvent)
{
    if (!FCloseConfirmed) {
        // While data is loading the request is refused without a question.
        if (FModel.LoadingInProgress()) {
            AEvent->ignore();
            return;
        }
        QString question = QStringLiteral("Закрыть программу ?");
        if (const int mails = FModel.WaitingMails(); mails > 0)
            question += Rtl::Format(QStringLiteral("\r\n\r\nПисем ждут отправки: %d. Они сохранены и будут отправлены "
                                                   "после следующего запуска программы."),
                                    {mails});
        if (ShowConfirmMessage(QStringLiteral("Подтверждение"), question) != TfrmMessages::mrOk) {
            AEvent->ignore();
            return;
        }
        // Edits not yet handed to a save are asked about even while a save runs: that save
        // holds what was saved before, not what was typed since.
        const bool saving = FModel.SaveInProgress();
        bool saveTheRest = false;
        if (FModel.HasUnsavedChanges()) {
            const int answer = ShowSaveChangesMessage(
                QStringLiteral("Подтверждение"),
                QStringLiteral("Есть несохраненные изменения. Сохранить их перед закрытием?"));
            // Three answers are possible: cancel keeps the window open, OK saves, and the
            // remaining one closes without these edits.
            if (answer == TfrmMessages::mrCancel) {
                AEvent->ignore();
                return;
            }
            saveTheRest = answer == TfrmMessages::mrOk;
        }
        // The save state is read again because the dialogs above run an event loop, and a save may
        // have begun while they were open.
        if (saving || saveTheRest || FModel.SaveInProgress()) {
            // A save that runs is waited for; then what is left is saved when the user said so,
            // and the window closes only when all of it went well.
            // A save that fails leaves the choice of closing without it: nothing the server
            // refuses keeps the program open.
            AEvent->ignore();
            QPointer<TfrmMAIN_FORM> self(this);
            // The save outlasts this event, which has already been refused. When it is done,
            // CloseConfirmed closes the window again; the form may be gone by then, hence the
            // guarded pointer.
            RunFullSave([self](bool ASuccess, const QString &AError) {
                if (!self)
                    return;
                // The question is put only after a failed save; a successful one goes straight on
                // to closing.
                if (!ASuccess && ShowConfirmMessage(QStringLiteral("Подтверждение"),
                                                    QStringLiteral("Изменения не сохранены:\r\n%1\r\n\r\nЗакрыть программу "
                                                                   "без их сохранения?").arg(AError)) != TfrmMessages::mrOk)
                    return;
                self->CloseConfirmed(QStringLiteral("app_close"));
            }, saveTheRest);
            return;
        }
    }
    // From here on queued calls such as the showing of rates do nothing.
    FClosing = true;
    EndSession(FCloseReason);
    AEvent->accept();
    // The widgets are only taken out of the placeholder; the frames stay in FFrames until the
    // destructor. Sections this role does not have are skipped.
    if (gPrimary.P == kSectionOrders)
        for (const int section : {kSectionCustomers, kSectionStorage, kSectionDocs, kSectionOrders})
            if (ISectionFrame *frame = SectionFrame(section))
                frame->Widget()->setParent(nullptr);
    // The program ends with its main window, whatever other windows are still open.
    QCoreApplication::quit();
}

// Reads the rates feed, all or nothing: one entry with a missing or wrongly typed field rejects
// the whole reply, so no half-filled table gets out.
std::optional<TCurrencyRates> TfrmMAIN_FORM::ReadCurrencyRates(const QByteArray &AReply, QString &AError)
{
    Json::Value root;
    if (Json::TryParse(AReply, root) || !root.IsObject()) {
        AError = QStringLiteral("Invalid JSON response");
        return std::nullopt;
    }
    // Set in advance for the early returns below and cleared only at the very end.
    AError = QStringLiteral("Invalid rates data");
    const Json::Value *valute = root.Find("Valute");
    if (!valute || !valute->IsObject())
        return std::nullopt;
    TCurrencyRates rates;
    // Valute is an object walked by position; its own keys are not used, the code comes from
    // CharCode inside each entry. An empty object gives an empty table, not an error.
    for (qsizetype i = 0; i < valute->Count(); ++i) {
        const Json::Value &item = valute->At(i);
        if (!item.IsObject())
            return std::nullopt;
        const Json::Value *code = item.Find("CharCode"), *name = item.Find("Name"), *nominal = item.Find("Nominal"),
                          *value = item.Find("Value"), *previous = item.Find("Previous");
        // Nominal must be a whole number, while the two rates may have decimals.
        std::int64_t nominalValue = 0;
        TCurrencyRate rate;
        if (!code || !code->IsString() || !name || !name->IsString() || !nominal || !nominal->IsNumber() ||
            !nominal->TryGetInt64(nominalValue) || !value || !value->IsNumber() || !value->TryGetDouble(rate.Value) ||
            !previous || !previous->IsNumber() || !previous->TryGetDouble(rate.Previous))
            return std::nullopt;
        rate.CharCode = code->AsString();
        rate.Name = name->AsString();
        rate.Nominal = int(nominalValue);
        // If a code appears twice, the later entry wins. An entry with CharCode USD and Value 90.5
        // is found afterwards as rates["USD"].Value = 90.5.
        rates[rate.CharCode] = rate;
    }
    AError.clear();
    return rates;
}

// Blocks until the reply is there, the time is up or AAbort is triggered, so it belongs in a
// worker thread. Failures come back as nullopt with the text in AError.
std::optional<TCurrencyRates> TfrmMAIN_FORM::FetchCurrencyRates(const QString &ABaseUrl, const QString &ACAFile,
                                                                TTransferAbort &AAbort, QString &AError)
{
    kvtClient::IndyHttp::THttpExchange exchange;
    QString base = ABaseUrl;
    // A base with or without the final slash leads to the same address.
    if (!base.endsWith(u'/'))
        base += u'/';
    exchange.Url = (base + QStringLiteral("daily_json.js")).toUtf8();
    exchange.Headers << QByteArrayLiteral("User-Agent: Mozilla/5.0");
    exchange.ConnectTimeoutMs = kRatesConnectTimeoutMs;
    exchange.ReadTimeoutMs = kRatesTotalTimeoutMs;
    exchange.TlsRange = kvtClient::IndyHttp::TTlsRange::Tls12Only;
    exchange.CAFile = ACAFile;
    // A reply may have at most 4 MB, which is 4194304 bytes.
    exchange.MaxReplySize = 4 * 1024 * 1024;
    AAbort.SetTimeLimit(kRatesTotalTimeoutMs);
    kvtClient::IndyHttp::THttpReply reply;
    try {
        // Checked before any connection is made. Throwing here lets the catch below report it in
        // the same form as a transport failure.
        if (!exchange.Url.startsWith("https://"))
            throw EHttpTransportError(QStringLiteral("the feed must be reached over https"));
        // Ties AAbort to this exchange for as long as it runs, so that an Abort from the main
        // thread can break it off.
        TTransferAbortScope scope(AAbort);
        reply = kvtClient::IndyHttp::PerformExchange(exchange);
    } catch (const std::exception &E) {
        AError = QStringLiteral("HTTP error: ") + QString::fromUtf8(E.what());
        return std::nullopt;
    }
    // Only 2xx counts as success; a redirect that arrives here is an error as well.
    if (reply.StatusCode < 200 || reply.StatusCode > 299) {
        AError = QStringLiteral("HTTP error: ") + reply.StatusLine;
        return std::nullopt;
    }
    return ReadCurrencyRates(reply.Body, AError);
}

// Starts the one fetch of rates. An empty address switches the feature off, and a thread not yet
// joined prevents a second start.
void TfrmMAIN_FORM::FetchRatesAsync()
{
    const QString base = FModel.RatesBaseUrl();
    if (base.isEmpty() || FRatesThread.joinable())
        return;
    // The model is read here on the main thread; the worker gets copies of both strings.
    const QString ca = FModel.RatesCAFile();
    // The thread uses this object and its abort flag, so StopRatesThread must have joined it
    // before the form is destroyed.
    FRatesThread = std::thread([this, base, ca] {
        QString error;
        const std::optional<TCurrencyRates> rates = FetchCurrencyRates(base, ca, FRatesAbort, error);
        // Sets the flag on each way out of the code below. As it is destroyed last, a set flag
        // also means that the rates, if there are any, have already been queued.
        const struct TDone {
            std::atomic<bool> &Flag;
            ~TDone() { Flag = true; }
        } done{FRatesDone};
        // A failed fetch is not shown to the user; the buttons simply keep their dots.
        if (FClosing || !rates)
            return;
        // A currency missing from the feed stays empty and leaves its button alone, without
        // holding back the other one.
        std::optional<double> usd, eur;
        if (const auto found = rates->find(QStringLiteral("USD")); found != rates->end())
            usd = found->second.Value;
        if (const auto found = rates->find(QStringLiteral("EUR")); found != rates->end())
            eur = found->second.Value;
        // Widgets may be touched only on the main thread. Closing can begin between queueing and
        // running, so it is tested once more there.
        Threading::Queue(this, [this, usd, eur] {
            if (!FClosing)
                ShowRates(usd, eur);
        });
    });
}

// Writes the rates with two decimals: 90.456 is shown as 90.46. The signal goes out even if both
// values are missing, so it marks the end of the fetch and not a change.
void TfrmMAIN_FORM::ShowRates(std::optional<double> AUsd, std::optional<double> AEur)
{
    if (AUsd)
        btnUSD->SetCaption(Rtl::Format(QStringLiteral("$: %.2f"), {*AUsd}));
    if (AEur)
        btnEUR->SetCaption(Rtl::Format(QStringLiteral("€: %.2f"), {*AEur}));
    emit RatesShown();
}
