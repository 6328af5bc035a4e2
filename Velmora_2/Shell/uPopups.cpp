/*
 * Builds one frameless popup window whose stacked cards serve as period picker, lookup lists,
 * detail forms, payment editor and print options, and fills the wanted card each time it opens.
 * ShowHostPopup calls PreparePopup, which turns to the card and loads it from the host, the order
 * tab or the DMM lists, and then drops the window down. Clicks come back as HTML element ids, grid
 * rows or list items, and most choices end in TkvtDropDownForm::AcceptAndClose with the chosen row
 * or null. Cards and grids are reused between calls, so each preparation sets its own lists and
 * filters. Hiding the window restores detached bindings and stores the print options.
 */
#include "Velmora_2/Shell/uPopups.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDeviceTypes.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Updates.h"

#include <QHBoxLayout>
#include <QHash>
#include <QHideEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

namespace {

// PrepareMaterialsPicker writes this flag on the storage rows, and the filters on the centre list
// read it back, so both sides must keep the same field name.
const QString kFSHOW = QStringLiteral("FSHOW");
const QString kDeletedFalse = QStringLiteral("DELETED = FALSE");
const QString kMaterialsShown = QStringLiteral("DELETED = FALSE AND FSHOW = True");
// The binding handbook's rows that bind a material to a device.
constexpr int kBindTableMaterials = 2;

// The buttons of the cards' HTML panels.
const QString kPanelCss = QStringLiteral(
    "body { margin: 0; padding: 6px; font-family: 'Fira Sans'; font-size: 13px; background: #ffffff; }"
    ".button, .button2 { display: inline-block; padding: 5px 10px; margin: 2px; border-radius: 4px;"
    " border: 1px solid #c8c8c8; color: #333333; background: #f4f4f4; cursor: pointer; }"
    ".button2 { background: #3a9d5d; border-color: #2f8a4f; color: #ffffff; float: right; }"
    ".btn_mode { display: inline-block; width: 118px; height: 118px; margin: 2px; text-align: center;"
    " border: 1px solid #dddddd; border-radius: 4px; overflow: hidden; }"
    ".btn_mode img { width: 80px; height: 80px; }");

// The caption and the hint are escaped but the id is not, so callers pass plain ids such as
// "hteADD_PAYMENT" or "50_perc". The same id comes back in the click handler. The arg call with
// three strings replaces all places in one pass, so a percent sign in a caption cannot be taken
// for a placeholder.
QString Button(const QString &AId, const QString &AText, const QString &AHint = QString())
{
    const QString title = AHint.isEmpty() ? QString() : QStringLiteral(" title=\"%1\"").arg(HtEscape(AHint));
    return QStringLiteral("<div class=\"button\" id=\"%1\"%2>%3</div>").arg(AId, title, HtEscape(AText));
}

// The id is fixed because the click handlers and PressApplyOfOpenCard recognise the apply action
// by exactly this string.
QString ActionButton(const QString &AText)
{
    return QStringLiteral("<div class=\"button2\" id=\"hteAPPLY_CHANGES\">%1</div>").arg(HtEscape(AText));
}

// AHeight of 0 leaves the height to the layout, as the icon panel and the calculation panel need;
// a positive value fixes it.
Html::THtmlPanel *NewPanel(QWidget *AParent, const QString &AName, const QString &ABody, int AHeight)
{
    auto *panel = new Html::THtmlPanel(AParent);
    panel->setObjectName(AName);
    panel->SetStyleSheet(kPanelCss);
    panel->SetHtml(QStringLiteral("<html><body>%1</body></html>").arg(ABody));
    if (AHeight > 0)
        panel->setFixedHeight(AHeight);
    return panel;
}

// A panel of buttons whose clicks go to AOnClick with the element's id.
Html::THtmlPanel *NewButtonPanel(QWidget *AParent, const QString &AName, const QString &ABody, int AHeight,
                                 std::function<void(const QString &AElementId)> AOnClick)
{
    Html::THtmlPanel *panel = NewPanel(AParent, AName, ABody, AHeight);
    // The callback is moved into the panel's handler and lives there, so whatever it captures,
    // here the form, must outlive the panel. Only the element's id is passed on.
    panel->OnElementClick = [AOnClick = std::move(AOnClick)](const Html::THtmlClickEvent &AEvent) {
        AOnClick(AEvent.Element.Id());
    };
    return panel;
}

// The bottom panel of a card with its green action button "hteAPPLY_CHANGES".
Html::THtmlPanel *NewApplyPanel(QWidget *ACard, const QString &AName, const QString &ACaption,
                                std::function<void(const QString &AElementId)> AOnClick)
{
    return NewButtonPanel(ACard, AName, ActionButton(ACaption), 44, std::move(AOnClick));
}

QLabel *Heading(QWidget *AParent, const QString &AText)
{
    auto *label = new QLabel(AText, AParent);
    // Plain text keeps QLabel from guessing that a heading is rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

TkvtEdit *NewEdit(QWidget *AParent, Widgets::TComponent *AOwner, const QString &AName, const QString &ACaption)
{
    auto *edit = new TkvtEdit(AParent, AOwner);
    edit->setObjectName(AName);
    edit->Label().SetCaption(ACaption);
    // This is the default height for captioned edits; the two search boxes lower it to 30 after
    // this call.
    edit->setMinimumHeight(44);
    return edit;
}

TkvtCheckBox *NewCheckBox(QWidget *AParent, Widgets::TComponent *AOwner, const QString &AName, const QString &ACaption)
{
    auto *box = new TkvtCheckBox(AParent, AOwner);
    box->setObjectName(AName);
    box->Label().SetCaption(ACaption);
    box->setMinimumHeight(24);
    return box;
}

// ATag serves twice: as the integer Tag, which rbITEM_PRICE_1Change turns into a layout number,
// and as the string value used by the bindings. A button made with tag 2 therefore has the value
// "2", and changing a tag changes the stored field value too.
TkvtRadioButton *NewRadio(QWidget *AParent, Widgets::TComponent *AOwner, const QString &AName, const QString &ACaption,
                          const QString &AGroup, int ATag)
{
    auto *button = new TkvtRadioButton(AParent, AOwner);
    button->setObjectName(AName);
    button->Label().SetCaption(ACaption);
    button->SetGroupName(AGroup);
    button->SetTag(ATag);
    // The field value the bindings read and write.
    button->SetValue(QString::number(ATag));
    button->setMinimumHeight(24);
    return button;
}

// A one-column grid of the window: font size 12, no header.
TkvtVTAdapter *NewListGrid(QWidget *AParent, TfrmPopups *AOwner, const QString &AName,
                           TreeGrid::TVirtualTreeGrid *&ATree)
{
    // The tree goes back through the reference so the caller can place it in a layout; the adapter
    // is the return value. The tree's name is cut from the adapter's: "vtaSIM_LISTBOX" loses three
    // characters and becomes "vtSIM_LISTBOX".
    ATree = new TreeGrid::TVirtualTreeGrid(AParent);
    ATree->setObjectName(QStringLiteral("vt") + AName.mid(3));
    auto *adapter = new TkvtVTAdapter(AOwner, AOwner);
    adapter->setObjectName(AName);
    adapter->Font().SetSize(TfrmPopups::kGridFontSize);
    adapter->SetHeaderHeight(0);
    adapter->SetTree(ATree);
    // SetListField relies on this column being there, since it changes column 0 without a check.
    adapter->AddColumn(QString(), fNAME, QString(), 200);
    adapter->FlexColumns().SetEnabled(true);
    adapter->FlexColumns().SetColumnFlex(0);
    return adapter;
}

// Switches the single column of a NewListGrid adapter to another field. The shown field and the
// searched field change together, otherwise typing in the search box would match text the user
// does not see; the tree's columns are synchronised last, after the adapter's own settings are
// final.
void SetListField(TkvtVTAdapter *AAdapter, const QString &AFieldName)
{
    AAdapter->Columns()[0].SetFieldName(AFieldName);
    AAdapter->SetSearchFields(AFieldName);
    AAdapter->SyncTreeColumns();
}

// Looks among the field definitions first and then for a field index under the lower-case name.
// Callers use the answer to decide whether a DELETED filter may be set on a list at all. ATable
// must not be null.
bool HasDeletedColumn(const TkvtDataList *ATable)
{
    return ATable->HasFieldDef(fDELETED) || ATable->GetFieldIndex(fDELETED.toLower()) >= 0;
}

// Null when there is no orders frame, and GetCurrentFrame may have no tab to give either, so
// callers test the result before using it.
IFrORDER *CurrentOrderTab()
{
    return gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr;
}

// The order tab answers the popup window as its host as well.
IPopupHost *CurrentOrderTabHost() { return dynamic_cast<IPopupHost *>(CurrentOrderTab()); }

// The time of ADay is dropped before 23:59:59.999 is added, so 5 March 10:00 becomes 5 March
// 23:59:59.999, and a value that is already the end of a day stays as it is.
Rtl::TDateTime EndOfDay(Rtl::TDateTime ADay)
{
    return Rtl::DateOf(ADay) + Rtl::EncodeTime(23, 59, 59, 999).Value();
}

Rtl::TDateTime StartOfWeek(Rtl::TDateTime ADay)
{
    // DayOfWeek counts from Sunday = 1; weeks start on Monday.
    const int sinceMonday = (Rtl::DayOfWeek(ADay) + 5) % 7;
    // A Wednesday is day 4, (4 + 5) % 7 = 2, so the result is two days back. A Sunday is day 1, (1
    // + 5) % 7 = 6, so it closes the week that began six days earlier instead of opening a new
    // one. The result has no time part.
    return Rtl::IncDay(Rtl::DateOf(ADay), -sinceMonday);
}

// The day comes from the calendar of the given year, so February 2024 ends on the 29th and
// February 2023 on the 28th.
Rtl::TDateTime EndOfMonth(int AYear, int AMonth)
{
    return EndOfDay(Rtl::EncodeDate(AYear, AMonth, Rtl::DaysInAMonth(AYear, AMonth)));
}

// AQuarter counts from 0: quarter 0 runs from month 0 * 3 + 1 = 1 to month 3, and quarter 3 from
// month 10 to month 12.
void QuarterRange(int AYear, int AQuarter, Rtl::TDateTime &AStart, Rtl::TDateTime &AEnd)
{
    AStart = Rtl::EncodeDate(AYear, AQuarter * 3 + 1, 1);
    AEnd = EndOfMonth(AYear, AQuarter * 3 + 3);
}

// A list box that answers Enter like a click.
class TListBoxKeys final : public QObject {
public:
    // The filter is a child of the list box, so Qt deletes it together with the box and
    // CreateListCards need not keep the pointer.
    TListBoxKeys(QListWidget *AListBox, TfrmPopups *AForm) : QObject(AListBox), FForm(AForm)
    {
        AListBox->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(AEvent)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Both Return and the keypad Enter are passed on as 13, the only key
                // scListBoxKeyDown reacts to. The cast holds because the filter is installed on
                // its own list box and nothing else.
                FForm->scListBoxKeyDown(static_cast<QListWidget *>(AWatched), 13);
                // Returning true stops the key here, so the list box does not handle the same
                // Enter a second time.
                return true;
            }
        }
        return false;
    }

private:
    TfrmPopups *FForm;
};

} // namespace

