// The data module's shared popup menus: cut, copy and paste, the order list's managers, document
// positions and documents from a bill, task priorities, customer and contact data, grid columns.

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDocPositions.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.ActionTag.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {


// Name of the dynamic property on a popup menu that holds the object it was opened for. Popup
// stores it before the menu opens, PopupComponent reads it back from a clicked item, and the
// handlers that act on a grid cast the result. The other handlers find their target through the
// focused widget, the current section or the current HTML element, so they work without this
// property.
const char *const kPopupComponentProperty = "PopupComponent";

// The record of the grid's focused row; nullptr when none.
TkvtDataRecord *FocusedRecord(const TkvtVTAdapter *AGrid)
{
    // An adapter may exist without a tree, so both are tested. Callers pass a null grid on purpose
    // and rely on getting nullptr back.
    if (!AGrid || !AGrid->Tree())
        return nullptr;
    TreeGrid::TTreeNode *node = AGrid->Tree()->FocusedNode();
    return node ? AGrid->GetRecordFromNode(node) : nullptr;
}

IFrORDER *CurrentOrderTab() { return gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr; }

// The name of the widget that has Qt's focus, as the hot-key handler sees the active control.
QString FocusedComponentName()
{
    const QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

// Files on the clipboard, as file managers put them there: local file URLs in the URI list, or
// the copied-files list after its "copy" or "cut" line.
bool ClipboardHasFiles()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return false;
    const QList<QUrl> urls = data->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl &AUrl) { return AUrl.isLocalFile(); }))
        return true;
    // The raw list is a verb on the first line and one URL per line after it. The search below
    // starts at index 1, or at the end of a list with no lines, so the verb is never parsed as a
    // URL. Each line is trimmed because a trailing carriage return would become part of the path.
    const QList<QByteArray> lines = data->data(QStringLiteral("x-special/gnome-copied-files")).split('\n');
    return std::any_of(lines.begin() + std::min<qsizetype>(1, lines.size()), lines.end(),
                       [](const QByteArray &ALine) { return QUrl(QString::fromUtf8(ALine.trimmed())).isLocalFile(); });
}

// Shown as typed: a single "&" is no accelerator.
QString PlainCaption(const QString &AText)
{
    QString caption = AText;
    // "R&D" becomes "R&&D", which Qt draws as "R&D"; left single, the ampersand would vanish and
    // underline the D.
    return caption.replace(u'&', QLatin1String("&&"));
}

// The copy items' base captions and the customer's (1 to 3) or contact's (4 to 7) fields.
struct TContraItem {
    const char16_t *Caption;
    const char16_t *Field;
};
// The order is part of the contract: entry i belongs to the item with tag i + 1, and the first
// kCustomerItems entries are read from the customer, the rest from the contact. A new customer
// field must go before the contact fields and raise kCustomerItems; the mniCPC array must have
// room for every entry.
constexpr TContraItem kContraItems[] = {
    {u"Копировать наименование", u"ORG_SHORT_NAME"}, {u"Копировать эл. почту", u"ORG_EMAIL"},
    {u"Копировать телефон", u"ORG_PHONE"},           {u"Копировать ФИО", u"FULLNAME"},
    {u"Копировать эл. почту", u"EMAIL"},             {u"Копировать моб. телефон", u"MOB_PHONE"},
    {u"Копировать стац. телефон", u"STAT_PHONE"},
};
constexpr int kCustomerItems = 3;

// The order in focus: the open tab's focused order in the orders section, the focused task row
// in the tasks section.
TkvtDataRecord *FocusedOrder()
{
    if (gPrimary.P == kSectionOrders) {
        const IFrORDER *tab = CurrentOrderTab();
        return tab ? FocusedRecord(tab->vtaWO_ORDERS()) : nullptr;
    }
    // A task row stands in for the order here because ContraValue needs no more from it than
    // CUSTOMER_ID and CONTACT_ID. In other sections the result is nullptr, which leaves the copy
    // items without a value.
    if (gPrimary.P == kSectionTasks && gSections.FrTASKS)
        return FocusedRecord(gSections.FrTASKS->vtaTASKS());
    return nullptr;
}

