#pragma once

// What the scenarios of the order road share: the order editor's panels, readers of the server's
// rows and of the sums the program shows, finders in the journal and the item list, and a fixture
// that opens a new order and adds an item to it as a manager does.

#include "Acceptance.Scenario.h"

#include "Platform/Json/Json.Value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class TkvtDataRecord;
namespace Widgets {
class TChromeTab;
}

namespace Acceptance {

// ---- The order editor's panels ----

inline const QString kJournal = QStringLiteral("vtaWO_ORDERS");
inline const QString kOrderCard = QStringLiteral("paORDER_CARD");
inline const QString kItemList = QStringLiteral("hlvORD_ITEMS");
inline const QString kItemCard = QStringLiteral("paITEM_CARD");
inline const QString kItemParams = QStringLiteral("paITEM_PARAMS");
// The order's parameters: "Сумма оплаты", which opens its payments, and the payments' tool bar.
inline const QString kPaymentBox = QStringLiteral("edtPAYMENT_SUM");
inline const QString kPaymentTools = QStringLiteral("paPAY_TOOLS");

// ---- Server rows (a missing or other-typed field reads as 0, false, empty) ----

double Number(const Json::Value &ARow, const char *AField);
qint64 Integer(const Json::Value &ARow, const char *AField);
bool Flag(const Json::Value &ARow, const char *AField);
QString Text(const Json::Value &ARow, const char *AField);
// The ids a statement's rows hold in their first column, in the rows' order.
QList<qint64> FirstColumnIds(const Json::Value &ARows);
// The statement listing the orders a bill can be made of: not deleted, with an item, no bill yet;
// ACondition (on "o", the order) narrows it.
QString BillableOrdersStatement(const QString &ACondition = QString());

// ---- Money ----

double Kopecks(double AValue);
bool SameMoney(double AValue, double AExpected);
// A money column of a server row holds AExpected, to the kopeck.
bool HoldsMoney(const Json::Value &ARow, const char *AField, double AExpected);
// A sum as the program writes it ("1 140,60 ₽"), or nothing when the text holds none.
std::optional<double> ShownMoney(const QString &AText);
bool ShowsMoney(const QString &AText, double AExpected);
// A sum as the cards write it: two decimals, a blank between thousands, a decimal comma.
QString MoneyText(double AValue);

// ---- What the user reads (on the main thread) ----

// A text with the blanks the program writes between thousands as plain ones, blanks squeezed.
QString Plain(QString AText);
// The text of an element so read; empty without the element.
QString PlainText(const QString &APanel, const QString &AId);
QString PlainText(Html::THtmlPanel *APanel, const QString &AId);

// The journal's focused order, 0 or nullptr when none is focused.
const TkvtDataRecord *FocusedOrder();
qint64 FocusedOrderId();
// The ids of the journal's orders as its rows show them, top first; the first of them that is
// one of AOrders, 0 without one.
QList<qint64> JournalOrders();
qint64 FirstJournalOrderOf(const QList<qint64> &AOrders);
// The first row of the grid AGrid, from the top, whose record AIs picks; the row of the record AId.
TreeGrid::TTreeNode *RowWhere(TkvtVTAdapter *AGrid, const std::function<bool(const TkvtDataRecord &)> &AIs);
TreeGrid::TTreeNode *RowOfRecord(TkvtVTAdapter *AGrid, qint64 AId);
// What the journal's row of the order AOrderId shows in the column of AField; empty without it.
QString JournalCell(qint64 AOrderId, const QString &AField);

// The orders section's active tab, and its caption ("<no tab>" without one).
Widgets::TChromeTab *ActiveTab();
QString ActiveTabCaption();
// The journal's count of orders as its paginator writes it ("1-50 из 234"); -1 without one.
qint64 JournalCount();
// The journal's count once its paginator shows one; -1 when it shows none in time (which fails).
qint64 AwaitJournalCount(TUser &AUser);
// The journal counts AExpected orders within ATimeoutMs (AWhy says what the count is to show).
bool JournalCounts(TUser &AUser, qint64 AExpected, const QString &AWhy, int ATimeoutMs = kDefaultWaitMs);

// The entries of the item list ("item_<ID>"), in the list's order; its first, empty while none.
QStringList ItemEntries();
QString FirstItemEntry();
// The item list's line of the component AName ("• Печать: 4+0 на "<material>""), empty while
// the list is not shown.
QString ComponentLine(const QString &AName);

// ---- Steps of the order editor ----

// The point of the row of the record AId in the list the lookup box ABox has open.
TTarget AtOfferedRecord(const QString &ABox, qint64 AId);
// The add-new row the open list of ABox shows when nothing matches the typed text.
TTarget AtNoMatchRow(const QString &ABox);

// The opened order's card with its add button.
bool WaitForOpenedOrder(TUser &AUser);
// The program at rest with no edit left to save: whatever a save would still send has gone, so
// the server holds all it will hold.
bool WaitForNothingToSave(TUser &AUser);
// The entry of an item ("item_N") in the open order's item list, scrolled into view.
TTarget AtItemEntry(const QString &AEntry);
// The item AItemId opened by a double click on its entry in the item list, once the list shows
// it (within AShownWithinMs: an item another user adds comes through polling); its parameter page.
bool OpenItem(TUser &AUser, qint64 AItemId, int AShownWithinMs = kDefaultWaitMs);
// On the open item's page: the run typed into its custom run's edit, then the retail price
// ATypedPrice typed by hand in the item's details ("Цена вручную", "Применить").
void PriceItemByHand(TUser &AUser, qint64 AQuantity, const QString &ATypedPrice);

class TOrderScenario : public TScenario {
protected:
    // The first row of a statement; a statement without rows fails the scenario.
    Json::Value OneRow(const QString &ASQL);
    // The id of the row of ATable that ACondition picks.
    qint64 IdWhere(const QString &ATable, const QString &ACondition);
    // The NAME of a row, as its button or tile reads it.
    QString NameOfRow(const QString &ATable, qint64 AId);
    // How many pieces of the sheet component AComp (a template's row) the print area of its
    // device and format holds: the piece with its margins on every side in rows and columns,
    // turned when ATurn lets it and that fits more.
    qint64 PiecesOnSheet(const Json::Value &AComp, bool ATurn);