// Turns a preset number from 1 to 9 into a period around ANow. The numbers are the element ids of
// the buttons made in CreatePeriodCard. For any other number it returns false and leaves AStart
// and AEnd untouched, so the caller may use them only after true.
bool PeriodPresetRange(int APresetID, Rtl::TDateTime ANow, Rtl::TDateTime &AStart, Rtl::TDateTime &AEnd)
{
    int year = 0, month = 0, day = 0;
    Rtl::DecodeDate(ANow, year, month, day);
    // The quarter counts from 0, as QuarterRange expects: May gives (5 - 1) / 3 = 1 and December
    // gives 11 / 3 = 3.
    const int quarter = (month - 1) / 3;
    switch (APresetID) {
    case 1:
        AStart = ANow;
        AEnd = ANow;
        return true;
    case 2:
        AStart = StartOfWeek(ANow);
        // AStart is already Monday, so six days more is Sunday, taken to its last millisecond.
        AEnd = EndOfDay(Rtl::IncDay(AStart, 6));
        return true;
    case 3:
        AStart = Rtl::EncodeDate(year, month, 1);
        AEnd = EndOfMonth(year, month);
        return true;
    case 4:
        QuarterRange(year, quarter, AStart, AEnd);
        return true;
    case 5:
        AStart = Rtl::EncodeDate(year, 1, 1);
        AEnd = EndOfDay(Rtl::EncodeDate(year, 12, 31));
        return true;
    case 6:
        AStart = Rtl::IncDay(Rtl::DateOf(ANow), -1);
        AEnd = ANow;
        return true;
    case 7:
        // Seven days back lands on the same weekday of the previous week, and StartOfWeek then
        // finds that week's Monday whatever day it is now.
        AStart = StartOfWeek(Rtl::IncDay(ANow, -7));
        AEnd = EndOfDay(Rtl::IncDay(AStart, 6));
        return true;
    case 8: {
        // The step back starts from the first of the month, so there is no day that the shorter
        // month could lack. In January 2024 it gives 1 December 2023.
        const Rtl::TDateTime first = Rtl::IncMonth(Rtl::EncodeDate(year, month, 1), -1);
        // Year and month are decoded again because the step may cross a year. For 1 December 2023
        // they become 2023 and 12, and the period then ends on 31 December 2023.
        Rtl::DecodeDate(first, year, month, day);
        AStart = first;
        AEnd = EndOfMonth(year, month);
        return true;
    }
    case 9:
        // Before the first quarter comes the last quarter of the year before: in February 2024 the
        // period is 1 October to 31 December 2023. In May 2024, quarter 1, it is quarter 0 of the
        // same year.
        if (quarter == 0)
            QuarterRange(year - 1, 3, AStart, AEnd);
        else
            QuarterRange(year, quarter - 1, AStart, AEnd);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Creation

TfrmPopups::TfrmPopups() : QWidget(nullptr, Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmPopups"));
    resize(620, 520);
    // A thin grey frame around the white cards: the window has no border of its own.
    setAutoFillBackground(true);
    QPalette frame = palette();
    frame.setColor(QPalette::Window, QColor(0xB4, 0xB4, 0xB4));
    setPalette(frame);

    // A list held only in memory, with the storage folders that lead to materials of the current
    // device. PrepareMaterialsPicker refills it each time, and vtaLEFT_TREE shows it.
    FVirtStorageFolders = std::make_unique<TkvtDataList>();
    FVirtStorageFolders->setObjectName(QStringLiteral("kvtVIRT_HB_STORAGE_FO"));
    FVirtStorageFolders->SetKeyFieldName(fID);
    // The rows carry the ids of the real folders, which the PARENT_ID links and the material
    // filters refer to, so the list must not number them itself.
    FVirtStorageFolders->SetAutoIncKeyField(false);
    FVirtStorageFolders->ChangeTracker().SetEnabled(true);
    TkvtFieldDefs &folderDefs = FVirtStorageFolders->FieldDefs();
    folderDefs.BeginUpdate();
    folderDefs.Add(fID).AsInt64();
    folderDefs.Add(fPARENT_ID).AsInt64();
    folderDefs.Add(fNAME).AsString(255);
    folderDefs.EndUpdate();

    PopupCards = new QStackedWidget(this);
    PopupCards->setObjectName(QStringLiteral("PopupCards"));
    QPalette cards = PopupCards->palette();
    cards.setColor(QPalette::Window, Qt::white);
    PopupCards->setPalette(cards);
    PopupCards->setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    // This one-pixel margin is where the window's grey stays visible as the frame; the white stack
    // covers everything else.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->addWidget(PopupCards);

    // The cards are created after the stack, which AddCard needs as parent, and before fitCard,
    // which goes over all pages of the stack.
    CreatePeriodCard();
    CreateSimpleListCard();
    CreateTreeAndListCard();
    CreateOrderDetailsCard();
    CreateItemDetailsCard();
    CreateCompDetailsCard();
    CreateAddworksCard();
    CreatePaymentCard();
    CreateListCards();
    CreateBlancMenuCard();
    // The window is as small as the card on screen lets it be: the other cards do not count, so a
    // host's small popup is not held at the size of the largest card.
    const auto fitCard = [this](int AIndex) {
        // A stacked widget takes its size hint from the largest of its pages, and a page with the
        // Ignored policy adds nothing to it. So the page at AIndex is the one left to decide.
        for (int i = 0; i < PopupCards->count(); ++i) {
            const QSizePolicy::Policy policy = i == AIndex ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            PopupCards->widget(i)->setSizePolicy(policy, policy);
        }
        // Asked again at once, also while the window has never been shown.
        PopupCards->updateGeometry();
        layout()->invalidate();
    };
    connect(PopupCards, &QStackedWidget::currentChanged, this, fitCard);
    // The first card became current as soon as it was added, before the signal was connected, so
    // its fit has to be applied by hand.
    fitCard(PopupCards->currentIndex());
}

// The global pointer is cleared only if it still names this window, so destroying another instance
// does not disturb it. ShowHostPopup tests that pointer before it opens anything.
TfrmPopups::~TfrmPopups()
{
    if (frmPopups == this)
        frmPopups = nullptr;
    // The adapters let go of their lists and grids before either goes.
    for (TkvtVTAdapter *adapter : {vtaSIM_LISTBOX, vtaLEFT_TREE, vtaCENTER_LISTBOX, vtaPAYMENT}) {
        // vtaLEFT_TREE may still show FVirtStorageFolders, a member that goes right after this
        // body, and the grids go later still with the child widgets. Deleting the adapters here
        // ends their use of both in time.
        adapter->SetDataList(nullptr);
        delete adapter;
    }
}

// Makes an empty page and hands it to the stack, which owns it from then on. The creation order
// fixes the page index, but the rest of the code addresses pages by pointer.
QWidget *TfrmPopups::AddCard(const QString &AName)
{
    auto *card = new QWidget(PopupCards);
    card->setObjectName(AName);
    PopupCards->addWidget(card);
    return card;
}

QWidget *TfrmPopups::ActiveCard() const { return PopupCards->currentWidget(); }

// Presses the apply button of the open card from code and tells whether there was one to press. It
// accepts the five cards whose button goes to paPAY_TOPElementClickEx. The period card has an
// apply button as well, but with a handler of its own, so it answers false here.
bool TfrmPopups::PressApplyOfOpenCard()
{
    QWidget *card = ActiveCard();
    const bool applies = card && (card == crdORDER_DETAILS || card == crdITEM_DETAILS || card == crdCOMP_DETAILS ||
                                  card == crdADDWORKS || card == crdPAYMENT);
    // A card stays current after the window is hidden, so the card alone is not enough: the window
    // must also be visible and the drop-down active, or a press would accept a popup nobody sees.
    if (!applies || !isVisible() || !TkvtDropDownForm::IsActive())
        return false;
    // Takes the same way as a mouse click, so the host's active element and the accepted row are
    // set exactly as by the button.
    paPAY_TOPElementClickEx(QStringLiteral("hteAPPLY_CHANGES"));
    return true;
}

void TfrmPopups::CreatePeriodCard()
{
    crdPERIOD = AddCard(QStringLiteral("crdPERIOD"));
    auto *layout = new QVBoxLayout(crdPERIOD);
    layout->setContentsMargins(8, 8, 8, 0);
    auto *calendars = new QHBoxLayout;
    // Each entry carries the address of a member pointer, so one loop body builds both calendars
    // and stores them in the right fields.
    for (const auto &[heading, name, target] :
         {std::tuple{QStringLiteral("НАЧАЛО ПЕРИОДА"), QStringLiteral("mcaSTART_PERIOD"), &mcaSTART_PERIOD},
          std::tuple{QStringLiteral("КОНЕЦ ПЕРИОДА"), QStringLiteral("mcaEND_PERIOD"), &mcaEND_PERIOD}}) {
        auto *column = new QVBoxLayout;
        column->addWidget(Heading(crdPERIOD, heading));
        *target = new TkvtMonthCalendar(crdPERIOD, this);
        (*target)->setObjectName(name);
        (*target)->setMinimumSize((*target)->GetMinWidth(), (*target)->GetMinHeight());
        column->addWidget(*target, 1);
        calendars->addLayout(column, 1);
    }
    layout->addLayout(calendars, 1);

    // The order of the captions is part of the logic: position + 1 becomes the button's id and
    // then the case number in PeriodPresetRange. "Этот год" stands at index 4, gets the id "5" and
    // so selects the calendar year. Moving a caption means moving its case too.
    static const char *const kPresets[kPeriodPresetCount] = {"Сегодня",      "Текущая неделя", "Текущий месяц",
                                                             "Текущий квартал", "Этот год",    "Вчера-сегодня",
                                                             "Прошлая неделя", "Прошлый месяц", "Прошлый квартал"};
    QString buttons;
    for (int i = 0; i < kPeriodPresetCount; ++i)
        buttons += Button(QString::number(i + 1), QString::fromUtf8(kPresets[i]));
    buttons += QStringLiteral("<br>") + ActionButton(QStringLiteral("ОК"));
    pafsBOTTOM = NewButtonPanel(crdPERIOD, QStringLiteral("pafsBOTTOM"), buttons, 120,
                                [this](const QString &AId) { pafsBOTTOMElementClickEx(AId); });
    layout->addWidget(pafsBOTTOM);
}

// One grid and one search box serve all the plain lookups. PrepareSimpleList and
// PrepareTasksFilterPopup attach the list, set the filters and show or hide the search box for
// each use.
void TfrmPopups::CreateSimpleListCard()
{
    crdSIMPLE_LISTBOX = AddCard(QStringLiteral("crdSIMPLE_LISTBOX"));
    auto *layout = new QVBoxLayout(crdSIMPLE_LISTBOX);
    layout->setContentsMargins(4, 4, 4, 4);
    edtSEARCH_SIM_LISTBOX = NewEdit(crdSIMPLE_LISTBOX, this, QStringLiteral("edtSEARCH_SIM_LISTBOX"), QString());
    edtSEARCH_SIM_LISTBOX->setMinimumHeight(30);
    edtSEARCH_SIM_LISTBOX->Label().SetCaption(QStringLiteral("Поиск ..."));
    edtSEARCH_SIM_LISTBOX->Label().SetPosition(TkvtLabelPosition::lpInside);
    layout->addWidget(edtSEARCH_SIM_LISTBOX);
    vtaSIM_LISTBOX = NewListGrid(crdSIMPLE_LISTBOX, this, QStringLiteral("vtaSIM_LISTBOX"), vtSIM_LISTBOX);
    vtaSIM_LISTBOX->SetSearchEdit(edtSEARCH_SIM_LISTBOX);
    // The handler ignores the row it is given; vtaListBoxClick asks the adapter for its current
    // record instead.
    vtaSIM_LISTBOX->OnClick = [this](TkvtVTAdapter *ASender, TkvtDataRecord *, TreeGrid::TTreeNode *, int, bool &) {
        vtaListBoxClick(ASender);
    };
    layout->addWidget(vtSIM_LISTBOX, 1);
}

void TfrmPopups::CreateTreeAndListCard()
{
    crdTREE_AND_LISTBOX = AddCard(QStringLiteral("crdTREE_AND_LISTBOX"));
    auto *layout = new QHBoxLayout(crdTREE_AND_LISTBOX);
    layout->setContentsMargins(4, 4, 4, 4);
    vtaLEFT_TREE = NewListGrid(crdTREE_AND_LISTBOX, this, QStringLiteral("vtaLEFT_TREE"), vtLEFT_TREE);
    vtaLEFT_TREE->SetUseTreeMode(true);
    vtaLEFT_TREE->SetParentIDFieldName(fPARENT_ID);
    // Moving the focus in the folder tree refilters the centre list; this is the only link between
    // the two grids.
    vtaLEFT_TREE->OnFocusChanged = [this](TkvtVTAdapter *, TkvtDataRecord *, TreeGrid::TTreeNode *, int, bool &) {
        vtaLEFT_TREEFocusChanged();
    };
    // Stretch 2 here against 3 for the centre column gives the tree about two fifths of the width,
    // so about 240 of 600 pixels.
    layout->addWidget(vtLEFT_TREE, 2);

    auto *centre = new QVBoxLayout;
    edtSEARCH_CEN_LISTBOX = NewEdit(crdTREE_AND_LISTBOX, this, QStringLiteral("edtSEARCH_CEN_LISTBOX"), QString());
    edtSEARCH_CEN_LISTBOX->setMinimumHeight(30);
    edtSEARCH_CEN_LISTBOX->Label().SetCaption(QStringLiteral("Поиск ..."));
    edtSEARCH_CEN_LISTBOX->Label().SetPosition(TkvtLabelPosition::lpInside);
    centre->addWidget(edtSEARCH_CEN_LISTBOX);
    vtaCENTER_LISTBOX = NewListGrid(crdTREE_AND_LISTBOX, this, QStringLiteral("vtaCENTER_LISTBOX"), vtCENTER_LISTBOX);
    vtaCENTER_LISTBOX->SetSearchEdit(edtSEARCH_CEN_LISTBOX);
    // Tree mode without a parent field: every row stands at the top.
    vtaCENTER_LISTBOX->SetUseTreeMode(true);
    vtaCENTER_LISTBOX->OnClick = [this](TkvtVTAdapter *ASender, TkvtDataRecord *, TreeGrid::TTreeNode *, int, bool &) {
        vtaListBoxClick(ASender);
    };
    centre->addWidget(vtCENTER_LISTBOX, 1);
    layout->addLayout(centre, 3);
}

// Only the controls are made here. Their values arrive in PreparePopup, where the current order
// tab sets up the bindings and its grid refreshes them.
void TfrmPopups::CreateOrderDetailsCard()
{
    crdORDER_DETAILS = AddCard(QStringLiteral("crdORDER_DETAILS"));
    auto *layout = new QVBoxLayout(crdORDER_DETAILS);
    layout->setContentsMargins(10, 10, 10, 0);
    kvtchbPOSTPAY_FL = NewCheckBox(crdORDER_DETAILS, this, QStringLiteral("kvtchbPOSTPAY_FL"), QStringLiteral("Постоплата заказа"));
    const QString group = QStringLiteral("ORD_DISC_MARKUP");
    kvtrbCOMMON_NOTHING = NewRadio(crdORDER_DETAILS, this, QStringLiteral("kvtrbCOMMON_NOTHING"),
                                   QStringLiteral("Без скидки\\наценки"), group, 0);
    kvtrbCOMMON_DISC = NewRadio(crdORDER_DETAILS, this, QStringLiteral("kvtrbCOMMON_DISC"), QStringLiteral("Скидка на заказ"), group, 1);
    kvtrbCOMMON_MARKUP =
        NewRadio(crdORDER_DETAILS, this, QStringLiteral("kvtrbCOMMON_MARKUP"), QStringLiteral("Наценка на заказ"), group, 2);
    kvtchbBLOCK_RECALC_FL =
        NewCheckBox(crdORDER_DETAILS, this, QStringLiteral("kvtchbBLOCK_RECALC_FL"), QStringLiteral("Блокировка изменений"));
    kvtedtDISC_MARKUP_VAL = NewEdit(crdORDER_DETAILS, this, QStringLiteral("kvtedtDISC_MARKUP_VAL"), QStringLiteral("%"));
    for (QWidget *control : std::initializer_list<QWidget *>{kvtchbPOSTPAY_FL, kvtrbCOMMON_NOTHING, kvtrbCOMMON_DISC,
                                                             kvtrbCOMMON_MARKUP, kvtchbBLOCK_RECALC_FL, kvtedtDISC_MARKUP_VAL})
        layout->addWidget(control);
    layout->addStretch(1);
    paORDER_DET_BOTTOM = NewApplyPanel(crdORDER_DETAILS, QStringLiteral("paORDER_DET_BOTTOM"), QStringLiteral("Применить"),
                                       [this](const QString &AId) { paPAY_TOPElementClickEx(AId); });
    layout->addWidget(paORDER_DET_BOTTOM);
}

void TfrmPopups::CreateItemDetailsCard()
{
    crdITEM_DETAILS = AddCard(QStringLiteral("crdITEM_DETAILS"));
    auto *cardLayout = new QVBoxLayout(crdITEM_DETAILS);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    smpITEM_DET_1 = new QWidget(crdITEM_DETAILS);
    smpITEM_DET_1->setObjectName(QStringLiteral("smpITEM_DET_1"));
    auto *layout = new QVBoxLayout(smpITEM_DET_1);
    layout->setContentsMargins(10, 10, 10, 4);
    edtITEM_NAME = NewEdit(smpITEM_DET_1, this, QStringLiteral("edtITEM_NAME"), QStringLiteral("Наименование:"));
    layout->addWidget(edtITEM_NAME);

    const QString priceGroup = QStringLiteral("ITEM_PRICE");
    rbITEM_PRICE_1 = NewRadio(smpITEM_DET_1, this, QStringLiteral("rbITEM_PRICE_1"), QStringLiteral("Автоцена"), priceGroup, 1);
    rbITEM_PRICE_2 = NewRadio(smpITEM_DET_1, this, QStringLiteral("rbITEM_PRICE_2"), QStringLiteral("Цена вручную"), priceGroup, 2);
    // Checked before OnChange is assigned below. The handler would call SetItemPriceLayout, which
    // needs the spacer and the manual price panel, and neither exists yet at this point.
    rbITEM_PRICE_1->SetChecked(true);
    auto *prices = new QHBoxLayout;
    prices->addWidget(rbITEM_PRICE_1);
    prices->addWidget(rbITEM_PRICE_2);
    layout->addLayout(prices);
    // A binding takes OnChange over while it holds the button; a click still comes here.
    for (TkvtRadioButton *button : {rbITEM_PRICE_1, rbITEM_PRICE_2}) {
        button->OnChange = [this, button](QObject *) { rbITEM_PRICE_1Change(button); };
        button->OnClick = [this, button](QObject *) { rbITEM_PRICE_1Change(button); };
    }

    // An empty label that stands in for the manual price row. SetItemPriceLayout gives one of the
    // two the open height and the other the collapsed height, so their sum stays the same and the
    // controls below do not jump when the price mode changes.
    lblITEM_PRICE_SPACER = new TkvtLabel(smpITEM_DET_1, this);
    lblITEM_PRICE_SPACER->setObjectName(QStringLiteral("lblITEM_PRICE_SPACER"));
    lblITEM_PRICE_SPACER->SetCaption(QString());
    layout->addWidget(lblITEM_PRICE_SPACER);
    paITEM_MANUAL_PRICES = new QWidget(smpITEM_DET_1);
    paITEM_MANUAL_PRICES->setObjectName(QStringLiteral("paITEM_MANUAL_PRICES"));
    auto *manual = new QHBoxLayout(paITEM_MANUAL_PRICES);
    manual->setContentsMargins(0, 0, 0, 0);
    edtFIRST_MANUAL_PRICE = NewEdit(paITEM_MANUAL_PRICES, this, QStringLiteral("edtFIRST_MANUAL_PRICE"), QStringLiteral("Цена (С):"));
    edtRET_MANUAL_PRICE = NewEdit(paITEM_MANUAL_PRICES, this, QStringLiteral("edtRET_MANUAL_PRICE"), QStringLiteral("Цена (Р):"));
    manual->addWidget(edtFIRST_MANUAL_PRICE);
    manual->addWidget(edtRET_MANUAL_PRICE);
    layout->addWidget(paITEM_MANUAL_PRICES);

    const QString discGroup = QStringLiteral("ITEM_DISC");
    // The discount group starts at 0 while the price group starts at 1. These numbers are also the
    // values of the buttons, so the groups cannot simply be renumbered to match.
    rbITEM_DISC_1 = NewRadio(smpITEM_DET_1, this, QStringLiteral("rbITEM_DISC_1"), QStringLiteral("Без изменений"), discGroup, 0);
    rbITEM_DISC_2 = NewRadio(smpITEM_DET_1, this, QStringLiteral("rbITEM_DISC_2"), QStringLiteral("Скидка"), discGroup, 1);
    rbITEM_DISC_3 = NewRadio(smpITEM_DET_1, this, QStringLiteral("rbITEM_DISC_3"), QStringLiteral("Наценка"), discGroup, 2);
    auto *discounts = new QHBoxLayout;
    discounts->addWidget(rbITEM_DISC_1);
    discounts->addWidget(rbITEM_DISC_2);
    discounts->addWidget(rbITEM_DISC_3);
    layout->addLayout(discounts);
    edtITEM_DISC_PERCENT = NewEdit(smpITEM_DET_1, this, QStringLiteral("edtITEM_DISC_PERCENT"), QStringLiteral("Процент, %:"));
    layout->addWidget(edtITEM_DISC_PERCENT);

    cbbITEM_PAY_METHOD = new TkvtLookupComboBox(smpITEM_DET_1, this);
    cbbITEM_PAY_METHOD->setObjectName(QStringLiteral("cbbITEM_PAY_METHOD"));
    cbbITEM_PAY_METHOD->Label().SetCaption(QStringLiteral("Признак способа расчета:"));
    cbbITEM_VAT = new TkvtLookupComboBox(smpITEM_DET_1, this);
    cbbITEM_VAT->setObjectName(QStringLiteral("cbbITEM_VAT"));
    cbbITEM_VAT->Label().SetCaption(QStringLiteral("НДС:"));
    for (TkvtLookupComboBox *box : {cbbITEM_PAY_METHOD, cbbITEM_VAT}) {
        box->setMinimumHeight(44);
        layout->addWidget(box);
    }
    cardLayout->addWidget(smpITEM_DET_1, 1);
    paITEM_DET_BOTTOM = NewApplyPanel(crdITEM_DETAILS, QStringLiteral("paITEM_DET_BOTTOM"), QStringLiteral("Применить"),
                                      [this](const QString &AId) { paPAY_TOPElementClickEx(AId); });
    cardLayout->addWidget(paITEM_DET_BOTTOM);
    // Brings the heights in line with rbITEM_PRICE_1 being checked. It has to come after the
    // spacer and the panel have been created.
    SetItemPriceLayout(1);
}

void TfrmPopups::CreateCompDetailsCard()
{
    crdCOMP_DETAILS = AddCard(QStringLiteral("crdCOMP_DETAILS"));
    auto *layout = new QVBoxLayout(crdCOMP_DETAILS);
    layout->setContentsMargins(10, 10, 10, 0);
    kvtNAME_COMP = NewEdit(crdCOMP_DETAILS, this, QStringLiteral("kvtNAME_COMP"), QStringLiteral("Наименование компонента:"));
    layout->addWidget(kvtNAME_COMP);
    cbbDEVICE_ID = new TkvtLookupComboBox(crdCOMP_DETAILS, this);
    cbbDEVICE_ID->setObjectName(QStringLiteral("cbbDEVICE_ID"));
    cbbDEVICE_ID->Label().SetCaption(QStringLiteral("Устройство компонента:"));
    cbbDEVICE_ID->setMinimumHeight(44);
    // The window may be built without DMM, and the lookup is then skipped. PrepareCompDetails sets
    // it up again at each opening, with a device filter for the current component.
    if (DMM)
        cbbDEVICE_ID->SetupLookup(DMM->kvtHB_DEVICES, fNAME, fID, fNAME, TSortDirection::asdAscending);
    layout->addWidget(cbbDEVICE_ID);
    layout->addStretch(1);
    paCOMP_DET_BOTTOM = NewApplyPanel(crdCOMP_DETAILS, QStringLiteral("paCOMP_DET_BOTTOM"), QStringLiteral("Сохранить"),
                                      [this](const QString &AId) { paPAY_TOPElementClickEx(AId); });
    layout->addWidget(paCOMP_DET_BOTTOM);
}

// ---- Additional-work card ----

namespace {

// One edit of a work panel: its column (1 or 2), field and caption.
struct TAddworkField {
    int Column;
    // Used twice by NewAddworkPanel: as the end of the edit's object name and as the field name of
    // the control definition.
    const char *Field;
    // UTF-16 text, converted with QString::fromUtf16, so the Cyrillic captions do not depend on
    // the compiler's narrow character set.
    const char16_t *Caption;
};

// Within a column the controls are added in the order of this table. Two entries go to the first
// column and five to the second.
const TAddworkField kAddworkFields[] = {
    {1, "FIRST_PRICE", u"Произвольная цена (себестоимость):"},
    {1, "FIRST_COST", u"Произвольная сумма (себестоимость):"},
    {2, "RET_PRICE", u"Произвольная цена (розница):"},
    {2, "RET_COST", u"Произвольная сумма (розница):"},
    {2, "NUMBER_PER_ITEM", u"Количество на 1 изделие (переменная К1):"},
    {2, "ARBITRARY_NUMBER", u"Переменная ПК:"},
    {2, "EYELETS_DIST", u"Переменная РЛ:"},
};

// The edit panel of one kind of work: two columns of edits named edt<APrefix>_<FIELD>.
TkvtSmartPanel *NewAddworkPanel(QWidget *AParent, Widgets::TComponent *AOwner, const QString &AName, const QString &APrefix)
{
    auto *panel = new TkvtSmartPanel(AParent, AOwner);
    panel->setObjectName(AName);
    // Each algorithm shows at most one edit a column.
    panel->setFixedHeight(60);
    TkvtColumnDef &first = panel->Columns().Add();
    first.SetWidthPercent(50);
    TkvtColumnDef &second = panel->Columns().Add();
    second.SetWidthPercent(50);
    for (const TAddworkField &field : kAddworkFields) {
        const QString name = QLatin1String(field.Field);
        // With the prefix "PR" the first entry yields "edtPR_FIRST_PRICE", with "PO" it yields
        // "edtPO_FIRST_PRICE". The prefix keeps the names apart, because both panels are built
        // from the same table.
        TkvtEdit *edit = NewEdit(panel, AOwner, QStringLiteral("edt%1_%2").arg(APrefix, name), QString::fromUtf16(field.Caption));
        // Any column number other than 1 lands in the second column.
        TkvtControlDef &def = (field.Column == 1 ? first : second).Controls().Add();
        def.SetControl(edit);
        def.SetFieldName(name);
    }
    return panel;
}

// The comment has a panel apart from the price edits, with a single column. Its edit is named by
// the same pattern, for example "edtPO_COMMENT".
TkvtSmartPanel *NewCommentPanel(QWidget *AParent, Widgets::TComponent *AOwner, const QString &AName, const QString &APrefix)
{
    auto *panel = new TkvtSmartPanel(AParent, AOwner);
    panel->setObjectName(AName);
    panel->setFixedHeight(60);
    TkvtControlDef &def = panel->Columns().Add().Controls().Add();
    def.SetControl(NewEdit(panel, AOwner, QStringLiteral("edt%1_COMMENT").arg(APrefix), QStringLiteral("Примечание:")));
    def.SetFieldName(QStringLiteral("COMMENT"));
    return panel;
}

} // namespace

void TfrmPopups::CreateAddworksCard()
{
    crdADDWORKS = AddCard(QStringLiteral("crdADDWORKS"));
    auto *layout = new QVBoxLayout(crdADDWORKS);
    layout->setContentsMargins(10, 10, 10, 0);
    auto *row = new QHBoxLayout;
    auto *fields = new QVBoxLayout;
    smpPREPRESS = NewAddworkPanel(crdADDWORKS, this, QStringLiteral("smpPREPRESS"), QStringLiteral("PR"));
    smpPOSTPRESS = NewAddworkPanel(crdADDWORKS, this, QStringLiteral("smpPOSTPRESS"), QStringLiteral("PO"));
    smpCOMMENT_PR = NewCommentPanel(crdADDWORKS, this, QStringLiteral("smpCOMMENT_PR"), QStringLiteral("PR"));
    smpCOMMENT_PO = NewCommentPanel(crdADDWORKS, this, QStringLiteral("smpCOMMENT_PO"), QStringLiteral("PO"));
    // All four panels are stacked in one column, the two kinds of work one after the other and the
    // comments below them; the stretch after them takes the spare height.
    for (QWidget *panel : std::initializer_list<QWidget *>{smpPREPRESS, smpPOSTPRESS, smpCOMMENT_PR, smpCOMMENT_PO})
        fields->addWidget(panel);
    fields->addStretch(1);
    row->addLayout(fields, 3);
    paCALC_INFO2 = NewPanel(crdADDWORKS, QStringLiteral("paCALC_INFO2"), QString(), 0);
    paCALC_INFO2->SetStyleSheet(AddworkInfoCss());
    paCALC_INFO2->setMinimumWidth(280);
    row->addWidget(paCALC_INFO2, 2);
    layout->addLayout(row, 1);
    paADDWORKS_BOTTOM = NewApplyPanel(crdADDWORKS, QStringLiteral("paADDWORKS_BOTTOM"), QStringLiteral("ОК"),
                                      [this](const QString &AId) { paPAY_TOPElementClickEx(AId); });
    layout->addWidget(paADDWORKS_BOTTOM);
}

void TfrmPopups::CreatePaymentCard()
{
    crdPAYMENT = AddCard(QStringLiteral("crdPAYMENT"));
    auto *layout = new QVBoxLayout(crdPAYMENT);
    layout->setContentsMargins(6, 6, 6, 0);

    paPAY_TOOLS = NewButtonPanel(crdPAYMENT, QStringLiteral("paPAY_TOOLS"),
                                 Button(QStringLiteral("hteADD_PAYMENT"), QStringLiteral("+ Платеж")) +
                                     Button(QStringLiteral("hteDELETE_PAYMENT"), QStringLiteral("🗑"),
                                            QStringLiteral("Удалить платеж")),
                                 40, [this](const QString &AId) { paPAY_TOPElementClickEx(AId); });
    layout->addWidget(paPAY_TOOLS);

    vtPAYMENT = new TreeGrid::TVirtualTreeGrid(crdPAYMENT);
    vtPAYMENT->setObjectName(QStringLiteral("vtPAYMENT"));
    // Built directly and not with NewListGrid, because this grid has three captioned columns and
    // keeps its header.
    vtaPAYMENT = new TkvtVTAdapter(this, this);
    vtaPAYMENT->setObjectName(QStringLiteral("vtaPAYMENT"));
    vtaPAYMENT->Font().SetSize(kGridFontSize);
    vtaPAYMENT->SetTree(vtPAYMENT);
    vtaPAYMENT->AddColumn(QStringLiteral("Дата оплаты"), QStringLiteral("PAYMENT_DAY")).SetFormat(QStringLiteral("dd.mm.yy"));
    vtaPAYMENT->AddColumn(QStringLiteral("Сумма"), QStringLiteral("PAYMENT_SUM"), QString(), 100, TkvtTextAlignment::dtaRight)
        .SetFormat(QStringLiteral("#,##0.00"));
    vtaPAYMENT->AddColumn(QStringLiteral("Примечание"), QStringLiteral("PAYMENT_COMMENT"));
    vtaPAYMENT->FlexColumns().SetEnabled(true);
    // The three shares add up to the full width: 30 + 30 + 40 = 100.
    vtaPAYMENT->FlexColumns().SetColumnPercent(0, 30);
    vtaPAYMENT->FlexColumns().SetColumnPercent(1, 30);
    vtaPAYMENT->FlexColumns().SetColumnPercent(2, 40);
    layout->addWidget(vtPAYMENT, 1);

    auto *fields = new QHBoxLayout;
    edtPAY_DATE = new TkvtDateEdit(crdPAYMENT, this);
    edtPAY_DATE->setObjectName(QStringLiteral("edtPAY_DATE"));
    edtPAY_DATE->Label().SetCaption(QStringLiteral("Дата оплаты:"));
    // The day is shown but not typed in; AddPayment gives it the current time when the row is
    // made.
    edtPAY_DATE->SetReadOnly(true);
    edtPAY_DATE->setMinimumHeight(44);
    fields->addWidget(edtPAY_DATE, 1);
    edtPAY_SUM = NewEdit(crdPAYMENT, this, QStringLiteral("edtPAY_SUM"), QStringLiteral("Сумма:"));
    fields->addWidget(edtPAY_SUM, 1);
    layout->addLayout(fields);

    // Each number becomes an id such as "50_perc", and paPAY_PERCElementClickEx reads the share
    // back from the part before the underscore. Another share needs only another number here.
    static const int kShares[] = {100, 50, 30, 10};
    QString shares;
    for (const int share : kShares)
        shares += Button(QStringLiteral("%1_perc").arg(share), QStringLiteral("%1 %").arg(share),
                         QStringLiteral("Внести %1 % от суммы заказа\\заявки").arg(share));
    paPAY_PERC = NewButtonPanel(crdPAYMENT, QStringLiteral("paPAY_PERC"), shares, 40,
                                [this](const QString &AId) { paPAY_PERCElementClickEx(AId); });
    layout->addWidget(paPAY_PERC);

    memPAY_COMMENT = new TkvtMemo(crdPAYMENT, this);
    memPAY_COMMENT->setObjectName(QStringLiteral("memPAY_COMMENT"));
    memPAY_COMMENT->Label().SetCaption(QStringLiteral("Примечание:"));
    memPAY_COMMENT->setMinimumHeight(60);
    layout->addWidget(memPAY_COMMENT);

    // The three editors work on the grid's current row. When the list or the row is changed from
    // code, RefreshBindings must follow, as in PreparePayments and AddPayment, so that they show
    // the new row.
    vtaPAYMENT->AddBinding(edtPAY_DATE, QStringLiteral("PAYMENT_DAY"));
    vtaPAYMENT->AddBinding(edtPAY_SUM, QStringLiteral("PAYMENT_SUM"));
    vtaPAYMENT->AddBinding(memPAY_COMMENT, QStringLiteral("PAYMENT_COMMENT"));

    paPAY_TOP = NewApplyPanel(crdPAYMENT, QStringLiteral("paPAY_TOP"), QStringLiteral("Сохранить"),
                              [this](const QString &AId) { paPAY_TOPElementClickEx(AId); });
    layout->addWidget(paPAY_TOP);
}

void TfrmPopups::CreateListCards()
{
    crdEMPLOYEE_LIST = AddCard(QStringLiteral("crdEMPLOYEE_LIST"));
    lbEmployeeList = new QListWidget(crdEMPLOYEE_LIST);
    lbEmployeeList->setObjectName(QStringLiteral("lbEmployeeList"));
    Widgets::SetAlign(lbEmployeeList, Widgets::TAlign::alClient);

    crdTEMPL_ICONS = AddCard(QStringLiteral("crdTEMPL_ICONS"));
    paTEMPL_ICONS = NewPanel(crdTEMPL_ICONS, QStringLiteral("paTEMPL_ICONS"), QString(), 0);
    // The icons are the 100 x 100 pictures, each by its row id.
    paTEMPL_ICONS->SetImageResolver([](const QString &ASource) {
        // ASource is the src that PrepareTemplIcons writes, which is the bare row id: the picture
        // of icon 7 is asked for as "svg_vil_2_100_100/7". Without DMM the answer is an empty
        // image.
        return DMM ? DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_2_100_100/") + ASource) : QImage();
    });
    paTEMPL_ICONS->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        paTEMPL_ICONSElementClickEx(AEvent.Element.Id());
    };
    Widgets::SetAlign(paTEMPL_ICONS, Widgets::TAlign::alClient);

    crdNEW_COMP = AddCard(QStringLiteral("crdNEW_COMP"));
    lbNEW_COMP = new QListWidget(crdNEW_COMP);
    lbNEW_COMP->setObjectName(QStringLiteral("lbNEW_COMP"));
    Widgets::SetAlign(lbNEW_COMP, Widgets::TAlign::alClient);

    for (QListWidget *listBox : {lbEmployeeList, lbNEW_COMP}) {
        QFont font = listBox->font();
        // kGridFontSize is the point size given to the grids as well, converted because this font
        // is set in pixels.
        font.setPixelSize(Widgets::PointsToPixels(kGridFontSize));
        listBox->setFont(font);
        // The lambda remembers its list box because one handler serves both; the clicked item is
        // dropped, as scListBoxClick works from the box's current item.
        connect(listBox, &QListWidget::itemClicked, this, [this, listBox](QListWidgetItem *) { scListBoxClick(listBox); });
        new TListBoxKeys(listBox, this);
    }
}

// This card has no apply button. The boxes are read when the window hides, in FormHide, so closing
// the popup in any way keeps the choice.
void TfrmPopups::CreateBlancMenuCard()
{
    crdBLANC_MENU = AddCard(QStringLiteral("crdBLANC_MENU"));
    auto *layout = new QVBoxLayout(crdBLANC_MENU);
    layout->setContentsMargins(10, 10, 10, 10);
    chbOPT_SHOW_LOGO = NewCheckBox(crdBLANC_MENU, this, QStringLiteral("chbOPT_SHOW_LOGO"), QStringLiteral("Лого"));
    chbOPT_SHOW_REQ = NewCheckBox(crdBLANC_MENU, this, QStringLiteral("chbOPT_SHOW_REQ"), QStringLiteral("Реквизиты"));
    // The user cannot change this box, yet FormHide copies its state along with the others.
    chbOPT_SHOW_REQ->setEnabled(false);
    chbOPT_SHOW_BARQR_CODE =
        NewCheckBox(crdBLANC_MENU, this, QStringLiteral("chbOPT_SHOW_BARQR_CODE"), QStringLiteral("Штрих-код\\QR-код"));
    chbOPT_SHOW_STAMP = NewCheckBox(crdBLANC_MENU, this, QStringLiteral("chbOPT_SHOW_STAMP"), QStringLiteral("Печать"));
    chbOPT_SHOW_SIGNATURE = NewCheckBox(crdBLANC_MENU, this, QStringLiteral("chbOPT_SHOW_SIGNATURE"), QStringLiteral("Подпись"));
    for (TkvtCheckBox *box : {chbOPT_SHOW_LOGO, chbOPT_SHOW_REQ, chbOPT_SHOW_BARQR_CODE, chbOPT_SHOW_STAMP, chbOPT_SHOW_SIGNATURE})
        layout->addWidget(box);
    layout->addStretch(1);
}

// ---------------------------------------------------------------------------------------------
// Preparing

void TfrmPopups::PreparePopup(IPopupHost *AHost, QWidget *ACard, TkvtDataList *ATable, int AParam)
{
    // The card is turned first: that triggers the resizing to this page, and later steps such as
    // AcceptListBoxItem and FormHide decide by the current card. A card without a branch below,
    // such as crdBLANC_MENU, is shown as it stands.
    PopupCards->setCurrentWidget(ACard);
    if (ACard == crdPERIOD) {
        // The calendars start from the host's period. Nothing is written back until the OK button
        // in pafsBOTTOMElementClickEx.
        mcaSTART_PERIOD->SetDate(AHost->GetStartPeriod());
        mcaEND_PERIOD->SetDate(AHost->GetEndPeriod());
    } else if (ACard == crdSIMPLE_LISTBOX) {
        PrepareSimpleList(AHost, ATable, AParam);
    } else if (ACard == crdORDER_DETAILS) {
        if (IFrORDER *tab = CurrentOrderTab()) {
            // The bindings are set up before the refresh, because the refresh is what carries the
            // current order's values into the bound controls.
            tab->SetupDropDownBindings();
            if (TkvtVTAdapter *grid = tab->vtaWO_ORDERS())
                grid->RefreshBindings();
        }
    } else if (ACard == crdITEM_DETAILS) {
        PrepareItemDetails(AHost);
    } else if (ACard == crdCOMP_DETAILS) {
        PrepareCompDetails(AHost);
    } else if (ACard == crdTEMPL_ICONS) {
        PrepareTemplIcons();
    } else if (ACard == crdADDWORKS) {
        PrepareAddworks(AHost, ATable, AParam);
    } else if (ACard == crdTREE_AND_LISTBOX) {
        // Two pickers share this card, and the host's active element tells which is wanted, so the
        // host must set it before asking for the popup. With any other element the card keeps its
        // previous contents.
        const THtElements element = AHost->GetActiveFilterElement();
        if (element == THtElements::hteADD_MATERIAL)
            PrepareMaterialsPicker(AHost);
        else if (element == THtElements::hteAPPEND_PREPRESS || element == THtElements::hteAPPEND_POSTPRESS)
            PrepareWorksPicker(ATable, AParam);
    } else if (ACard == crdPAYMENT) {
        PreparePayments();
    } else if (ACard == crdEMPLOYEE_LIST) {
        PrepareEmployeeList();
    } else if (ACard == crdNEW_COMP) {
        PrepareNewCompList();
    }
}

// Opens a plain list without a host. It turns to ACard but fills the simple list, so it is meant
// for crdSIMPLE_LISTBOX.
void TfrmPopups::PrepareTasksFilterPopup(QWidget *ACard, TkvtDataList *ATable)
{
    PopupCards->setCurrentWidget(ACard);
    edtSEARCH_SIM_LISTBOX->setVisible(false);
    // The grid is shared and may still carry a base filter such as DELETED = FALSE from its last
    // use, so that is dropped before the new list is attached.
    vtaSIM_LISTBOX->SetBaseFilter(QString());
    vtaSIM_LISTBOX->SetDataList(ATable);
    vtaSIM_LISTBOX->ApplyFilterAndSort(QString(), fID);
    vtaSIM_LISTBOX->ClearSelection();
}

// Formats and contractors come from fixed DMM lists and get the search box; every other element
// shows the list passed in ATable, without search. AParam counts only for contractors, as their
// customer type.
void TfrmPopups::PrepareSimpleList(IPopupHost *AHost, TkvtDataList *ATable, int AParam)
{
    const THtElements element = AHost->GetActiveFilterElement();
    if (element == THtElements::hteADD_FORMAT || element == THtElements::hteADD_CONTRACTOR) {
        const bool format = element == THtElements::hteADD_FORMAT;
        // Contractors are shown, searched and sorted by their short name, formats by fNAME. The
        // one variable keeps these three uses in step.
        const QString field = format ? fNAME : QStringLiteral("ORG_SHORT_NAME");
        SetListField(vtaSIM_LISTBOX, field);
        edtSEARCH_SIM_LISTBOX->setVisible(true);
        vtaSIM_LISTBOX->SetDataList(format ? DMM->kvtHB_LAYOUTS : DMM->kvtHB_CUSTOMERS);
        vtaSIM_LISTBOX->SetBaseFilter(format ? kDeletedFalse
                                             : QStringLiteral("DELETED = FALSE AND CUSTOMER_TYPE_ID = %1").arg(AParam));
        vtaSIM_LISTBOX->ApplyFilterAndSort(QString(), field);
    } else {
        // An earlier contractor lookup may have left the column on ORG_SHORT_NAME, so it is put
        // back to the common name field.
        SetListField(vtaSIM_LISTBOX, fNAME);
        edtSEARCH_SIM_LISTBOX->setVisible(false);
        vtaSIM_LISTBOX->SetDataList(ATable);
        // Not every list passed in has a DELETED column, and a filter may only name fields that
        // exist. The null test comes first because HasDeletedColumn reads the table.
        vtaSIM_LISTBOX->SetBaseFilter(ATable && HasDeletedColumn(ATable) ? kDeletedFalse : QString());
        switch (element) {
        case THtElements::htecbSTATUSES:
            // Statuses of several kinds share one list, and the host's order list mode picks its
            // own: mode 2 gives "TABLE_ID = 2".
            vtaSIM_LISTBOX->ApplyFilterAndSort(QStringLiteral("TABLE_ID = %1").arg(int(AHost->GetOrderListMode())), fID);
            break;
        case THtElements::htecbMANAGERS:
            // Leaves out the row with ID -1, blocked users and every role except 0, 1 and 10.
            vtaSIM_LISTBOX->ApplyFilterAndSort(
                QStringLiteral("ID<>-1 AND USER_BLOCKED=FALSE AND (ROLE_ID=0 OR ROLE_ID=1 OR ROLE_ID=10)"), fID);
            break;
        case THtElements::htecbPAY_TYPES:
        case THtElements::htecbPAY_SIZES:
        case THtElements::htecbWAREHOUSES:
        case THtElements::htecbFILTER_TAGS:
        case THtElements::htecbDOCS_STATUSES:
        case THtElements::htecbOUR_FIRMS:
            vtaSIM_LISTBOX->ApplyFilterAndSort(QString(), fID);
            break;
        default:
            break;
        }
    }
    // No row stays selected from the previous use, so the popup opens without a choice already
    // made.
    vtaSIM_LISTBOX->ClearSelection();
}

void TfrmPopups::PrepareItemDetails(IPopupHost *AHost)
{
    // Without an order tab the bindings are left alone, but the layout and the enabled states
    // below are still set.
    if (IFrORDER *tab = CurrentOrderTab()) {
        tab->SetupDropDownBindings();
        if (TkvtDataNavigator *items = AHost->GetNavProd())
            items->UpdateAllBindings();
    }
    // While a binding holds the radio button its change does not reach rbITEM_PRICE_1Change, so
    // the layout is set here from the state the bindings have just loaded.
    SetItemPriceLayout(rbITEM_PRICE_1->Checked() ? 1 : 2);
    // An order-wide discount or mark-up leaves the item none of its own.
    const TkvtDataRecord *order = AHost->GetCurrentOrderRecord();
    // Having no current order counts as having no order-wide discount. With type 0 the four
    // controls are enabled; with 1 or 2 they are all disabled.
    const bool ownDiscount = !order || order->GetInt(QStringLiteral("ORD_DISC_MARKUP_TYPE_ID")) == 0;
    for (QWidget *control : std::initializer_list<QWidget *>{rbITEM_DISC_1, rbITEM_DISC_2, rbITEM_DISC_3, edtITEM_DISC_PERCENT})
        control->setEnabled(ownDiscount);
}

void TfrmPopups::PrepareCompDetails(IPopupHost *AHost)
{
    TkvtDataNavigator *components = AHost->GetNavProdComp();
    const TkvtDataRecord *component = components ? components->CurrentRecord() : nullptr;
    const QString text = component ? component->GetStr(QStringLiteral("DEVICE_TYPES_IDS")) : QString();
    // The list goes into the filter as integers only: anything else offers no device at all.
    const QString filter = DeviceTypes::DevicesFilter(DeviceTypes::ParseDeviceTypeIDs(text));
    // The lookup gets its new filter before the bindings are updated, so the component's device is
    // looked up in the list that fits its device types.
    cbbDEVICE_ID->SetupLookup(DMM->kvtHB_DEVICES, fNAME, fID, fNAME, TSortDirection::asdAscending, filter);
    if (components)
        components->UpdateAllBindings();
}

void TfrmPopups::PrepareTemplIcons()
{
    QString html;
    for (const TkvtDataRecord *icon : DMM->kvtHB_ST_ICONS->GetAll()) {
        // The id is written twice: in the element id "item_7", which the click handler takes
        // apart, and as the image source "7", which the panel's resolver turns into a picture.
        // Both places depend on this format.
        const QString id = QString::number(icon->GetInt64(fID));
        html += QStringLiteral("<div class=\"btn_mode\" id=\"item_%1\"><span>%2</span><br><img src=\"%1\"/></div>\r\n")
                    .arg(id, HtEscape(icon->GetStr(fNAME)));
    }
    paTEMPL_ICONS->SetHtml(QStringLiteral("<html><body>%1</body></html>").arg(html));
    paTEMPL_ICONS->Refresh();
}

// Offers only the materials bound to the current component's device. It marks them with FSHOW in
// the storage list, builds a tree of just the folders leading to them, and leaves the narrowing by
// folder to vtaLEFT_TREEFocusChanged.
void TfrmPopups::PrepareMaterialsPicker(IPopupHost *AHost)
{
    // Set before any list is attached, because the focus handler reads it to choose its filter,
    // and attaching or selecting can already move the focus.
    FMaterialsPicker = true;
    TkvtDataNavigator *components = AHost->GetNavProdComp();
    const TkvtDataRecord *component = components ? components->CurrentRecord() : nullptr;
    const qint64 device = component ? component->GetInt64(QStringLiteral("DEVICE_ID")) : 0;

    TkvtDataList *storage = DMM->kvtHB_STORAGE;
    vtaCENTER_LISTBOX->SetDataList(storage);
    vtaCENTER_LISTBOX->SetBaseFilter(QStringLiteral("DELETED = FALSE AND FSHOW = TRUE"));

    QHash<qint64, TkvtDataRecord *> materials;
    const std::vector<TkvtDataRecord *> items = storage->GetAll();
    materials.reserve(qsizetype(items.size()));
    {
    // The hold covers both the clearing and the marking pass and ends with this block, before the
    // tree is built. Together with the silent writes it keeps a large storage list from reporting
    // each flag separately.
    const TkvtEventsHold hold(storage);
    for (TkvtDataRecord *item : items) {
        // The flags live in the shared storage rows and may remain from another device, so every
        // row is cleared before the bound ones are marked.
        item->SetFieldSilent(kFSHOW, TFieldValue(false));
        // The map lets each binding find its material directly, without searching the storage list
        // once per binding.
        materials.insert(item->GetInt64(fID), item);
    }
    const QString externalParId = QStringLiteral("EXTERNAL_PAR_ID");
    const QString tableId = QStringLiteral("TABLE_ID");
    const QString stItemParId = QStringLiteral("ST_ITEM_PAR_ID");
    for (const TkvtDataRecord *binding : DMM->kvtHB_COMMON_BIND->GetAll()) {
        // A binding counts only if both parts fit: the same device, and the table number for
        // materials. EXTERNAL_PAR_ID alone could match a row that binds something else.
        if (binding->GetInt64(externalParId) != device || binding->GetInt(tableId) != kBindTableMaterials)
            continue;
        // The map gives null for an id that is not in storage, and such a binding is passed over,
        // as is one whose material is deleted.
        TkvtDataRecord *material = materials.value(binding->GetInt64(stItemParId));
        if (material && !material->GetBool(fDELETED))
            material->SetFieldSilent(kFSHOW, TFieldValue(true));
    }
    }

    // Every folder on the path from a root to a bound material; a deleted folder cuts the path.
    TkvtDataList *tree = FVirtStorageFolders.get();
    tree->Clear();
    QHash<qint64, const TkvtDataRecord *> folders;
    for (const TkvtDataRecord *folder : DMM->kvtHB_STORAGE_FO->GetAll())
        folders.insert(folder->GetInt64(fID), folder);
    QSet<qint64> present;
    std::vector<qint64> pending;
    // Adds one folder and queues its parent. Folders that are unknown, deleted or already added
    // stop here. The last test keeps a folder shared by many materials to one row, and it also
    // ends the walk should parents ever form a loop.
    const auto addFolder = [&](qint64 AID) {
        const TkvtDataRecord *folder = folders.value(AID);
        if (!folder || folder->GetBool(fDELETED) || present.contains(AID))
            return;
        present.insert(AID);
        TkvtDataRecord *row = tree->AddFast();
        row->LoadField(fID, TFieldValue(AID));
        row->LoadField(fPARENT_ID, TFieldValue(folder->GetInt64(fPARENT_ID)));
        row->LoadField(fNAME, TFieldValue(folder->GetStr(fNAME)));
        pending.push_back(folder->GetInt64(fPARENT_ID));
    };
    tree->BeginBatchInsert();
    for (const TkvtDataRecord *item : items)
        if (item->GetBool(kFSHOW))
            addFolder(item->GetInt64(fPARENT_ID));
    // Walks upwards until no parent is left. For a material in folder 12, whose parent is 5 at the
    // top, 12 is added and 5 queued, then 5 is added and 0 queued, and 0 is dropped as "no
    // parent". Children may thus be inserted before their parents.
    while (!pending.empty()) {
        const qint64 parent = pending.back();
        pending.pop_back();
        if (parent != 0)
            addFolder(parent);
    }
    tree->EndBatchInsert();

    vtaLEFT_TREE->SetBaseFilter(QString());
    vtaLEFT_TREE->SetDataList(tree);
    vtaLEFT_TREE->ApplyFilterAndSort(QString(), fNAME);
    vtaLEFT_TREE->SelectFirstDataRecord();
    // Called directly as well, so that the centre list gets its filter even if the tree is empty
    // and no folder can take the focus.
    vtaLEFT_TREEFocusChanged();
}

// Shows the works of ATable beside their folders, both limited to the work type AParam. The tree
// and the list must use the same type, or a folder could be offered whose works are not listed.
void TfrmPopups::PrepareWorksPicker(TkvtDataList *ATable, int AParam)
{
    FMaterialsPicker = false;
    const QString typeFilter = QStringLiteral("TYPE_ID = %1").arg(AParam);
    vtaCENTER_LISTBOX->SetDataList(ATable);
    vtaCENTER_LISTBOX->SetBaseFilter(kDeletedFalse);
    vtaCENTER_LISTBOX->ApplyFilter(typeFilter);
    vtaCENTER_LISTBOX->RefreshTree();
    vtaLEFT_TREE->SetDataList(DMM->kvtHB_ADDWORKS_FOLDERS);
    vtaLEFT_TREE->SetBaseFilter(kDeletedFalse);
    vtaLEFT_TREE->ApplyFilter(typeFilter);
    vtaLEFT_TREE->RefreshTree();
    // Once a folder has the focus, vtaLEFT_TREEFocusChanged builds the centre filter anew from the
    // host's active element and that folder, so it does not depend on the type filter set above.
    vtaLEFT_TREE->SelectFirstDataRecord();
}

void TfrmPopups::PreparePayments()
{
    IFrORDER *tab = CurrentOrderTab();
    if (!tab)
        return;
    vtaPAYMENT->SetDataList(tab->kvtWO_PAYMENTS());
    // AddPayment writes the same order id into PARENT_ID, which is why a new payment passes this
    // filter and appears at once.
    vtaPAYMENT->ApplyFilter(QStringLiteral("PARENT_ID = %1").arg(tab->CurOrderID()));
    vtaPAYMENT->SelectFirstDataRecord();
    // Refreshed explicitly so the three editors show the payments of this order, also when it has
    // none and nothing could be selected.
    vtaPAYMENT->RefreshBindings();
}

void TfrmPopups::PrepareEmployeeList()
{
    lbEmployeeList->clear();
    // A separate view carries the filter and the order, so the users list itself, which other
    // parts share, is not filtered.
    TkvtDataListView users(DMM->kvtHB_USERS);
    users.ApplyFilterAndSort(QStringLiteral("ROLE_ID >= 2 and ROLE_ID <= 9 and DELETED=FALSE"), fNAME);
    for (const TkvtDataRecord *user : users.ToArray()) {
        // Passing the list box as parent adds the item to it, and the box then owns the item;
        // clear above deletes the old ones.
        auto *item = new QListWidgetItem(user->GetStr(fNAME), lbEmployeeList);
        // The row id is all that is kept of the record. AcceptListBoxItem looks the user up again
        // by it when the item is chosen.
        item->setData(kItemTagRole, user->GetInt64(fID));
        item->setData(kItemDetailRole, user->GetStr(QStringLiteral("ROLE_USER")));
        item->setToolTip(user->GetStr(QStringLiteral("ROLE_USER")));
        if (DMM) {
            // The value of SEX is the name of the picture: 1 asks for "ilAVATAR_ICONS/1". If there
            // is no such image the item simply has no icon.
            const QImage avatar = DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/ilAVATAR_ICONS/%1").arg(user->GetInt(QStringLiteral("SEX"))));
            if (!avatar.isNull())
                item->setIcon(QIcon(QPixmap::fromImage(avatar)));
        }
    }
}

void TfrmPopups::PrepareNewCompList()
{
    lbNEW_COMP->clear();
    TkvtDataList *types = DMM->kvtHB_ST_COMP_TYPES;
    TkvtDataListView kinds(types);
    // The filter names DELETED only if the list has that column; the kinds are kept in id order,
    // not by name.
    kinds.ApplyFilterAndSort(HasDeletedColumn(types) ? kDeletedFalse : QString(), fID);
    for (const TkvtDataRecord *type : kinds.ToArray()) {
        auto *item = new QListWidgetItem(type->GetStr(fNAME), lbNEW_COMP);
        item->setData(kItemTagRole, type->GetInt64(fID));
    }
}

// ---------------------------------------------------------------------------------------------
// Choosing

void TfrmPopups::pafsBOTTOMElementClickEx(const QString &AElementId)
{
    if (AElementId == QLatin1String("hteAPPLY_CHANGES")) {
        const Rtl::TDateTime start = mcaSTART_PERIOD->Date();
        const Rtl::TDateTime end = mcaEND_PERIOD->Date();
        // The section that is open decides where the period goes: to the current order tab, or
        // into the shared fields used by the documents and audit sections. In any other section
        // the popup just closes.
        if (gPrimary.P == kSectionOrders) {
            if (IPopupHost *tab = CurrentOrderTabHost()) {
                tab->SetStartPeriod(start);
                tab->SetEndPeriod(end);
            }
        } else if (gPrimary.P == kSectionDocs || gPrimary.P == kSectionAudit) {
            gPrimary.FiltAudStartPeriod = start;
            gPrimary.FiltAudEndPeriod = end;
        }
        // There is no row to hand over for a period, so null is passed; the dates have been stored
        // before this call so that whoever reacts to the closing finds them.
        TkvtDropDownForm::AcceptAndClose(nullptr);
        return;
    }
    bool ok = false;
    // Preset ids are plain numbers. An id that is not a number leaves ok false, and the click has
    // no effect.
    const int preset = AElementId.toInt(&ok);
    Rtl::TDateTime start, end;
    if (ok && PeriodPresetRange(preset, Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()), start, end)) {
        // A preset only fills the calendars. The window stays open so the dates can be adjusted
        // before OK.
        mcaSTART_PERIOD->SetDate(start);
        mcaEND_PERIOD->SetDate(end);
    }
}