// The value behind copy item ATag (1 to 7), untrimmed; empty when there is none.
QString ContraValue(const TDMM &AModule, qintptr ATag)
{
    if (ATag < 1 || ATag > qintptr(std::size(kContraItems)))
        return {};
    const TkvtDataRecord *order = FocusedOrder();
    if (!order)
        return {};
    // Tag 2 is a customer item, so CUSTOMER_ID is looked up in the customers and ORG_EMAIL is
    // read. Tag 5 is above 3, so CONTACT_ID is looked up in the contacts and entry 4, EMAIL, is
    // read.
    const bool customer = ATag <= kCustomerItems;
    TkvtDataList *list = customer ? AModule.kvtHB_CUSTOMERS : AModule.kvtHB_CONTACTS;
    const qint64 id = order->GetInt64(customer ? QStringLiteral("CUSTOMER_ID") : QStringLiteral("CONTACT_ID"));
    const TkvtDataRecord *row = list ? list->FindByFieldFast(QStringLiteral("ID"), TFieldValue(id)) : nullptr;
    return row ? row->GetStr(QString::fromUtf16(kContraItems[ATag - 1].Field)) : QString();
}

} // namespace

TDMMMenus::~TDMMMenus()
{
    // These nine menus are created without a parent, so nothing else deletes them. Their items and
    // submenus are children of the menus and go with them; adding a submenu here would delete it
    // twice. A new top-level menu must be added to this list.
    for (QMenu *menu : {pmRestore, pmCOPY_PASTE, pmORDER_LIST, pmCOMP_ACT, pmDOCS, pmDOCS_MAIN, pmTASK_ACTIONS,
                        pmCOPY_PASTE_CONTRA, pmFOLDER})
        delete menu;
}

// The menus are built on the first call and the same set is returned afterwards. CreateMenus
// assigns FMenus only at its end, so code running inside it must use its local reference; a call
// to Menus() from there would start building again without end.
TDMMMenus &TDMM::Menus()
{
    if (!FMenus)
        CreateMenus();
    return *FMenus;
}

