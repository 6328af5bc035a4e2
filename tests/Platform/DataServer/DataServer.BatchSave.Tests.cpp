// SP_WO_BATCH_SAVE: the text's decoding and parsing, and batches run by the real server.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.BatchSave.h"
#include "Platform/Json/Json.Writer.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

using DataServer::TBatchValue;

// Written is the form inside a batch line, Text the value the decoder must give for it.
struct TDecodeCase {
    const char *Name;
    QString Written;
    QString Text;
};

class DecodeBatchTextTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeBatchTextTest, UndoesTheEscapesInOnePass)
{
    EXPECT_EQ(DataServer::DecodeBatchText(GetParam().Written), GetParam().Text);
}

// In "#HS#SC#HS#" the first "#HS#" gives "#", "SC" is then ordinary text because its opening hash
// is used up, and the last "#HS#" gives the closing "#". Replacing the escapes one kind after
// another could instead turn the produced "#SC#" into ";".
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBatchTextTest,
    ::testing::Values(TDecodeCase{"Plain", "12,5 руб.", "12,5 руб."},
                      TDecodeCase{"Separators", "a#SC#b#PP#c", "a;b|c"},
                      TDecodeCase{"LineBreaks", "a#CRLF#b#LF#c#CR#d", "a\r\nb\nc\rd"},
                      TDecodeCase{"Hash", "#HS#", "#"},
                      // Decoded from left to right: the marker text a user typed comes back as typed.
                      TDecodeCase{"MarkerAsText", "#HS#SC#HS#", "#SC#"},
                      TDecodeCase{"NullAsText", "#HS#NULL#HS#", "#NULL#"},
                      TDecodeCase{"HashBeforeAnEscape", "#HS##SC#", "#;"},
                      TDecodeCase{"UnknownMarkerStays", "#XX# and # alone", "#XX# and # alone"},
                      TDecodeCase{"HashAtTheEnd", "a#", "a#"},
                      TDecodeCase{"Empty", "", ""}),
    [](const auto &info) { return info.param.Name; });

TEST(DecodeBatchValue, ReadsTheMarkersOfAWholeValueOnly)
{
    EXPECT_EQ(DataServer::DecodeBatchValue(u"#NULL#").Kind, TBatchValue::TKind::Null);
    EXPECT_EQ(DataServer::DecodeBatchValue(u"#TRUE#").Kind, TBatchValue::TKind::Bool);
    EXPECT_TRUE(DataServer::DecodeBatchValue(u"#TRUE#").Bool);
    EXPECT_FALSE(DataServer::DecodeBatchValue(u"#FALSE#").Bool);
    // "#DT#" is a prefix, unlike the other markers: what follows it is kept as text, still
    // unparsed.
    const TBatchValue moment = DataServer::DecodeBatchValue(u"#DT#2024-03-05 10:20:30");
    EXPECT_EQ(moment.Kind, TBatchValue::TKind::DateTime);
    EXPECT_EQ(moment.Text, u"2024-03-05 10:20:30");
    // This is how a user's literal "#NULL#" travels. Markers must be recognised before the escapes
    // are undone, otherwise the decoded text would be taken for a null.
    const TBatchValue text = DataServer::DecodeBatchValue(u"#HS#NULL#HS#");
    EXPECT_EQ(text.Kind, TBatchValue::TKind::Text);
    EXPECT_EQ(text.Text, u"#NULL#");
    EXPECT_EQ(DataServer::DecodeBatchValue(u"#NULL#x").Kind, TBatchValue::TKind::Text);
}

// ErrorPart is a fragment the message must contain, so the rest of the wording may change freely.
struct TParseErrorCase {
    const char *Name;
    QString Text;
    const char *ErrorPart;
};

class ParseBatchTextTest : public ::testing::TestWithParam<TParseErrorCase> {};

TEST_P(ParseBatchTextTest, RefusesAMalformedLineByItsNumber)
{
    QString error;
    EXPECT_FALSE(DataServer::ParseBatchText(GetParam().Text, error));
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().ErrorPart))) << error.toStdString();
}

