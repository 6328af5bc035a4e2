// The grid layouts the clients keep per user and grid: saved, loaded (the own row, else the shared
// one) and deleted through the three procedures, and written only by the user they belong to.
#include "TestServer.h"

#include "Platform/Json/Json.Writer.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

// The five placeholders take the values in the order SaveParams lists them; the returned
// SETTING_ID is what the first test compares between two saves.
const QString kSave = QStringLiteral("SELECT SETTING_ID FROM US_TREE_SAVE(?, ?, ?, ?, ?)");
const QString kLoad = QStringLiteral(
    "SELECT SORT_FIELD, SORT_DIRECTION, FIELD_NAME, COL_POSITION, COL_WIDTH, COL_VISIBLE FROM US_TREE_LOAD(?, ?)");
const QString kDelete = QStringLiteral("EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE(?, ?)");

// The session is a function static, so its login runs on the first call inside a test and not
// while globals are being built. Later cases of the same process reuse the same token.
TFirmSession &Admin()
{
    static TFirmSession session(kAdministrator);
    return session;
}

TFirmSession &Manager()
{
    static TFirmSession session(kManager);
    return session;
}

// A key of the test's own, so the cases share the server's database without meeting.
QString FreshKey() { return QStringLiteral("vta") + QUuid::createUuid().toString(QUuid::Id128).left(12); }

// A null user addresses the shared row, and a null sort stores no sort field. The columns travel
// as one text, one "field|position|width|visible" line per column, separated by line feeds.
Json::Value SaveParams(const QString &key, Json::Value user, Json::Value sort, int descending, const char *lines)
{
    return JsonArray({key, std::move(user), std::move(sort), descending, lines});
}

// The rows of a load as "sort|direction|field|position|width|visible" lines.
QStringList Loaded(const TFirmSession &session, const QString &key, Json::Value user)
{
    const Json::Value rows = session.Rows(kLoad, JsonArray({key, std::move(user)}));
    QStringList lines;
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        QStringList cells;
        // The names fix the order of the cells, so the expected strings don't depend on the order
        // of members in the reply.
        for (const char *name : {"SORT_FIELD", "SORT_DIRECTION", "FIELD_NAME", "COL_POSITION", "COL_WIDTH", "COL_VISIBLE"}) {
            const Json::Value *cell = rows[i].Find(name);
            // A string is taken as it is, anything else as its JSON text. A null sort therefore
            // shows up as the word null, as in "null|0|ID|0|60|1", and a column absent from the
            // row looks the same.
            cells << (cell && cell->IsString() ? cell->AsString() : QString::fromUtf8(Json::Write(cell ? *cell : Json::Value())));
        }
        lines << cells.join(u'|');
    }
    return lines;
}

TEST(TreeSettings, SavedLinesComeBackInOrderWithTheSort)
{
    const QString key = FreshKey();
    // The positions 2, 0, 1 are out of order on purpose: the load has to return the lines in the
    // order they were saved, not sorted by position. The width -5 also has to come back unchanged.
    const qint64 id = Admin().Number(kSave, SaveParams(key, 1, "DATI_MODIFIED", 1, "NAME|2|150|1\nID|0|40|0\nSUM|1|-5|1"));
    EXPECT_GT(id, 0);
    EXPECT_EQ(Loaded(Admin(), key, 1),
              (QStringList{"DATI_MODIFIED|1|NAME|2|150|1", "DATI_MODIFIED|1|ID|0|40|0", "DATI_MODIFIED|1|SUM|1|-5|1"}));

    // Saving again under the same key and user must yield the same id. Three columns shrink to one
    // and the null sort replaces DATI_MODIFIED, so nothing of the first save may remain.
    EXPECT_EQ(Admin().Number(kSave, SaveParams(key, 1, nullptr, 0, "ID|0|60|1")), id) << "the row is kept, its columns replaced";
    EXPECT_EQ(Loaded(Admin(), key, 1), (QStringList{"null|0|ID|0|60|1"}));
    EXPECT_EQ(Loaded(Admin(), FreshKey(), 1), QStringList()) << "an unknown grid";
}