// Builds each menu with its items, tags and connections in one pass. A tag has meaning only to the
// handler its item is connected to: 1 is Ctrl+X for mniCUTClick but "activate" for
// mniACTIVATE_COMPClick. Items that share a handler therefore need distinct tags unless they are
// meant to do the same thing.
void TDMM::CreateMenus()
{
    auto menus = std::make_unique<TDMMMenus>();
    TDMMMenus &m = *menus;
    const auto menu = [](const char *AName) {
        auto *result = new QMenu;
        result->setObjectName(QLatin1String(AName));
        return result;
    };
    const auto item = [this](QMenu *AMenu, const char *AName, const QString &ACaption, qintptr ATag,
                             void (TDMM::*AHandler)(QAction *)) {
        QAction *action = AMenu->addAction(ACaption);
        action->setObjectName(QLatin1String(AName));
        Widgets::SetActionTag(action, ATag);
        // The triggered signal carries only the checked state, so the action is captured and
        // passed on for the handler to read its tag. Having the data module as context ends the
        // connection when the module is destroyed.
        if (AHandler)
            connect(action, &QAction::triggered, this, [this, action, AHandler] { (this->*AHandler)(action); });
        return action;
    };
    const auto separator = [](QMenu *AMenu, const char *AName) {
        QAction *action = AMenu->addSeparator();
        action->setObjectName(QLatin1String(AName));
        return action;
    };
    const auto submenu = [](QMenu *AMenu, const char *AName, const QString &ACaption) {
        QMenu *sub = AMenu->addMenu(ACaption);
        sub->setObjectName(QLatin1String(AName));
        // The menu and the action that represents it in the outer menu are separate objects, so
        // both get the name. It is the action that callers keep, to show, hide or enable the
        // submenu.
        sub->menuAction()->setObjectName(QLatin1String(AName));
        return sub;
    };
    const auto shortcut = &TDMM::mniCUTClick;

    m.pmRestore = menu("pmRestore");
    m.MenuItem1 = item(m.pmRestore, "MenuItem1", QStringLiteral("Восстановить запись"), 5, shortcut);

    m.pmCOPY_PASTE = menu("pmCOPY_PASTE");
    m.mniCUT = item(m.pmCOPY_PASTE, "mniCUT", QStringLiteral("Вырезать (CTRL + X)"), 1, shortcut);
    m.mniCOPY = item(m.pmCOPY_PASTE, "mniCOPY", QStringLiteral("Копировать (CTRL + C)"), 2, shortcut);
    m.mniPASTE = item(m.pmCOPY_PASTE, "mniPASTE", QStringLiteral("Вставить (CTRL + V)"), 3, shortcut);
    m.mniDELETE = item(m.pmCOPY_PASTE, "mniDELETE", QStringLiteral("Удалить (DELETE)"), 4, shortcut);
    m.mniRENAME = item(m.pmCOPY_PASTE, "mniRENAME", QStringLiteral("Переименовать (F2)"), 6, shortcut);
    m.mniDIVIDER_2 = separator(m.pmCOPY_PASTE, "mniDIVIDER_2");
    QMenu *special = submenu(m.pmCOPY_PASTE, "mniRESET_SPECIAL", QStringLiteral("Особые пометки"));
    m.mniRESET_SPECIAL = special->menuAction();
    m.mniBAD_QUALITY = item(special, "mniBAD_QUALITY", QStringLiteral("Брак  (CTRL + M)"), 11, shortcut);
    connect(m.pmCOPY_PASTE, &QMenu::aboutToShow, this, &TDMM::pmCOPY_PASTEPopup);

    m.pmORDER_LIST = menu("pmORDER_LIST");
    m.mniORD_CLONE = item(m.pmORDER_LIST, "mniORD_CLONE", QStringLiteral("Клонировать заказ (CTRL + D)"), 7, shortcut);
    m.mniCONVERT_TO_DRAFT =
        item(m.pmORDER_LIST, "mniCONVERT_TO_DRAFT", QStringLiteral("Перевести заказ в заявку (CTRL + O)"), 8, shortcut);
    // Tag 4 is also used by mniDELETE, so both items send the same Delete key and the hot-key
    // handler decides what it applies to.
    m.mniORD_DELETE = item(m.pmORDER_LIST, "mniORD_DELETE", QStringLiteral("Удалить заказ (DELETE)"), 4, shortcut);
    m.MenuItem2 = separator(m.pmORDER_LIST, "MenuItem2");
    m.MenuItem2->setVisible(false);
    m.mniRESET_MANAGER =
        submenu(m.pmORDER_LIST, "mniRESET_MANAGER", QStringLiteral("Переназначить на менеджера"))->menuAction();
    // Has no command.
    m.mniRESET_WAREHOUSE = item(m.pmORDER_LIST, "mniRESET_WAREHOUSE", QStringLiteral("Переназначить на склад"), 0, nullptr);
    connect(m.pmORDER_LIST, &QMenu::aboutToShow, this, &TDMM::pmORDER_LISTPopup);

    m.pmCOMP_ACT = menu("pmCOMP_ACT");
    m.mniACTIVATE_COMP =
        item(m.pmCOMP_ACT, "mniACTIVATE_COMP", QStringLiteral("Активировать компонент"), 1, &TDMM::mniACTIVATE_COMPClick);
    m.mniDEACTIVATE_COMP =
        item(m.pmCOMP_ACT, "mniDEACTIVATE_COMP", QStringLiteral("Деактивировать компонент"), 2, &TDMM::mniACTIVATE_COMPClick);

    m.pmDOCS = menu("pmDOCS");
    m.mniDOCS_RENAME = item(m.pmDOCS, "mniDOCS_RENAME", QStringLiteral("Редактировать позицию"), 1, &TDMM::mniDOCS_RENAMEClick);
    m.mniDOCS_DEL = item(m.pmDOCS, "mniDOCS_DEL", QStringLiteral("Удалить позицию"), 2, &TDMM::mniDOCS_RENAMEClick);

    m.pmDOCS_MAIN = menu("pmDOCS_MAIN");
    m.mniCR_ACT = item(m.pmDOCS_MAIN, "mniCR_ACT", QStringLiteral("Создать АКТ"), 2, &TDMM::mniCR_ACTClick);
    m.mniCR_NAKL = item(m.pmDOCS_MAIN, "mniCR_NAKL", QStringLiteral("Создать НАКЛАДНУЮ"), 3, &TDMM::mniCR_ACTClick);
    m.mniCR_FACT = item(m.pmDOCS_MAIN, "mniCR_FACT", QStringLiteral("Создать СЧЕТ-ФАКТУРУ\\УПД"), 4, &TDMM::mniCR_ACTClick);
    m.mniN4 = separator(m.pmDOCS_MAIN, "mniN4");
    m.mniEXPORT_TO_XMLS = item(m.pmDOCS_MAIN, "mniEXPORT_TO_XMLS", QStringLiteral("Экспорт счетов в XML"), 0, nullptr);
    // The item was created with a null handler, so this is its only connection; giving item a
    // handler as well would run the export twice per click.
    connect(m.mniEXPORT_TO_XMLS, &QAction::triggered, this, [this, action = m.mniEXPORT_TO_XMLS] { mniEXPORT_TO_XMLSClick(action); });

    m.pmTASK_ACTIONS = menu("pmTASK_ACTIONS");
    const auto priority = &TDMM::mniPRI_0Click;
    // Resetting is tag 99 and not 0, because 99 is the value written to the row for "no priority".
    m.mniPRI_0 = item(m.pmTASK_ACTIONS, "mniPRI_0", QStringLiteral("0: Обнулить приоритет"), 99, priority);
    m.mniPRI_1 = item(m.pmTASK_ACTIONS, "mniPRI_1", QStringLiteral("1: Приоритет \"ОЧЕНЬ СРОЧНЫЙ\""), 1, priority);
    m.mniPRI_2 = item(m.pmTASK_ACTIONS, "mniPRI_2", QStringLiteral("2: Приоритет \"СРОЧНЫЙ\""), 2, priority);
    m.mniPRI_3 = item(m.pmTASK_ACTIONS, "mniPRI_3", QStringLiteral("3: Приоритет \"НЕ СРОЧНЫЙ\""), 3, priority);
    m.mniPRI_4 = item(m.pmTASK_ACTIONS, "mniPRI_4", QStringLiteral("4: Приоритет \"ОТЛОЖЕННЫЙ\""), 4, priority);
    m.mniPRI_5 = item(m.pmTASK_ACTIONS, "mniPRI_5", QStringLiteral("5: Приоритет \"ОТМЕНЕННЫЙ\""), 5, priority);
    m.mniN3 = separator(m.pmTASK_ACTIONS, "mniN3");
    m.mniALL_TASKS_DONE =
        item(m.pmTASK_ACTIONS, "mniALL_TASKS_DONE", QStringLiteral("Завершить все задачи по изделию"), -1, nullptr);
    // The slot takes no action, so it does not fit item's handler type and is connected directly.
    // Its tag of -1 is not read by the slot.
    connect(m.mniALL_TASKS_DONE, &QAction::triggered, this, &TDMM::mniALL_TASKS_DONEClick);

    m.pmCOPY_PASTE_CONTRA = menu("pmCOPY_PASTE_CONTRA");
    for (int i = 0; i < int(std::size(kContraItems)); ++i) {
        const QByteArray name = "mniCPC_" + QByteArray::number(i + 1);
        // The fifth item reads with two blanks until its first popup.
        const QString caption = i == 4 ? QStringLiteral("Копировать  эл. почту") : QString::fromUtf16(kContraItems[i].Caption);
        // The tag is i + 1, as ContraValue expects, so tag 0 never denotes an item. The object
        // name is copied during the call, which is why a local byte array is enough.
        m.mniCPC[i] = item(m.pmCOPY_PASTE_CONTRA, name.constData(), caption, i + 1, &TDMM::mniCPC_1Click);
    }
    connect(m.pmCOPY_PASTE_CONTRA, &QMenu::aboutToShow, this, &TDMM::pmCOPY_PASTE_CONTRAPopup);

    m.pmFOLDER = menu("pmFOLDER");
    m.mniRENAME_FOLDER = item(m.pmFOLDER, "mniRENAME_FOLDER", QStringLiteral("Переименовать папку (F2)"), 6, shortcut);

    FMenus = std::move(menus);
}