// An insert reads I, table, temporary id, parent id, fields; an update U, table, id, fields; a
// delete D, table, id. Line numbers start at 1. Ids must be whole numbers, so "1 OR 1=1" is
// refused while parsing. The last case is one character longer than the longest batch id allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBatchTextTest,
    ::testing::Values(TParseErrorCase{"UnknownKind", "I|WO_ORDERS|-1|0|\r\nX|WO_ORDERS|1\r\n", "line 2"},
                      TParseErrorCase{"IdNotANumber", "U|WO_ORDERS|1 OR 1=1|STATUS_ID=5\r\n", "line 1"},
                      TParseErrorCase{"MissingParent", "I|WO_ORDERS|-1\r\n", "line 1"},
                      TParseErrorCase{"FieldWithoutValue", "U|WO_ORDERS|1|STATUS_ID\r\n", "line 1"},
                      TParseErrorCase{"BatchIdNotFirst", "D|WO_PAYMENTS|1\r\nB|abc\r\n", "line 2"},
                      TParseErrorCase{"OtherTable", "D|HB_USERS|1\r\n", "HB_USERS"},
                      TParseErrorCase{"LongBatchId", "B|" + QString(DataServer::kMaxBatchSaveIdLength + 1, u'x') + "\r\n", "line 1"}),
    [](const auto &info) { return info.param.Name; });

TEST(ParseBatchText, ReadsEveryLineKind)
{
    QString error;
    const auto batch = DataServer::ParseBatchText(
        QStringLiteral("B|tab-1\r\nI|WO_ORDERS|-7|0|COMMENT=a#SC#b;STATUS_ID=5\r\nU|wo_payments|12|PAYMENT_SUM=#NULL#\r\n"
                       "D|WO_MESSAGES|3\r\n"),
        error);
    ASSERT_TRUE(batch) << error.toStdString();
    EXPECT_EQ(batch->BatchId, u"tab-1");
    ASSERT_EQ(batch->Lines.size(), 3);
    EXPECT_EQ(batch->Lines[0].Id, -7);
    // Fields are split at ";" before their values are decoded, so the escaped one in "a#SC#b" does
    // not make a third field.
    EXPECT_EQ(batch->Lines[0].Fields.size(), 2);
    EXPECT_EQ(batch->Lines[0].Fields[0].second.Text, u"a;b");
    // The line wrote the table in lower case; the parser gives it in upper case.
    EXPECT_EQ(batch->Lines[1].Table, u"WO_PAYMENTS");
    EXPECT_EQ(batch->Lines[1].Fields[0].second.Kind, TBatchValue::TKind::Null);
    EXPECT_EQ(batch->Lines[2].Kind, DataServer::TBatchLine::TKind::Delete);
    EXPECT_EQ(batch->Lines[2].Number, 4);
}

// One session shared by the tests, opened at the first call. Rows left by one test are visible to
// those after it, which is why they mark their rows with a tag from Unique.
TFirmSession &Admin()
{
    static TFirmSession session;
    return session;
}

// On success Parts holds five pieces: "OK", the numbers of inserts, updates and deletes, and the
// id map, which is empty when nothing was inserted. Map is that last piece taken apart, so
// "-1=57;-2=58" gives two entries.
struct TSaveReply {
    bool Success = false;
    QString Error;
    QStringList Parts;
    // Temporary id to server id.
    std::map<qint64, qint64> Map;
};