// Common handler for the apply buttons of five cards and for the payment tools. For apply it works
// out from the open card which row the popup hands over.
void TfrmPopups::paPAY_TOPElementClickEx(const QString &AElementId)
{
    const int element = HtElementFromId(AElementId);
    IFrORDER *tab = CurrentOrderTab();
    if (element == int(THtElements::hteAPPLY_CHANGES)) {
        TkvtDataRecord *row = nullptr;
        IPopupHost *host = CurrentOrderTabHost();
        QWidget *card = ActiveCard();
        if (host && card == crdORDER_DETAILS) {
            // The host is told which card was applied before the popup closes, so code that runs
            // on acceptance can already tell the cards apart.
            host->SetActiveFilterElement(THtElements::hteSHOW_ORDER_DETAILS);
            row = host->GetCurrentOrderRecord();
        } else if (host && card == crdITEM_DETAILS) {
            host->SetActiveFilterElement(THtElements::hteSHOW_ITEM_DETAILS);
            row = host->GetNavProd() ? host->GetNavProd()->CurrentRecord() : nullptr;
        } else if (host && card == crdCOMP_DETAILS) {
            host->SetActiveFilterElement(THtElements::hteSHOW_COMP_DETAILS);
            row = host->GetNavProdComp() ? host->GetNavProdComp()->CurrentRecord() : nullptr;
        }
        // For the additional-work and payment cards, or without a host, row is still null and the
        // popup is accepted without a record.
        TkvtDropDownForm::AcceptAndClose(row);
    } else if (element == int(THtElements::hteADD_PAYMENT) && tab) {
        if (!AddPayment(*tab))
            return;
        // The new payment starts with the sum 0; with the whole text selected, the first key typed
        // replaces it.
        edtPAY_SUM->SetFocus();
        edtPAY_SUM->SelectAll();
    } else if (element == int(THtElements::hteDELETE_PAYMENT)) {
        vtaPAYMENT->DeleteSelected();
    }
}