// The component is stored first because popup() returns at once, without waiting for a choice; the
// click handlers run later and have only the menu to ask. AMenu must not be null. Opening a menu
// directly would leave its grid handlers with no component or with the one from the previous
// opening.
void TDMM::Popup(QMenu *AMenu, QObject *AComponent, const QPoint &AGlobalPos)
{
    SetPopupComponent(AMenu, AComponent);
    AMenu->popup(AGlobalPos);
}

void TDMM::SetPopupComponent(QMenu *AMenu, QObject *AComponent)
{
    // A QPointer is stored so that a component destroyed while the menu is open reads back as null
    // and not as a dangling address. The type must stay the same as in the cast in PopupComponent.
    AMenu->setProperty(kPopupComponentProperty, QVariant::fromValue(QPointer<QObject>(AComponent)));
}

QObject *TDMM::PopupComponent(const QAction *AItem)
{
    if (!AItem)
        return nullptr;
    const QObjectList owners = AItem->associatedObjects();
    const auto found = std::find_if(owners.begin(), owners.end(), [](QObject *AOwner) { return qobject_cast<QMenu *>(AOwner); });
    if (found == owners.end())
        return nullptr;
    const QMenu *menu = static_cast<const QMenu *>(*found);
    // An item in a submenu is associated with that submenu, while the property sits on the menu
    // that was opened. Submenus made with addMenu have the outer menu as parent, so climbing the
    // parents ends at the outermost one. A property that was never set gives nullptr.
    while (const auto *outer = qobject_cast<const QMenu *>(menu->parent()))
        menu = outer;
    return qvariant_cast<QPointer<QObject>>(menu->property(kPopupComponentProperty)).data();
}