// Sends the lines as one parameter, each ended by CRLF, the last one too. When the call fails,
// only Success and Error are filled.
TSaveReply Save(const TFirmSession &session, const QStringList &lines)
{
    const TResponse response = session.Query(QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE(?)"),
                                             JsonArray({lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")}));
    TSaveReply reply;
    reply.Success = response.Success();
    reply.Error = response.Error();
    if (!reply.Success)
        return reply;
    const Json::Value body = response.Json();
    const Json::Value &data = *body.Find("data");
    // A result of other than one row leaves Parts and Map empty while Success stays true, so
    // callers must check Parts or Map too.
    if (data.Count() != 1)
        return reply;
    reply.Parts = data[0].Find("O_RESULT")->AsString().split(u'|');
    // The check for an empty map matters: splitting an empty string gives one empty piece, which
    // would be stored as an entry from 0 to 0.
    if (reply.Parts.size() == 5 && !reply.Parts[4].isEmpty()) {
        for (const QString &pair : reply.Parts[4].split(u';'))
            reply.Map[pair.section(u'=', 0, 0).toLongLong()] = pair.section(u'=', 1).toLongLong();
    }
    return reply;
}

// The first eight characters of a UUID are hexadecimal digits, with no dash and nothing that needs
// escaping in a batch.
QString Unique()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

// A new order with an item, its component and material, a message and a payment, every value
// kind among the fields; read back as written.
TEST(BatchSave, InsertsAnOrderTreeUnderTemporaryIdsAndReadsBackEveryValue)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString tag = Unique();
    // Each parent comes before its children, which name it by its temporary id. The same
    // characters are read according to the column: "12,5" is the number 12.5 in RETAIL_SUM but
    // stays text in NAME. Numbers may use a comma, a point or an exponent.
    const TSaveReply reply = Save(Admin(), {
        QStringLiteral("I|WO_ORDERS|-1|0|COMMENT=%1 #HS#NULL#HS#;DELIVERY_ADDRESS=#HS#SC#HS#;STATUS_ID=3;RETAIL_SUM=12,5;"
                       "DELIVERY_COST=1.5E3;POSTPAY_FL=#TRUE#;DELIVERY_DATI=#DT#2024-03-05 10:20:30;CUSTOMER_ID=-1").arg(tag),
        QStringLiteral("I|WO_PRODUCTION|-2|-1|NAME=12,5;PRINT_NAME=a#SC#b#PP#c;FORMAT_ID=-1;QUANTITY=250;VENDOR_CODE=#NULL#"),
        QStringLiteral("I|WO_PRODUCTION_COMP|-3|-2|NAME=Печать;LISTING=0,25"),
        QStringLiteral("I|WO_PRODUCTION_COMP_MAT|-4|-3|MATERIAL_ID=2"),
        QStringLiteral("I|WO_MESSAGES|-5|-1|STR_MESSAGE=<p>строка 1</p>#CRLF#<p>строка 2</p>#LF#конец#CR#"),
        QStringLiteral("I|WO_PAYMENTS|-6|-1|PAYMENT_SUM=100;PAYMENT_DAY=#DT#2024-03-06;PAYMENT_COMMENT=#HS#"),
    });
    ASSERT_TRUE(reply.Success) << reply.Error.toStdString();
    // The fifth part is left out of the comparison because the server chooses the new ids.
    ASSERT_EQ(reply.Parts.mid(0, 4), (QStringList{"OK", "6", "0", "0"}));
    ASSERT_EQ(reply.Map.size(), 6u);
    for (const auto &[temporary, id] : reply.Map)
        EXPECT_GT(id, 0) << temporary;
    const qint64 order = reply.Map.at(-1);
    const qint64 item = reply.Map.at(-2);
    const qint64 component = reply.Map.at(-3);

    const Json::Value orders = Admin().Rows(QStringLiteral(
        "SELECT COMMENT, DELIVERY_ADDRESS, STATUS_ID, RETAIL_SUM, DELIVERY_COST, POSTPAY_FL, DELIVERY_DATI, CUSTOMER_ID, "
        "MAIL_NOTIF_ST_6_ERRCODE FROM WO_ORDERS WHERE ID = ?"), JsonArray({order}));
    ASSERT_EQ(orders.Count(), 1);
    // Compares exact JSON text, so the column order of the SELECT and the number format count:
    // 1.5E3 comes back as 1500.0. MAIL_NOTIF_ST_6_ERRCODE was not sent; its -1 is filled in on the
    // database side.
    EXPECT_EQ(Json::Write(orders[0]),
              QStringLiteral(R"({"COMMENT":"%1 #NULL#","DELIVERY_ADDRESS":"#SC#","STATUS_ID":3,"RETAIL_SUM":12.5,)"
                             R"("DELIVERY_COST":1500.0,"POSTPAY_FL":true,"DELIVERY_DATI":"2024-03-05T10:20:30",)"
                             R"("CUSTOMER_ID":-1,"MAIL_NOTIF_ST_6_ERRCODE":-1})").arg(tag).toUtf8());
    // Only PARENT_ID follows the map: -1 elsewhere is a value.
    const Json::Value items = Admin().Rows(QStringLiteral(
        "SELECT PARENT_ID, NAME, PRINT_NAME, FORMAT_ID, QUANTITY, VENDOR_CODE FROM WO_PRODUCTION WHERE ID = ?"), JsonArray({item}));
    ASSERT_EQ(items.Count(), 1);
    EXPECT_EQ(Json::Write(items[0]),
              QStringLiteral(R"({"PARENT_ID":%1,"NAME":"12,5","PRINT_NAME":"a;b|c","FORMAT_ID":-1,"QUANTITY":250,"VENDOR_CODE":null})")
                  .arg(order).toUtf8());
    // The map has to work at every depth: the component points at the item, and the material at
    // the component, by their new ids.
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION_COMP WHERE ID = ?"), JsonArray({component})), item);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION_COMP_MAT WHERE ID = ?"), JsonArray({reply.Map.at(-4)})),
              component);
    const Json::Value message = Admin().Rows(QStringLiteral("SELECT PARENT_ID, STR_MESSAGE FROM WO_MESSAGES WHERE ID = ?"),
                                             JsonArray({reply.Map.at(-5)}));
    ASSERT_EQ(message.Count(), 1);
    EXPECT_EQ(message[0].Find("PARENT_ID")->AsInt64(), order);
    // A raw line break would end the batch line, so breaks travel as escapes. The three kinds come
    // back distinct, and the one at the very end is not trimmed.
    EXPECT_EQ(message[0].Find("STR_MESSAGE")->AsString(), QStringLiteral("<p>строка 1</p>\r\n<p>строка 2</p>\nконец\r"));
    const Json::Value payment = Admin().Rows(QStringLiteral(
        "SELECT PAYMENT_SUM, PAYMENT_DAY, PAYMENT_COMMENT FROM WO_PAYMENTS WHERE ID = ?"), JsonArray({reply.Map.at(-6)}));
    ASSERT_EQ(payment.Count(), 1);
    // A date without a time is stored as midnight. The whole number 100 comes back as 100.0 here,
    // while the integer column QUANTITY gave 250.
    EXPECT_EQ(Json::Write(payment[0]), QByteArray(R"({"PAYMENT_SUM":100.0,"PAYMENT_DAY":"2024-03-06T00:00:00","PAYMENT_COMMENT":"#"})"));
    // The clients that poll learn the temporary ids from the change log.
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT FINDEX FROM LOG_SQL WHERE TABLEID = 'WO_PRODUCTION' AND OLD_FINDEX = -2 "
                                            "ORDER BY ID DESC ROWS 1")),
              item);

    // Updates and deletes of the saved rows, and of rows that are gone.
    const TSaveReply changed = Save(Admin(), {
        QStringLiteral("U|WO_ORDERS|%1|COMMENT=#NULL#;RETAIL_SUM=7.25;POSTPAY_FL=#FALSE#").arg(order),
        QStringLiteral("U|WO_PRODUCTION|999999999|NAME=никого"),
        QStringLiteral("D|WO_MESSAGES|%1").arg(reply.Map.at(-5)),
        QStringLiteral("D|WO_PAYMENTS|999999999"),
    });
    ASSERT_TRUE(changed.Success) << changed.Error.toStdString();
    // The counts are of lines, not of rows touched: one update and one delete name an id that does
    // not exist, yet both totals are 2 and the batch succeeds.
    EXPECT_EQ(changed.Parts, (QStringList{"OK", "0", "2", "2", ""}));
    EXPECT_EQ(Json::Write(Admin().Rows(QStringLiteral("SELECT COMMENT, RETAIL_SUM, POSTPAY_FL FROM WO_ORDERS WHERE ID = ?"),
                                       JsonArray({order}))),
              QByteArray(R"([{"COMMENT":null,"RETAIL_SUM":7.25,"POSTPAY_FL":false}])"));
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_MESSAGES WHERE PARENT_ID = ?"), JsonArray({order})), 0);
}