// Adds a payment to the order open in ATab and makes it the current row. Returns null if no
// payment list is attached yet, which PreparePayments does. paPAY_PERCElementClickEx uses it too
// when no payment is selected.
TkvtDataRecord *TfrmPopups::AddPayment(IFrORDER &ATab)
{
    TkvtDataList *payments = vtaPAYMENT->DataList();
    if (!payments)
        return nullptr;
    const Rtl::TDateTime now = Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now());
    // The counter goes down by one for each new row, so -5 becomes -6 and two payments added one
    // after the other do not share an id.
    gPrimary.NegID -= 1;
    TkvtDataRecord *payment = payments->Add();
    // The new row is announced once, complete.
    payment->BeginUpdate();
    payment->SetField(fID, TFieldValue(qint64(gPrimary.NegID)));
    payment->SetField(fPARENT_ID, TFieldValue(ATab.CurOrderID()));
    payment->SetField(QStringLiteral("PAYMENT_DAY"), TFieldValue(now));
    payment->SetField(QStringLiteral("PAYMENT_SUM"), TFieldValue(0.0));
    payment->SetField(QStringLiteral("PAYMENT_COMMENT"), TFieldValue(QStringLiteral("Оплата")));
    payment->SetField(QStringLiteral("MANAGER_ID"), TFieldValue(qint64(DMM ? DMM->USER_ID : 0)));
    payment->SetField(QStringLiteral("ADDED"), TFieldValue(now));
    payment->EndUpdate();
    // The grid has to take in the new row before it can be selected, and the editors are refreshed
    // last, when the current row is the new one.
    vtaPAYMENT->RefreshAfterExternalChange();
    vtaPAYMENT->SelectRecord(payment);
    vtaPAYMENT->RefreshBindings();
    return payment;
}