// The clipboard, order and folder items do no work themselves: the tag is turned into the key
// combination and sent to the hot-key handler, so a menu click and the keyboard share one path.
// Tag 6, for example, becomes F2 for both the file and the folder rename. A tag missing from the
// table does nothing, so a new item needs a row here.
void TDMM::mniCUTClick(QAction *ASender)
{
    static const std::pair<qintptr, QKeyCombination> kKeys[] = {
        {1, Qt::CTRL | Qt::Key_X}, {2, Qt::CTRL | Qt::Key_C}, {3, Qt::CTRL | Qt::Key_V},
        {4, QKeyCombination(Qt::Key_Delete)}, {5, Qt::CTRL | Qt::Key_R}, {6, QKeyCombination(Qt::Key_F2)},
        {7, Qt::CTRL | Qt::Key_D}, {8, Qt::CTRL | Qt::Key_O}, {11, Qt::CTRL | Qt::Key_M},
    };
    const qintptr tag = Widgets::ActionTag(ASender);
    const auto key = std::find_if(std::begin(kKeys), std::end(kKeys), [tag](const auto &AKey) { return AKey.first == tag; });
    if (key != std::end(kKeys) && gShell.HotKeys)
        gShell.HotKeys->gmKEYB_HANDLER(ASender, QKeySequence(key->second));
}

// Sets the item states from the control that has focus when the menu is about to show. For a
// control not named here the items keep the states of the previous popup, so a new user of this
// menu needs its own branch.
void TDMM::pmCOPY_PASTEPopup()
{
    const QString name = FocusedComponentName();
    struct TItems {
        // The values below are given by position, and Delete comes before Paste, unlike in the
        // menu. Reordering these fields means reordering every initializer.
        bool Cut, Copy, Delete, Paste, Rename, SpecialShown, SpecialEnabled;
    };
    std::optional<TItems> items;
    if (name == u"JamShellList") {
        const bool selected = gShell.FilesPanel && gShell.FilesPanel->HasSelected();
        items = TItems{selected, selected, selected, ClipboardHasFiles(), selected, false, false};
    } else if (name == u"hlvORD_ITEMS") {
        const IFrORDER *tab = CurrentOrderTab();
        const bool selected = tab && tab->SelectedItemCount() > 0;
        // Order items can be cut, copied, deleted and marked only with a selection, while pasting
        // depends on the buffer alone. This is the one branch that shows the special marks and
        // their divider.
        items = TItems{selected, selected, selected, gCopyBufferFilled, false, true, selected};
    } else if (name == u"paITEM_PARAMS") {
        items = TItems{false, false, true, false, false, false, false};
    } else if (name == u"vtHB_ADDWORKS_LEFT" || name == u"vtHB_TEMPLATES_LEFT") {
        const TCopyBufferKind kind =
            name == u"vtHB_ADDWORKS_LEFT" ? TCopyBufferKind::cbkAddWork : TCopyBufferKind::cbkTemplate;
        // Pasting needs a buffer filled from the same kind of handbook: a copied template leaves
        // Paste disabled in the additional works list.
        items = TItems{false, true, true, gCopyBufferFilled && gCopyBufferKind == kind, false, false, false};
    }
    if (!items)
        return;
    TDMMMenus &m = Menus();
    m.mniCUT->setEnabled(items->Cut);
    m.mniCOPY->setEnabled(items->Copy);
    m.mniDELETE->setEnabled(items->Delete);
    m.mniPASTE->setEnabled(items->Paste);
    m.mniRENAME->setEnabled(items->Rename);
    m.mniRESET_SPECIAL->setVisible(items->SpecialShown);
    m.mniRESET_SPECIAL->setEnabled(items->SpecialEnabled);
    m.mniDIVIDER_2->setVisible(items->SpecialShown);
}