// The production templates hierarchy: folder, template and its rows under temporary ids.
TEST(BatchSave, InsertsATemplateHierarchy)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString name = QStringLiteral("Шаблон %1").arg(Unique());
    // Two separate trees travel in one batch. Temporary ids must be unique across all its tables,
    // because the reply maps them without naming a table.
    const TSaveReply reply = Save(Admin(), {
        QStringLiteral("I|HB_PRODUCTION_FOLDERS|-10|0|NAME=Папка;TYPE_ID=2"),
        QStringLiteral("I|HB_PRODUCTION|-11|-10|NAME=%1").arg(name),
        QStringLiteral("I|HB_PRODUCTION_FORM|-12|-11|FORMAT_ID=3"),
        QStringLiteral("I|HB_PRODUCTION_COMP|-13|-11|NAME=Печать"),
        QStringLiteral("I|HB_PRODUCTION_COMP_POSTP|-14|-13|ADDWORK_ID=1"),
        QStringLiteral("I|HB_ADDWORKS_FOLDERS|-20|0|NAME=Работы"),
        QStringLiteral("I|HB_ADDWORKS|-21|-20|NAME=Ламинация"),
        QStringLiteral("I|HB_ADDWORKS_PRICE|-22|-21|LISTING=10;RET_PRICE=2,5"),
    });
    ASSERT_TRUE(reply.Success) << reply.Error.toStdString();
    ASSERT_EQ(reply.Map.size(), 8u);
    // The inner joins return a row only if every PARENT_ID was replaced by the right new id; one
    // broken link would leave no row at all. The unique name keeps other templates out.
    const Json::Value tree = Admin().Rows(QStringLiteral(
        "SELECT f.ID AS F, p.ID AS P, fo.ID AS FO, c.ID AS C, w.ID AS W FROM HB_PRODUCTION p "
        "JOIN HB_PRODUCTION_FOLDERS f ON f.ID = p.PARENT_ID JOIN HB_PRODUCTION_FORM fo ON fo.PARENT_ID = p.ID "
        "JOIN HB_PRODUCTION_COMP c ON c.PARENT_ID = p.ID JOIN HB_PRODUCTION_COMP_POSTP w ON w.PARENT_ID = c.ID WHERE p.NAME = ?"),
        JsonArray({name}));
    ASSERT_EQ(tree.Count(), 1);
    EXPECT_EQ(tree[0].Find("F")->AsInt64(), reply.Map.at(-10));
    EXPECT_EQ(tree[0].Find("P")->AsInt64(), reply.Map.at(-11));
    EXPECT_EQ(tree[0].Find("FO")->AsInt64(), reply.Map.at(-12));
    EXPECT_EQ(tree[0].Find("C")->AsInt64(), reply.Map.at(-13));
    EXPECT_EQ(tree[0].Find("W")->AsInt64(), reply.Map.at(-14));
    EXPECT_EQ(Json::Write(Admin().Rows(QStringLiteral("SELECT PARENT_ID, RET_PRICE FROM HB_ADDWORKS_PRICE WHERE ID = ?"),
                                       JsonArray({reply.Map.at(-22)}))),
              QStringLiteral(R"([{"PARENT_ID":%1,"RET_PRICE":2.5}])").arg(reply.Map.at(-21)).toUtf8());
}