void TfrmPopups::paPAY_PERCElementClickEx(const QString &AElementId)
{
    IFrORDER *tab = CurrentOrderTab();
    if (!tab || !AElementId.contains(u'_'))
        return;
    bool ok = false;
    // For "30_perc" the part before the first underscore is "30". Ids without an underscore were
    // turned away above, and a part that is no number leaves ok false.
    const int share = AElementId.section(u'_', 0, 0).toInt(&ok);
    const TkvtDataRecord *order = tab->vtaWO_ORDERS() ? tab->vtaWO_ORDERS()->CurrentRecord() : nullptr;
    if (!ok || !order)
        return;
    // On a card without a payment chosen the share makes the payment.
    TkvtDataRecord *payment = vtaPAYMENT->CurrentRecord();
    if (!payment)
        payment = AddPayment(*tab);
    if (!payment)
        return;
    // A share of 30 from a retail sum of 2400 is 2400 * 30 / 100 = 720. The division by 100.0
    // keeps fractions.
    const double sum = order->GetFloat(QStringLiteral("RETAIL_SUM")) * share / 100.0;
    vtaPAYMENT->FieldPostValue(payment, QStringLiteral("PAYMENT_SUM"), TFieldValue(sum));
}

void TfrmPopups::paTEMPL_ICONSElementClickEx(const QString &AElementId)
{
    if (!AElementId.contains(QLatin1String("item_")))
        return;
    bool ok = false;
    // Takes the part after the first underscore, so "item_7" gives 7. This mirrors the ids written
    // by PrepareTemplIcons.
    const qint64 id = AElementId.section(u'_', 1, 1).toLongLong(&ok);
    if (!ok)
        return;
    // If no icon has this id, nothing is accepted and the popup stays open.
    if (TkvtDataRecord *icon = DMM->kvtHB_ST_ICONS->FindByField(fID, TFieldValue(id)))
        TkvtDropDownForm::AcceptAndClose(icon);
}

