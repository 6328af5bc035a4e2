// The application state after the module's creation, and the user options, rights and
// company-wide settings read from the loaded handbooks.

#include "ModelTestSupport.h"

#include "TovrinUtils/Components/kvtControls/kvtManager.h"

using namespace ModelTest;

namespace {

// The globals are dirtied before the module is built, so a test can tell a value the constructor
// reset from one that was right by chance. Every test gets a fresh module.
class DMMOptions : public TModelFixture {
protected:
    void SetUp() override
    {
        TModelFixture::SetUp();
        // Each value here differs from the one the creation test expects, for example 5 against 2
        // for P and 9 against 1 for a section page. This must come before the constructor runs, or
        // the dirt would overwrite the reset.
        gPrimary.P = 5;
        gPrimary.NegID = -40;
        gPrimary.DelShowing = true;
        gPrimary.AppClosing = true;
        gSectionPages[3][2] = 9;
        gSectionFlags[11][5] = true;
        gFocusedOrderCustomerID = 12;
        FDMM = std::make_unique<TDMM>();
    }
    void TearDown() override
    {
        // The module goes first, while whatever the base fixture set up is still in place; the
        // base is torn down last, in the reverse of SetUp.
        FDMM.reset();
        TModelFixture::TearDown();
    }

    std::unique_ptr<TDMM> FDMM;
};

TEST_F(DMMOptions, Creation_ResetsTheApplicationState)
{
    EXPECT_EQ(gPrimary.P, 2);
    EXPECT_EQ(gPrimary.DeliveryTypeID, -2);
    EXPECT_EQ(gPrimary.NegID, 0);
    EXPECT_FALSE(gPrimary.DelShowing);
    EXPECT_FALSE(gPrimary.AppClosing);
    EXPECT_FALSE(gPrimary.AllDataLoaded);
    EXPECT_EQ(gPrimary.PERSSET_Add_sel_prod_opt, 0);
    // SetUp dirties one cell in each array, yet both are walked whole. Pages reset to 1, not 0, so
    // zero-filling the array would fail here.
    for (const auto &pages : gSectionPages)
        for (quint16 page : pages)
            EXPECT_EQ(page, 1);
    for (const auto &flags : gSectionFlags)
        for (bool flag : flags)
            EXPECT_FALSE(flag);
    EXPECT_EQ(gFocusedOrderCustomerID, -1);
    EXPECT_NE(FDMM->EntityBus(), nullptr);
    // The client's look: the later toast margin wins.
    EXPECT_EQ(TkvtManager::Default().Toast().Width(), 450);
    EXPECT_EQ(TkvtManager::Default().Toast().Margin(), 30);
    EXPECT_EQ(TkvtManager::Default().Toast().Position(), TkvtToastPosition::tpTopCenter);
    EXPECT_EQ(TkvtManager::Default().Shadow().Opacity(), 60);
}

TEST_F(DMMOptions, Options_AreNullBeforeTheHandbooksAreLoaded)
{
    // With a user ID set, the empty answers come from the unloaded lists and not from a missing
    // user. The kinds of nothing differ: options give Null, rights give Empty.
    FDMM->USER_ID = 3;
    EXPECT_TRUE(FDMM->GetCurUserOption(QStringLiteral("USER_BLOCKED")).IsNull());
    EXPECT_TRUE(FDMM->GetUserRights(QStringLiteral("USER_BLOCKED")).IsEmpty());
    EXPECT_TRUE(FDMM->GetCommonOption(QStringLiteral("DEF_OUR_COMP_ID")).IsNull());
    EXPECT_EQ(FDMM->GetCurrentUserRoleName(), QString());
}

TEST_F(DMMOptions, Options_ReadTheCurrentUsersRowAndTheFirstSettingsRow)
{
    Load(FDMM->kvtHB_USERS, R"([{"ID":3,"NAME":"Ольга","USER_BLOCKED":false,"OPT_NOTIFIC_WINDOW_ID":2,"ROLE_ID":6},
                               {"ID":4,"NAME":"Пётр","USER_BLOCKED":true}])");
    // The row with ID 1 is second in the text, and its 5 is the value expected below, so the order
    // of loading does not decide which settings row counts.
    Load(FDMM->kvtHB_COMMON_SETTINGS, R"([{"ID":2,"DEF_OUR_COMP_ID":9},{"ID":1,"DEF_OUR_COMP_ID":5}])");
    Load(FDMM->kvtHB_ST_USERS_ROLES, R"([{"ID":6,"NAME":"  Менеджер  "}])");
    FDMM->CreateListIndexes(FDMM->kvtHB_USERS);
    FDMM->USER_ID = 3;
    FDMM->USER_ROLE_ID = 6;
    // The lower-case name finds an upper-case field, so the lookup ignores case.
    EXPECT_EQ(FDMM->GetCurUserOption(QStringLiteral("opt_notific_window_id")).AsInt64(), 2);
    EXPECT_FALSE(FDMM->GetUserRights(QStringLiteral("USER_BLOCKED")).ToBool());
    // A known user without such a field gives Null, whereas the unknown user 99 below gives Empty.
    EXPECT_TRUE(FDMM->GetUserRights(QStringLiteral("NO_SUCH_RIGHT")).IsNull());
    EXPECT_TRUE(FDMM->GetCurUserOption(QStringLiteral("NO_SUCH_OPTION")).IsNull());
    EXPECT_EQ(FDMM->GetCommonOption(QStringLiteral("DEF_OUR_COMP_ID")).AsInt64(), 5);
    EXPECT_EQ(FDMM->GetCurrentUserRoleName(), QStringLiteral("Менеджер"));
    // Changing USER_ID alone is enough to switch rows; nothing has to be reloaded or indexed
    // again.
    FDMM->USER_ID = 4;
    EXPECT_TRUE(FDMM->GetUserRights(QStringLiteral("USER_BLOCKED")).ToBool());
    FDMM->USER_ID = 99;
    EXPECT_TRUE(FDMM->GetUserRights(QStringLiteral("USER_BLOCKED")).IsEmpty());
    // The loaded row carries only ROLE_ID 6, so ROLE comes from the roles list. It keeps the outer
    // spaces that GetCurrentUserRoleName strips.
    EXPECT_EQ(FDMM->kvtHB_USERS->GetItem(0)->GetField(QStringLiteral("ROLE")).AsString(), QStringLiteral("  Менеджер  "));
}

TEST(DMMImposition, Names)
{
    const std::vector<std::pair<int, const char *>> cases = {
        {1, "Блокнотный"}, {2, "2х-полосный"}, {3, "4х-полосный"}, {4, "8ми-полосный"},
        {5, "16ти-полосный"}, {0, "н\\д"},      {6, "н\\д"},        {-1, "н\\д"}};
    for (const auto &[id, name] : cases) {
        // The old text shows that an ID outside 1 to 5 also writes the output: 0, 6 and -1 must
        // replace it with the placeholder, not leave it alone.
        QString text = QStringLiteral("previous");
        TDMM::GetImpositionTypeName(id, text);
        EXPECT_EQ(text, QString::fromUtf8(name)) << id;
    }
}

} // namespace