struct TRefusedBatchCase {
    const char *Name;
    // Lines after a valid insert of an order commented with the case's tag %1.
    QStringList Lines;
    const char *ErrorPart;
};

class RefusedBatchTest : public ::testing::TestWithParam<TRefusedBatchCase> {};

// A batch with a line the server cannot run fails as a whole, naming the line; nothing of it stays.
TEST_P(RefusedBatchTest, WritesNothing)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString tag = Unique();
    QStringList lines{QStringLiteral("I|WO_ORDERS|-1|0|COMMENT=%1").arg(tag),
                      QStringLiteral("I|WO_PRODUCTION|-2|-1|NAME=%1").arg(tag)};
    for (const QString &line : GetParam().Lines)
        lines << QString(line).replace(QStringLiteral("%1"), tag);
    // The highest change log id is compared again after the failure, to show that the log entries
    // were undone along with the rows. Nothing else may write to this database in between.
    const qint64 logged = Admin().Number(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM LOG_SQL"));
    const TSaveReply reply = Save(Admin(), lines);
    EXPECT_FALSE(reply.Success);
    EXPECT_TRUE(reply.Error.contains(QLatin1String(GetParam().ErrorPart))) << reply.Error.toStdString();
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), JsonArray({tag})), 0);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE NAME = ?"), JsonArray({tag})), 0);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM LOG_SQL")), logged);
}