// Refilters the centre list for the focused folder. FMaterialsPicker tells which of the two
// pickers has the card, since materials are filtered by FSHOW and folder level, and works by type
// and folder.
void TfrmPopups::vtaLEFT_TREEFocusChanged()
{
    TreeGrid::TTreeNode *node = vtLEFT_TREE->FocusedNode();
    const TkvtDataRecord *folder = node ? vtaLEFT_TREE->GetRecordFromNode(node) : nullptr;
    if (FMaterialsPicker) {
        // The starting filter shows all materials marked for the device. It stays in force when no
        // folder has the focus, where level is -1, and for folders below the second level.
        QString filter = kMaterialsShown;
        const int level = folder ? vtLEFT_TREE->NodeLevel(node) : -1;
        if (level == 0) {
            // A top folder shows the materials of its direct subfolders. With subfolders 12 and 14
            // the filter ends in "AND (PARENT_ID = 12 OR PARENT_ID = 14)". The brackets matter,
            // because AND binds tighter than OR.
            const qint64 root = folder->GetInt64(fID);
            QStringList terms;
            for (const TkvtDataRecord *child : FVirtStorageFolders->GetAll())
                if (child->GetInt64(fPARENT_ID) == root)
                    terms << QStringLiteral("PARENT_ID = %1").arg(child->GetInt64(fID));
            filter = terms.isEmpty() ? QStringLiteral("DELETED = FALSE AND FSHOW = FALSE")
                                     : kMaterialsShown + QStringLiteral(" AND (") + terms.join(QStringLiteral(" OR ")) + u')';
        } else if (level == 1) {
            filter = QStringLiteral("DELETED = FALSE AND FSHOW = TRUE AND PARENT_ID = %1").arg(folder->GetInt64(fID));
        }
        vtaCENTER_LISTBOX->ApplyFilter(filter);
        return;
    }
    // The popup does not remember its host, so it is found again through the section that is open.
    // In other sections owner stays null and only the folder narrows the list.
    IPopupHost *owner = nullptr;
    if (gPrimary.P == kSectionOrders)
        owner = CurrentOrderTabHost();
    else if (gPrimary.P == kSectionService)
        owner = dynamic_cast<IPopupHost *>(gOrders.FrSERVICE);
    QString filter;
    if (owner && owner->GetActiveFilterElement() == THtElements::hteAPPEND_PREPRESS)
        filter = QStringLiteral("TYPE_ID = 1");
    else if (owner && owner->GetActiveFilterElement() == THtElements::hteAPPEND_POSTPRESS)
        filter = QStringLiteral("TYPE_ID = 2");
    // The joining AND is needed only after a type condition: the result is "TYPE_ID = 2 AND
    // PARENT_ID = 7" or just "PARENT_ID = 7".
    if (folder)
        filter += (filter.isEmpty() ? QStringLiteral("PARENT_ID = ") : QStringLiteral(" AND PARENT_ID = ")) +
                  QString::number(folder->GetInt64(fID));
    vtaCENTER_LISTBOX->ApplyFilterAndSort(filter, fNAME);
}

