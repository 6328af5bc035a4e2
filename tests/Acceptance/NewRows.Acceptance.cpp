// New rows as the tab or section that inserted them holds them after the save: what the server
// filled in is there, and a new draft stays in the journal it was made in.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/TreeGrid/TreeGrid.h"

namespace Acceptance {
namespace {

using NewRows = TScenario;

// Plays one manager's session and checks the new draft twice: first as a row on the server, then
// as the record and the row of the journal's grid. The ID found on the server ties the two
// together.
TEST_F(NewRows, AManagersNewDraftStaysInTheJournalWithWhatTheServerGaveIt)
{
    // Read before the click, as the mark that tells the new draft from older orders: with 120
    // here, a later maximum of 120 keeps the wait going and 121 ends it. Another order inserted
    // meanwhile would be taken for the draft.
    const qint64 lastId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // The journal of drafts, where "+ Заявка" makes one.
        user.ClickElement(QStringLiteral("pafsSEARCH_FILTER"), QStringLiteral("ЗАЯВКИ"));
        user.WaitUntilIdle();
        ASSERT_TRUE(user.WaitFor(QStringLiteral("\"+ Заявка\" enabled"), [&](QString &ASeen) {
            const Html::THtmlElement button = TUser::Element(TUser::Panel(QStringLiteral("paTOP_MENU")), QStringLiteral("hteNEW_DRAFT"));
            // A button not found counts as disabled, so the wait goes on until it is there and can
            // be clicked.
            const bool disabled = !button || button.HasClass(QStringLiteral("disabled"));
            ASeen = disabled ? QStringLiteral("disabled") : QString();
            return !disabled;
        }, 10000));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заявка"));
        // Declared outside the wait because each attempt overwrites it and the checks below need
        // the last value.
        qint64 draft = 0;
        ASSERT_TRUE(Eventually(QStringLiteral("the draft on the server"), [&](QString &ASeen) {
            draft = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
            ASeen = QStringLiteral("newest id %1").arg(draft);
            return draft > lastId;
        }));
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT STATUS_ID FROM WO_ORDERS WHERE ID = %1").arg(draft)), 2);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the draft in the journal, not deleted, with the server's values"), [&](QString &ASeen) {
            // Grid, data list and record are looked up anew on each attempt, and any of them
            // missing just fails that attempt.
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            TkvtDataList *orders = journal ? journal->DataList() : nullptr;
            const TkvtDataRecord *row = orders ? orders->FindByField(QStringLiteral("ID"), TFieldValue(draft)) : nullptr;
            // Asked of the grid apart from the data list: a record the list holds need not have a
            // row in the journal.
            const bool listed = journal && RowOfRecord(journal, draft);
            ASeen = QStringLiteral("listed %1, DELETED %2, ADDED %3")
                        .arg(listed)
                        .arg(row ? row->GetField(QStringLiteral("DELETED")).AsString() : QStringLiteral("<no row>"))
                        .arg(row ? row->GetField(QStringLiteral("ADDED")).AsString() : QString());
            // DELETED must be present as well as false, so a value still null doesn't pass for
            // "not deleted". ADDED need only be filled in; its time is not compared.
            return listed && row && !row->GetField(QStringLiteral("DELETED")).IsNull() &&
                   !row->GetField(QStringLiteral("DELETED")).AsBoolean() && !row->GetField(QStringLiteral("ADDED")).IsNull();
        }, 10000));
        user.Shot(QStringLiteral("the draft in the journal"));
    });
}

} // namespace
} // namespace Acceptance