// "ColumnAsSql" contains a comma but no ";", so it is one field and not two, and is refused.
// "TextIntoANumber" fails on the space between digits, as a decimal comma alone is accepted.
// "LateEngineFailure" matters most for the rollback, since valid inserts precede the line that
// fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBatchTest,
    ::testing::Values(
        TRefusedBatchCase{"UnknownTable", {"I|DEMO_VALUES|-3|0|V_INTEGER=1"}, "DEMO_VALUES"},
        TRefusedBatchCase{"UserTable", {"U|HB_USERS|2|ROLE_ID=0"}, "HB_USERS"},
        TRefusedBatchCase{"UnknownColumn", {"U|WO_ORDERS|1|NO_SUCH_COLUMN=1"}, "line 3: table WO_ORDERS has no column NO_SUCH_COLUMN"},
        TRefusedBatchCase{"ColumnAsSql", {"U|WO_ORDERS|1|STATUS_ID=1,COMMENT=(SELECT 1 FROM RDB$DATABASE)"}, "line 3"},
        TRefusedBatchCase{"IdAsField", {"U|WO_ORDERS|1|ID=5"}, "column ID cannot be written"},
        TRefusedBatchCase{"TextIntoAnInteger", {"U|WO_ORDERS|1|STATUS_ID=пять"}, "column STATUS_ID takes an integer"},
        TRefusedBatchCase{"TextIntoANumber", {"U|WO_ORDERS|1|RETAIL_SUM=1 234,5"}, "column RETAIL_SUM takes a number"},
        TRefusedBatchCase{"DateIntoANumber", {"U|WO_ORDERS|1|RETAIL_SUM=#DT#2024-01-01"}, "does not take a date"},
        // Everything before the last line ran; the engine refuses the last one.
        TRefusedBatchCase{"LateEngineFailure",
                          {"I|WO_PRODUCTION_COMP|-3|-2|NAME=%1", "U|WO_ORDERS|1|DATI_MODIFIED=#DT#2024-01-01 10:00:00",
                           "I|WO_MESSAGES|-4|-1|STATUS_ID=#NULL#"},
                          "line 5"}),
    [](const auto &info) { return info.param.Name; });