// A click that leaves the grid without a current record does nothing, so the popup closes only
// with a real row.
void TfrmPopups::vtaListBoxClick(TkvtVTAdapter *ASender)
{
    if (TkvtDataRecord *row = ASender->CurrentRecord())
        TkvtDropDownForm::AcceptAndClose(row);
}

void TfrmPopups::AcceptListBoxItem(QListWidget *AListBox)
{
    const QListWidgetItem *item = AListBox->currentItem();
    // In a Qt list the current item need not be selected, and such an item is not taken as a
    // choice.
    if (!item || !item->isSelected())
        return;
    const qint64 tag = item->data(kItemTagRole).toLongLong();
    TkvtDataList *table = nullptr;
    // The tag is just an id, and both list boxes use the same role for it, so the open card
    // decides in which table it is looked up. On another card table stays null and nothing is
    // accepted.
    if (ActiveCard() == crdEMPLOYEE_LIST)
        table = DMM->kvtHB_USERS;
    else if (ActiveCard() == crdNEW_COMP)
        table = DMM->kvtHB_ST_COMP_TYPES;
    if (TkvtDataRecord *row = table ? table->FindByField(fID, TFieldValue(tag)) : nullptr)
        TkvtDropDownForm::AcceptAndClose(row);
}

void TfrmPopups::scListBoxClick(QListWidget *ASender) { AcceptListBoxItem(ASender); }