TEST(TreeSettings, AUsersRowAndTheSharedRowStayApart)
{
    const QString key = FreshKey();
    Admin().Number(kSave, SaveParams(key, nullptr, "NAME", 0, "NAME|0|100|1"));
    // This has to run before the manager saves a layout, since the fallback to the shared row can
    // be seen only while the manager has no row of their own.
    EXPECT_EQ(Loaded(Manager(), key, kManager.Id), (QStringList{"NAME|0|NAME|0|100|1"})) << "no own row: the shared one";

    Manager().Number(kSave, SaveParams(key, kManager.Id, "ID", 1, "ID|0|30|1"));
    EXPECT_EQ(Loaded(Manager(), key, kManager.Id), (QStringList{"ID|1|ID|0|30|1"}));
    EXPECT_EQ(Loaded(Admin(), key, nullptr), (QStringList{"NAME|0|NAME|0|100|1"})) << "the shared row is untouched";
    // The administrator has no own row under this key either, so passing their id gives the shared
    // layout, just as passing null does.
    EXPECT_EQ(Loaded(Admin(), key, kAdministrator.Id), (QStringList{"NAME|0|NAME|0|100|1"}));
    // Being an administrator doesn't open the personal row of somebody else, even for reading.
    EXPECT_TRUE(Admin().Refusal(kLoad, JsonArray({key, kManager.Id})).contains(u"другого сотрудника")) << "another user's row";

    EXPECT_TRUE(Manager().Query(kDelete, JsonArray({key, kManager.Id})).Success());
    EXPECT_EQ(Loaded(Manager(), key, kManager.Id), (QStringList{"NAME|0|NAME|0|100|1"})) << "back to the shared row";
    // With the own row already gone, deleting the shared one leaves nothing to fall back to, so
    // the last load is empty.
    EXPECT_TRUE(Admin().Query(kDelete, JsonArray({key, nullptr})).Success());
    EXPECT_EQ(Loaded(Manager(), key, kManager.Id), QStringList());
}

struct TRefusalCase {
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char *Name;
    // Without a value the session logs in to the database but no user logs in on top of it.
    std::optional<TDemoUser> Actor;
    int UserId;  // 0: the shared row
    const char *Lines;
    // A fragment is enough: the test looks for it anywhere in the error text, read as UTF-8.
    const char *ErrorPart;
};

class TreeSettingsRefusal : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(TreeSettingsRefusal, WritesNothing)
{
    const TRefusalCase &c = GetParam();
    const TFirmSession session(c.Actor);
    // Stops the case here if the session did not open, so that a failed login is not taken for the
    // refusal under test.
    ASSERT_TRUE(session.IsOpen());
    const QString key = FreshKey();
    // Turns the table's 0 into the JSON null that the procedures take for the shared row.
    const Json::Value user = c.UserId == 0 ? Json::Value() : Json::Value(c.UserId);
    const QString refusal = session.Refusal(kSave, SaveParams(key, user, nullptr, 0, c.Lines));
    EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.ErrorPart))) << refusal.toStdString();
    // Read as the row's own user: a layout is read by its user only.
    EXPECT_EQ(Loaded(c.UserId == kManager.Id ? Manager() : Admin(), key, user), QStringList());
}

// The first three cases fail because of who is asking, the other four because of the column text.
// Lines are counted from 1 in the message: in "TextAsPosition" the first line is valid and the
// second is named, yet the load afterwards must find neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeSettingsRefusal,
    ::testing::Values(
        TRefusalCase{"Guest", std::nullopt, 2, "ID|0|30|1", "until a user has logged in"},
        TRefusalCase{"AnotherUsersRow", kManager, 1, "ID|0|30|1", "другого сотрудника"},
        TRefusalCase{"SharedRowByAManager", kManager, 0, "ID|0|30|1", "только администратор"},
        TRefusalCase{"LineWithoutWidth", kAdministrator, 1, "ID|0|1", "Строка 1"},
        TRefusalCase{"TextAsPosition", kAdministrator, 1, "ID|0|30|1\nNAME|x|30|1", "Строка 2"},
        TRefusalCase{"VisibleNotABit", kAdministrator, 1, "ID|0|30|2", "Строка 1"},
        TRefusalCase{"EmptyFieldName", kAdministrator, 1, "|0|30|1", "Строка 1"}),
    [](const auto &info) { return info.param.Name; });

TEST(TreeSettings, DeletingAnotherUsersRowIsRefused)
{
    const QString key = FreshKey();
    Admin().Number(kSave, SaveParams(key, 1, nullptr, 0, "ID|0|30|1"));
    EXPECT_TRUE(Manager().Refusal(kDelete, JsonArray({key, 1})).contains(QStringLiteral("другого сотрудника")));
    // The administrator's one column is still there, so the refused delete had no effect.
    EXPECT_EQ(Loaded(Admin(), key, 1).size(), 1);
}

// Even the administrator's session gets no direct access, neither for reading the settings table
// nor for deleting from the column table.
TEST(TreeSettings, TheTablesAreReachedThroughTheProceduresOnly)
{
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM KVT_TREE_SETTINGS")).contains(QStringLiteral("no permission")));
    EXPECT_TRUE(Admin()
                    .Refusal(QStringLiteral("DELETE FROM KVT_TREE_SETTINGS_COLS"))
                    .contains(QStringLiteral("no permission")));
}

} // namespace
} // namespace DataServerTests