// A batch whose reply was lost is sent again under its id: the server answers it from the first
// run and writes nothing twice.
TEST(BatchSave, ARepeatedBatchIdRunsOnce)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString tag = Unique();
    // The tag is part of the batch id, so a reply kept from another run cannot answer this one.
    // The B line has to come first.
    const QStringList lines{QStringLiteral("B|save-%1").arg(tag), QStringLiteral("I|WO_ORDERS|-1|0|COMMENT=%1").arg(tag),
                            QStringLiteral("I|WO_PAYMENTS|-2|-1|PAYMENT_SUM=10")};
    const TSaveReply first = Save(Admin(), lines);
    ASSERT_TRUE(first.Success) << first.Error.toStdString();
    const TSaveReply again = Save(Admin(), lines);
    ASSERT_TRUE(again.Success) << again.Error.toStdString();
    // Parts include the id map. A second run would have inserted rows with new ids, so equal parts
    // show that the first reply was returned.
    EXPECT_EQ(again.Parts, first.Parts);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), JsonArray({tag})), 1);
    // Another user's resend of the same id runs nothing: the batch is the administrator's.
    const TFirmSession manager(kManager);
    // The text is the same to the letter; only the user differs, so the refusal cannot come from a
    // changed batch.
    const TSaveReply other = Save(manager, lines);
    EXPECT_TRUE(other.Error.contains(u"belongs to a batch of another user")) << other.Error.toStdString();
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), JsonArray({tag})), 1);
}

// The reply is kept in the database by the batch's own transaction: a server that restarted
// answers the repeat from there, to the user who sent it alone.
TEST(BatchSave, ARepeatAfterARestartIsAnsweredFromTheKeptReply)
{
    SharedServer();
    // A database folder of this test's own, used by both servers in turn. Declared before them, it
    // is removed after the second one is gone.
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(FillFromTemplate(folder.path(), error)) << error.toStdString();
    const QString tag = Unique();
    const QStringList lines{QStringLiteral("B|durable-%1").arg(tag), QStringLiteral("I|WO_ORDERS|-1|0|COMMENT=%1").arg(tag)};
    const QStringList failing{QStringLiteral("B|failing-%1").arg(tag), QStringLiteral("I|WO_ORDERS|-1|0|COMMENT=%1").arg(tag),
                              QStringLiteral("I|WO_ORDERS|-2|0|NO_SUCH_COLUMN=1")};
    // Declared outside the block so that the first server's reply can still be compared after that
    // server is gone.
    TSaveReply first;
    {
        // The block makes the restart: at its end the session is destroyed, then the server, and
        // only the folder is carried over to the next one.
        TServerThread server;
        ASSERT_TRUE(server.Start(TestOptions(folder.path()), error)) << error.toStdString();
        const TFirmSession admin(kAdministrator, server.Port());
        first = Save(admin, lines);
        ASSERT_TRUE(first.Success) << first.Error.toStdString();
        EXPECT_FALSE(Save(admin, failing).Success);
    }
    TServerThread server;
    ASSERT_TRUE(server.Start(TestOptions(folder.path()), error)) << error.toStdString();
    const TFirmSession admin(kAdministrator, server.Port());
    // This server has not seen the batch, so a reply with the same ids can come only from the
    // database.
    const TSaveReply again = Save(admin, lines);
    ASSERT_TRUE(again.Success) << again.Error.toStdString();
    EXPECT_EQ(again.Parts, first.Parts);
    // A batch id stands for the text it was first sent with: the same B line over another
    // statement is refused, not answered with the old reply.
    EXPECT_TRUE(Save(admin, {lines[0], QStringLiteral("D|WO_ORDERS|1")}).Error.contains(u"already used")) << "another text";
    EXPECT_EQ(admin.Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), JsonArray({tag})), 1);
    // The failed batch kept nothing and fails again; another user's resend of the kept one is
    // refused, also after the restart, and writes nothing.
    EXPECT_TRUE(Save(admin, failing).Error.contains(u"NO_SUCH_COLUMN"));
    const TFirmSession manager(kManager, server.Port());
    EXPECT_TRUE(Save(manager, lines).Error.contains(u"belongs to a batch of another user"));
    EXPECT_EQ(admin.Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), JsonArray({tag})), 1);
}