// Rebuilds the managers submenu each time the order menu opens, before the submenu itself can be
// shown, so changes in the user list appear without a restart. When the item is disabled, the old
// entries are left as they are because they cannot be reached.
void TDMM::pmORDER_LISTPopup()
{
    QAction *managers = Menus().mniRESET_MANAGER;
    if (!managers->isEnabled())
        return;
    QMenu *submenu = managers->menu();
    // Clearing also deletes the previous actions and their connections; without it every opening
    // would append the users again.
    submenu->clear();
    if (!kvtHB_USERS)
        return;
    for (const TkvtDataRecord *user :
         kvtHB_USERS->Filter(QStringLiteral("(ROLE_ID=0 OR ROLE_ID=1 OR ROLE_ID=10) AND DELETED=FALSE AND ID>0"))) {
        QAction *action = submenu->addAction(PlainCaption(user->GetStr(QStringLiteral("NAME"))));
        // The tag carries the user's ID, which ResetManagerClick writes to the order as it is.
        Widgets::SetActionTag(action, qintptr(user->GetInt64(QStringLiteral("ID"))));
        connect(action, &QAction::triggered, this, [this, action] { ResetManagerClick(action); });
    }
}

void TDMM::ResetManagerClick(QAction *ASender)
{
    const IFrORDER *tab = CurrentOrderTab();
    TkvtDataRecord *order = tab ? FocusedRecord(tab->vtaWO_ORDERS()) : nullptr;
    if (!order)
        return;
    order->SetField(QStringLiteral("MANAGER_ID"), TFieldValue(qint64(Widgets::ActionTag(ASender))));
    if (DMA)
        DMA->DoSaveAll();
}

void TDMM::mniACTIVATE_COMPClick(QAction *ASender)
{
    const Html::THtmlElement element = gPrimary.CurElement;
    const qintptr tag = Widgets::ActionTag(ASender);
    if (!element || (tag != 1 && tag != 2))
        return;
    const bool activate = tag == 1;
    // The number follows the 11 characters of "comp_title_", so "comp_title_42" gives 42. If the
    // prefix changes, this offset must change with it. An id without a number gives 0.
    const qint64 id = Rtl::StrToInt64Def(element.Id().mid(11), 0);
    // The component's row in a component navigator's list takes the flag; false when absent.
    const auto setActive = [this, id, activate](const TkvtDataNavigator *AComponents) {
        TkvtDataRecord *row = AComponents ? FindByID(AComponents->DataList(), id) : nullptr;
        if (row)
            row->SetField(QStringLiteral("ACTIVE_FL"), TFieldValue(activate));
        return row != nullptr;
    };
    if (gPrimary.P == kSectionOrders) {
        IFrORDER *tab = CurrentOrderTab();
        // When the component is not in the current order's list, the method leaves before any
        // recalculation, redraw or save.
        if (!tab || !setActive(tab->dnavWO_PROD_COMP()))
            return;
        if (auto *card = qobject_cast<Html::THtmlPanel *>(tab->paITEM_PARAMS()); card && gShell.HtmlPanels) {
            const QString title = QStringLiteral("comp_title_") + QString::number(id);
            if (activate)
                gShell.HtmlPanels->HtRemoveClass(card, title, QStringLiteral("nonactive"), true);
            else
                gShell.HtmlPanels->HtAddClass(card, title, QStringLiteral("nonactive"), true);
        }
        // Prices are recalculated before the tab is refreshed, so the item list and card are
        // updated after the new sums are in place.
        if (gOrders.Pricing)
            gOrders.Pricing->RecalcCurrentOrder(true);
        tab->UpdateOrderItemsAndCard();
    } else if (gPrimary.P != kSectionService || !gOrders.FrSERVICE || !setActive(gOrders.FrSERVICE->dnavTEMPL_COMP())) {
        return;
    }
    if (DMA)
        DMA->DoSaveAll();
}