    // A component of the template ATemplate written into the handbook: AColumns given AValues,
    // with the material AMaterial (none for 0); returns its id, 0 on a failure. Only for a
    // material its device has no binding for: the material picker offers the device's bound
    // materials alone, and the program has no screen that binds them.
    qint64 AddTemplateComponent(qint64 ATemplate, const QString &AColumns, const QString &AValues, qint64 AMaterial);
    // The administrator, logged in, adds a component to the template named Template in the
    // service section's templates page: "+ компонент" and its kind, the name retyped unless it is
    // the kind's, technology and device from their drop-downs, the buttons of its page by id in
    // turn (linked component, device format, colours), the layout typed in, a material from the
    // picker, then "Сохранить". Returns the component's id once the server holds it with that
    // technology, device and material; 0 on a failure.
    struct TTemplateComponent {
        QString Template;
        QString Kind;
        QString Name = {};
        qint64 WorkType = 0;
        qint64 Device = 0;
        QStringList Buttons = {};
        // Width, height and margins in millimetres; empty: not typed.
        QStringList Layout = {};
        qint64 Material = 0;
    };
    qint64 AddTemplateComponent(TUser &AUser, const TTemplateComponent &AComponent);

    // "+ Заказ" in the journal, then the new order opened by a double click on its row. Returns
    // its id, 0 on a failure.
    qint64 OpenNewOrder(TUser &AUser);
    // "+ Изделие", the base templates, the template (found first by ASearch typed into the search
    // box when given: a firm's template), "✓ Завершить подбор"; then the new item opened. Returns
    // the item's id once the server has given it one, 0 on a failure.
    qint64 AddItemFromBaseTemplate(TUser &AUser, qint64 ATemplateId, const QString &ASearch = {});
    // A new order with an item of ATemplateId, opened at its item list once the server holds its
    // sum: the order's id and sum, {0, 0} on a failure.
    std::pair<qint64, double> OpenNewPricedOrder(TUser &AUser, qint64 ATemplateId);
};

// ---- The register simulator ----

// Its journal, one object a line; empty while it has none.
std::vector<Json::Value> ReadRegisterJournal(const QString &AFileName);

// The order's payments, opened by a click on "Сумма оплаты" of its parameters unless they are
// open; "+ Платеж", the sum typed or a share button ("50 %"); "Сохранить", or the window left by
// a click on the next box.
// How the payments are left: "Сохранить", Ctrl+S, or a click on the next box.
enum class TPaymentsLeft { BySave, ByCtrlS, ByTheNextBox };
void PayOrder(TUser &AUser, const QString &ATyped, const QString &AShare = QString(),
              TPaymentsLeft ALeft = TPaymentsLeft::BySave);

// ---- Steps of two people on one order ----

// The order AOrderId once the journal shows it (within AShownWithinMs: another user's order comes
// through polling): a click on its row, then a double click opens it.
bool OpenOrderFromJournal(TUser &AUser, qint64 AOrderId, int AShownWithinMs);
// The journal's order AOrderId opened as a user does: a click on its row, a double click, the
// order's card shown.
bool OpenOrderByItsRow(TUser &AUser, qint64 AOrderId);
// "ПАРАМЕТРЫ" of the open order, then its parameters shown and the program at rest.
bool OpenOrderParameters(TUser &AUser);

// ---- Steps in the handbooks ----

inline const QString kCoatedPaper = QStringLiteral("Бумага мелованная 130 г/м2, SRA3");
inline const QString kBusinessCards = QStringLiteral("Визитки");

// The storage section's coated paper chosen, its grammage retyped and the edit left.
void EditThePapersGrammage(TUser &AUser, const QString &AGrammage);
// The service section's templates page with the business cards chosen.
void PickTheBusinessCards(TUser &AUser);
// "+ Компонент" and the kind picked from the list: the chosen template gets the component, not saved.
void AddAComponent(TUser &AUser, const QString &AKind);
// "+ материал" on the parameter page, then the material of that name in the picker.
void AddMaterial(TUser &AUser, const QString &AName);

} // namespace Acceptance