void TfrmPopups::scListBoxKeyDown(QListWidget *ASender, int AKey)
{
    if (AKey == 13)
        AcceptListBoxItem(ASender);
}

// Layout 1 opens the empty spacer and folds the manual prices away; layout 2 does the reverse.
// Other tags are ignored. The tags are those of rbITEM_PRICE_1 and rbITEM_PRICE_2.
void TfrmPopups::SetItemPriceLayout(int ATag)
{
    if (ATag != 1 && ATag != 2)
        return;
    // Painting is held until this object leaves the scope, so the moment when one height is
    // changed and the other is not never reaches the screen.
    const Widgets::TUpdatesSuspended suspended(this);
    lblITEM_PRICE_SPACER->setFixedHeight(ATag == 1 ? kItemSpacerOpenHeight : kItemCollapsedHeight);
    paITEM_MANUAL_PRICES->setFixedHeight(ATag == 1 ? kItemCollapsedHeight : kItemSpacerOpenHeight);
}

void TfrmPopups::rbITEM_PRICE_1Change(TkvtRadioButton *ASender)
{
    // Both buttons of the pair report here, including the one being switched off, so only the
    // checked one may set the layout.
    if (ASender->Checked())
        SetItemPriceLayout(int(ASender->Tag()));
}

// ---------------------------------------------------------------------------------------------
// Hiding

void TfrmPopups::hideEvent(QHideEvent *AEvent)
{
    // A spontaneous hide event comes from the window system, for instance on minimising, and is
    // not the end of the popup. Only a hide made by the program runs FormHide.
    QWidget::hideEvent(AEvent);
    if (!AEvent->spontaneous())
        FormHide();
}

void TfrmPopups::FormHide()
{
    // The bindings are put back only if the order tab still exists and has its data loaded. The
    // flag is cleared in either case, so a later hide does not try again.
    if (FAddworksBindingsDetached) {
        IFrORDER *tab = CurrentOrderTab();
        if (tab && tab->FDataLoaded())
            tab->SetupDropDownBindings();
        FAddworksBindingsDetached = false;
    }
    // Only the print options' own card says what the user chose; any other card leaves them.
    if (PopupCards->currentWidget() != crdBLANC_MENU)
        return;
    gPrimary.Opt_show_logo = chbOPT_SHOW_LOGO->Checked();
    gPrimary.Opt_show_req = chbOPT_SHOW_REQ->Checked();
    gPrimary.Opt_show_barqr_code = chbOPT_SHOW_BARQR_CODE->Checked();
    gPrimary.Opt_show_stamp = chbOPT_SHOW_STAMP->Checked();
    gPrimary.Opt_show_signature = chbOPT_SHOW_SIGNATURE->Checked();
    // The cast gives null if there is no blanks frame. The report is rebuilt only when that frame
    // is on screen, and after the options above have been stored, so that it can use the new
    // values.
    if (const auto *blanks = dynamic_cast<const QWidget *>(gSections.frmBLANKS); blanks && blanks->isVisible())
        gSections.frmBLANKS->RebuildReport();
}

// Opens ACard as a drop-down at an element of the host's panel. The card is prepared before the
// window is shown, so it appears already filled and fitted. Without the popup window or a card it
// returns at once, and AChosen is not called.
void ShowHostPopup(IPopupHost *AHost, Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, QWidget *ACard,
                   TkvtDataList *ATable, int AWidth, int AHeight, TkvtDropDownSelectProc AChosen)
{
    if (!frmPopups || !ACard)
        return;
    frmPopups->PreparePopup(AHost, ACard, ATable, 0);
    ShowDropDownAt(APanel, AElement, frmPopups, AWidth, AHeight, std::move(AChosen), false);
}