void TDMM::mniDOCS_RENAMEClick(QAction *ASender)
{
    const Html::THtmlElement element = gPrimary.CurElement;
    const qintptr tag = Widgets::ActionTag(ASender);
    if (!element || (tag != 1 && tag != 2) || !gSections.FrDOCS || !gSections.CreateBkkDocEdit)
        return;
    // The first ten characters of the element's id are a prefix; the position's ID is the number
    // after them, or 0 when there is none.
    const qint64 positionID = Rtl::StrToInt64Def(element.Id().mid(10), 0);
    // The documents grid and the positions of the kind on screen.
    const std::pair<TkvtVTAdapter *, TkvtDataList *> kinds[] = {
        {gSections.FrDOCS->vtaBK_DOCS_1_SCH(), kvtBK_DOCS_1_SCH_ITEMS},
        {gSections.FrDOCS->vtaBK_DOCS_2_ACT(), kvtBK_DOCS_2_ACT_ITEMS},
        {gSections.FrDOCS->vtaBK_DOCS_3_NAK(), kvtBK_DOCS_3_NAK_ITEMS},
        {gSections.FrDOCS->vtaBK_DOCS_4_FAC(), kvtBK_DOCS_4_FAC_ITEMS},
    };
    if (gPrimary.Ch < 1 || gPrimary.Ch > int(std::size(kinds)))
        return;
    // Ch counts from 1, so 3 selects entry 2: the vtaBK_DOCS_3_NAK grid together with
    // kvtBK_DOCS_3_NAK_ITEMS. Grid and list must come from the same entry, since the totals of the
    // focused document are computed from that list.
    const auto [grid, items] = kinds[gPrimary.Ch - 1];
    const std::unique_ptr<IfrmBkkDocEdit> dialog = gSections.CreateBkkDocEdit();
    TkvtDataNavigator *navigator = dialog->DataNavigator();
    navigator->SetDataList(items);
    // Locating makes the position the navigator's current record, which both the edit dialog and
    // Delete work on. An ID not in the list ends the call here.
    if (!navigator->Locate(positionID))
        return;
    TkvtDataRecord *position = navigator->CurrentRecord();
    const QString name = position->GetStr(QStringLiteral("NAME"));
    TkvtDataRecord *document = FocusedRecord(grid);

    if (tag == 1) {
        const std::optional<DocPositions::TPositionInput> input = DocPositions::AskPosition(
            *dialog, TEditModes::temEdit, QStringLiteral("Редактирование позиции"), QStringLiteral("Позиция не изменена"));
        if (!input)
            return;
        DocPositions::WritePosition(position, *input);
    } else {
        // Only the answer 1 deletes. Without a dialog service the question cannot be asked, and
        // this counts as a refusal.
        if (!gShell.Dialogs ||
            gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"),
                                               QStringLiteral("Удалить позицию \"%1\" ?").arg(name)) != 1)
            return;
        // Asked above; the dialog's navigator is made for this call only.
        navigator->SetConfirmDelete(false);
        navigator->Delete();
    }

    if (!document)
        return;
    // The totals are computed after the position has changed and before saving, so that both go
    // out together; the card is redrawn last, from the updated document.
    DocPositions::RecalcDocumentTotals(document, items);
    if (DMA)
        DMA->DoSaveAll();
    gSections.FrDOCS->UpdateDocCard(document);
}

void TDMM::mniCR_ACTClick(QAction *ASender)
{
    const qintptr tag = Widgets::ActionTag(ASender);
    if (tag < 2 || tag > 4 || !gSections.FrDOCS || !DMA)
        return;
    const TkvtDataRecord *bill = FocusedRecord(gSections.FrDOCS->vtaBK_DOCS_1_SCH());
    if (!bill)
        return;
    // The item tags run one ahead of the document kinds: tag 2 gives kind 1, tag 4 gives kind 3.
    const auto kind = TBKDocKind(tag - 1);
    // The parent is a bill, so its table is the bills' (1), whichever tab is shown.
    DMA->CreateDocFromParent(kind, bill->GetInt64(QStringLiteral("ID")), 1,
                             bill->GetInt(QStringLiteral("OUR_COMPANY_ID")));
}