// The journal's search rows of the orders a batch changes are written at its end from the final
// rows; a batch of more orders than the deferral notes writes the rest at once.
TEST(BatchSave, WritesTheSearchRowsOfTheOrdersItChanged)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString tag = Unique();
    // Counts the orders the search procedure finds for a text, with its nine other arguments left
    // null.
    const auto matching = [&](const QString &text) {
        return Admin().Number(QStringLiteral("SELECT COUNT(*) FROM PRC_ORDERS_MATCHING(NULL, NULL, NULL, NULL, NULL, NULL, "
                                             "NULL, NULL, NULL, ?)"),
                              JsonArray({text}));
    };
    // The x and y around the number keep one order's name from being part of another's: "x1y" does
    // not occur in "x10y". The tag is hexadecimal and contains neither letter.
    const auto name = [&](char prefix, int order) { return QStringLiteral("%1%2x%3y").arg(prefix).arg(tag).arg(order); };
    constexpr int kOrders = 80;
    QStringList lines;
    for (int i = 0; i < kOrders; ++i) {
        // Three ids per order: -1, -2 and -3 for the first, -4, -5 and -6 for the second. The
        // items take the two ids below their order's, so no id repeats within the batch.
        const int order = -1 - 3 * i;
        lines << QStringLiteral("I|WO_ORDERS|%1|0|STATUS_ID=5").arg(order)
              << QStringLiteral("I|WO_PRODUCTION|%1|%2|NAME=%3").arg(order - 1).arg(order).arg(name('a', i))
              << QStringLiteral("I|WO_PRODUCTION|%1|%2|NAME=%3").arg(order - 2).arg(order).arg(name('b', i));
    }
    const TSaveReply reply = Save(Admin(), lines);
    ASSERT_TRUE(reply.Success) << reply.Error.toStdString();
    // The tag is in both items of an order, yet the count is 80 and not 160: an order is found
    // once however many of its items match.
    EXPECT_EQ(matching(tag), kOrders);
    // Samples orders 0, 40 and 79, so that both the start and the end of the batch are looked at.
    for (const int i : {0, kOrders / 2, kOrders - 1}) {
        EXPECT_EQ(matching(name('a', i)), 1) << i;
        EXPECT_EQ(matching(name('b', i)), 1) << i;
    }

    // Ids -2 and -3 are the first order's two items. One is renamed and the other deleted without
    // touching the order's own row; its search rows must still lose both old names and gain the
    // new one.
    const TSaveReply changed = Save(Admin(), {
        QStringLiteral("U|WO_PRODUCTION|%1|NAME=%2").arg(reply.Map.at(-2)).arg(name('c', 0)),
        QStringLiteral("D|WO_PRODUCTION|%1").arg(reply.Map.at(-3)),
    });
    ASSERT_TRUE(changed.Success) << changed.Error.toStdString();
    EXPECT_EQ(matching(name('a', 0)), 0);
    EXPECT_EQ(matching(name('b', 0)), 0);
    EXPECT_EQ(matching(name('c', 0)), 1);
    // The neighbouring order was not in the second batch and must still be found.
    EXPECT_EQ(matching(name('a', 1)), 1);
}

TEST(BatchSave, NeedsALoggedInUserAndTheCallOnItsOwn)
{
    // Without a user the session opens but is not logged in, so the refusal concerns the save and
    // not the connection.
    const TFirmSession guest(std::nullopt);
    ASSERT_TRUE(guest.IsOpen());
    const TSaveReply refused = Save(guest, {QStringLiteral("I|WO_ORDERS|-1|0|COMMENT=x")});
    EXPECT_FALSE(refused.Success);
    EXPECT_TRUE(refused.Error.contains(u"until a user has logged in")) << refused.Error.toStdString();
    // Admin is logged in, so this refusal is about the form of the statement: the procedure may
    // not be one branch of a larger query.
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE('D|WO_ORDERS|1') UNION ALL "
                                               "SELECT 'x' FROM RDB$DATABASE")).contains(u"is called only as"));
}

} // namespace
} // namespace DataServerTests