// Shows the new priority in the row at once and takes it back if the server refuses it. The menu
// must be opened through Popup with the grid as component; otherwise the cast gives null and
// nothing happens.
void TDMM::mniPRI_0Click(QAction *ASender)
{
    auto *grid = qobject_cast<TkvtVTAdapter *>(PopupComponent(ASender));
    TkvtDataRecord *row = FocusedRecord(grid);
    const qint64 production = row ? row->GetInt64(QStringLiteral("PRODUCTION_ID")) : 0;
    if (production <= 0 || !DMA)
        return;
    const int tag = int(Widgets::ActionTag(ASender));
    const int priority = tag <= 0 ? 99 : tag;
    // Read before the row is overwritten, as the failure callback has no other source for the old
    // value.
    const TFieldValue previous = row->GetField(QStringLiteral("PERF_PRIORITY_ID"));
    row->SetField(QStringLiteral("PERF_PRIORITY_ID"), TFieldValue(priority));
    const QPointer<TkvtVTAdapter> gridPtr(grid);
    DMA->SavePerfPriority(production, tag, [gridPtr, row, production, priority, previous](bool ASuccess, const QString &AError) {
        if (ASuccess)
            return;
        ShowToast(ServerErrorText(AError, QStringLiteral("Ошибка сохранения приоритета")), TkvtToastType::ttError);
        // The row shows its old priority again, unless it went or was given another one meanwhile.
        TkvtDataList *list = gridPtr ? gridPtr->DataList() : nullptr;
        if (!list)
            return;
        const std::vector<TkvtDataRecord *> rows = list->GetAll();
        // The row may have been deleted while the request ran, so its pointer is only compared
        // until it is found in the list. The production ID then rules out another record at the
        // same address. If 3 was changed to 1 and the save fails, 3 returns; if the user has
        // picked 2 since, the 2 stays.
        if (std::find(rows.begin(), rows.end(), row) != rows.end() &&
            row->GetInt64(QStringLiteral("PRODUCTION_ID")) == production &&
            row->GetInt(QStringLiteral("PERF_PRIORITY_ID")) == priority)
            row->SetField(QStringLiteral("PERF_PRIORITY_ID"), previous);
    });
}

// Marks every task card as checked, then hands the close button to the panel's click handler as a
// left click, so closing runs through the same code as a real click. Without that button the cards
// are marked but nothing is closed.
void TDMM::mniALL_TASKS_DONEClick()
{
    IFrTASKS *tasks = gSections.FrTASKS;
    if (!tasks)
        return;
    if (Html::THtmlPanel *panel = tasks->paISP_TASKS()) {
        for (Html::THtmlElement &card : panel->SelectAll(QStringLiteral(".content")))
            card.AddClass(QStringLiteral("checked"));
        panel->Refresh();
    }
    if (Html::THtmlPanel *tools = tasks->paISP_TASKS_TOOLS())
        if (Html::THtmlElement close = tools->ElementById(QStringLiteral("hteCLOSE_TASK")))
            tasks->paISP_TASKS_TOOLSElementClickEx(&close, Qt::LeftButton, Qt::NoModifier);
}

void TDMM::pmCOPY_PASTE_CONTRAPopup()
{
    TDMMMenus &m = Menus();
    for (int i = 0; i < int(std::size(kContraItems)); ++i) {
        const QString value = ContraValue(*this, i + 1).trimmed();
        // Each caption starts again from its base text, so values from earlier popups do not pile
        // up. A phone of " 555-01 " is shown as "(555-01)"; a value of blanks alone adds nothing.
        QString caption = QString::fromUtf16(kContraItems[i].Caption);
        if (!value.isEmpty())
            caption += QStringLiteral(" (") + PlainCaption(value) + u')';
        m.mniCPC[i]->setText(caption);
    }
}

// Looks the value up again at click time and copies it untrimmed, unlike the caption. With no
// value the clipboard still loses what it held.
void TDMM::mniCPC_1Click(QAction *ASender)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(ContraValue(*this, Widgets::ActionTag(ASender)));
}

// Adds a check item for one grid column, with the column's index as its tag. The menu must be
// shown through Popup with the grid as component, because the item itself does not know its grid.
QAction *TDMM::AddColumnItem(QMenu *AMenu, const QString &ACaption, int AColumn, bool AVisible)
{
    QAction *action = AMenu->addAction(PlainCaption(ACaption));
    Widgets::SetActionTag(action, AColumn);
    action->setCheckable(true);
    action->setChecked(AVisible);
    connect(action, &QAction::triggered, action, [action] { mniHIDE_SHOW_COLUMN(action); });
    return action;
}

void TDMM::mniHIDE_SHOW_COLUMN(QAction *ASender)
{
    auto *grid = qobject_cast<TkvtVTAdapter *>(PopupComponent(ASender));
    const qintptr column = Widgets::ActionTag(ASender);
    // The index was fixed when the item was made, so it is checked against the grid's present
    // columns before use.
    if (!grid || column < 0 || column >= grid->Columns().Count())
        return;
    // Qt flips a checkable action before it emits triggered, so isChecked() is already the state
    // the user asked for.
    grid->Columns()[int(column)].SetVisible(ASender->isChecked());
    if (grid->Tree())
        grid->Tree()->viewport()->update();
}
