// The catalogue of the data module: names, table names, declared fields, lookups, indexes,
// constant lists and proxies.

#include "ModelTestSupport.h"

#include <QFile>

#include <vector>

using namespace ModelTest;

namespace {

// Gives every test its own TDMM, built after the base fixture is up and destroyed before it comes
// down, so rows loaded or options set by one test do not reach the next.
class DMMLists : public TModelFixture {
protected:
    void SetUp() override
    {
        TModelFixture::SetUp();
        FDMM = std::make_unique<TDMM>();
    }
    void TearDown() override
    {
        FDMM.reset();
        TModelFixture::TearDown();
    }

    std::unique_ptr<TDMM> FDMM;
};

// The table name passed in wins. When it is empty, the name of the list becomes the table name,
// less a leading "kvt" matched with its case: "kvtHB_USERS" loses the prefix and "KVTHB_USERS"
// keeps it.
TEST_F(DMMLists, SetNewList_NamesTheTable)
{
    // Expected is written for the bare name. The loop adds the "_test" suffix where the table name
    // has to come from the list's name.
    struct TCase {
        const char *Name, *TableName, *Expected;
    };
    const std::vector<TCase> cases = {
        {"kvtHB_USERS", "", "HB_USERS"},
        {"KVTHB_USERS", "", "KVTHB_USERS"},
        {"HB_USERS", "", "HB_USERS"},
        {"kvtHB_PROD_FORM", "HB_PRODUCTION_FORM", "HB_PRODUCTION_FORM"},
        {"kvt", "", ""},
    };
    TDMM &dmm = *FDMM;
    for (const TCase &c : cases) {
        // The suffix keeps the new list's name apart from the catalogue's own lists, which already
        // include a kvtHB_USERS.
        TkvtDataList *list = dmm.SetNewList(QString::fromLatin1(c.Name) + QStringLiteral("_test"), QString::fromLatin1(c.TableName), false);
        // Only a derived table name carries the suffix. "kvt" becomes the list "kvt_test" and so
        // the table "_test", while HB_PRODUCTION_FORM, passed explicitly, is expected unchanged.
        const QString expected = *c.TableName ? QString::fromLatin1(c.Expected) : QString::fromLatin1(c.Expected) + QStringLiteral("_test");
        EXPECT_EQ(list->TableName(), expected) << c.Name;
        // The data module is the QObject parent and therefore deletes the list, so the test must
        // not.
        EXPECT_EQ(list->parent(), &dmm);
        EXPECT_EQ(list->KeyFieldName(), QStringLiteral("ID"));
        EXPECT_TRUE(list->IsChangeTrackingEnabled());
        EXPECT_FALSE(list->AutoIncKeyField());
    }
}

TEST_F(DMMLists, Catalogue_HoldsEveryListUnderItsServerTable)
{
    // A null name matches children of any name, and FindDirectChildrenOnly keeps out lists that
    // belong to some deeper object. The nameless proxies are found too.
    const QList<TkvtDataList *> lists = FDMM->findChildren<TkvtDataList *>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(lists.size(), TDMM::kListCount);
    // Proxies have no object name, so they count towards kListCount but not towards
    // kNamedListCount. A list added to the module has to be reflected in the first constant, and
    // in the second as well if it is named.
    int named = 0;
    for (const TkvtDataList *list : lists)
        if (!list->objectName().isEmpty()) {
            ++named;
            EXPECT_TRUE(list->IsChangeTrackingEnabled()) << list->objectName().toStdString();
        }
    EXPECT_EQ(named, TDMM::kNamedListCount);

    // A sample, chiefly of names that do not simply lose "kvt": kvtHB_PROD_COMP stands for
    // HB_PRODUCTION_COMP, whereas kvtWO_PROD_COMP_PERFO keeps the short form in its table.
    const std::vector<std::pair<const char *, const char *>> tables = {
        {"kvtHB_USERS", "HB_USERS"},
        {"kvtHB_PROD_FORM", "HB_PRODUCTION_FORM"},
        {"kvtHB_PROD_COMP", "HB_PRODUCTION_COMP"},
        {"kvtHB_PROD_COMP_MAT", "HB_PRODUCTION_COMP_MAT"},
        {"kvtHB_PROD_COMP_PREPR", "HB_PRODUCTION_COMP_PREPR"},
        {"kvtHB_PROD_COMP_POSTP", "HB_PRODUCTION_COMP_POSTP"},
        {"kvtHB_PROD_COMP_SUBCO", "HB_PRODUCTION_COMP_SUBCO"},
        {"kvtHB_STORAGE_FO", "HB_STORAGE_FO"},
        {"kvtDEF_HB_PRODUCTION_FO", "DEF_HB_PRODUCTION_FO"},
        {"kvtWO_PROD_COMP_PERFO", "WO_PROD_COMP_PERFO"},
        {"kvtHB_PRICE_14_TPRESS", "HB_PRICE_14_TPRESS"},
        {"kvtCHECK_TYPES", "CHECK_TYPES"},
    };
    for (const auto &[name, table] : tables) {
        const TkvtDataList *list = FDMM->FindList(QLatin1String(name));
        // ASSERT rather than EXPECT, because the next check dereferences the pointer.
        ASSERT_NE(list, nullptr) << name;
        EXPECT_EQ(list->TableName(), QLatin1String(table)) << name;
    }
    // An unknown name yields null. FindList does not make a list on demand, so callers have to be
    // ready for that.
    EXPECT_EQ(FDMM->FindList(QStringLiteral("kvtHB_PRICE_5_X")), nullptr);
    // The public field and the lookup by name must lead to the same object, or rows loaded through
    // one would be invisible through the other.
    EXPECT_EQ(FDMM->kvtHB_USERS, FDMM->FindList(QStringLiteral("kvtHB_USERS")));
}

TEST_F(DMMLists, Proxies_ArePlainUntrackedListsWithoutRows)
{
    // These ten lists are the unnamed children that the catalogue test leaves out of its named
    // count. FindList has no name to find them by, so they are reached through their fields.
    for (TkvtDataList *proxy : {FDMM->kvtWO_ORDERS_Proxy, FDMM->kvtWO_PROD_Proxy, FDMM->kvtWO_PROD_FORM_Proxy,
                                FDMM->kvtWO_PROD_COMP_Proxy, FDMM->kvtWO_PROD_COMP_MAT_Proxy,
                                FDMM->kvtWO_PROD_COMP_PREPR_Proxy, FDMM->kvtWO_PROD_COMP_POSTP_Proxy,
                                FDMM->kvtWO_PROD_COMP_SUBCO_Proxy, FDMM->kvtWO_MESSAGES_Proxy,
                                FDMM->kvtWO_PAYMENTS_Proxy}) {
        ASSERT_NE(proxy, nullptr);
        EXPECT_TRUE(proxy->objectName().isEmpty());
        EXPECT_TRUE(proxy->TableName().isEmpty());
        EXPECT_EQ(proxy->KeyFieldName(), QStringLiteral("ID"));
        // The reverse of the named lists, each of which has to track its changes.
        EXPECT_FALSE(proxy->IsChangeTrackingEnabled());
        EXPECT_EQ(proxy->Count(), 0);
        EXPECT_EQ(proxy->parent(), FDMM.get());
    }
}

// Rebuilds the whole golden file from the lists and compares the bytes. The layout is a "[list]
// table" header, one "ID, tab, NAME" line per row with an optional third cell for FID, a blank
// line between blocks and a single newline at the end.
TEST_F(DMMLists, ConstantLists_MatchTheGoldenFileByteForByte)
{
    // The path starts from the source directory compiled in through a macro, so the test does not
    // depend on the working directory.
    QFile file(QStringLiteral(VELMORA_TEST_SOURCE_DIR "/golden/constant-lists.txt"));
    // Opened without the Text flag, so line endings are not converted. A golden file saved with
    // CRLF would fail the final comparison.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray golden = file.readAll();
    QStringList names;
    // The names, and with them the order of the blocks, are taken from the golden file itself. For
    // "[abc] T" the bracket closes at index 4, so three characters are cut from index 1, giving
    // "abc".
    for (const QByteArray &line : golden.split('\n'))
        if (line.startsWith('['))
            names << QString::fromLatin1(line.mid(1, line.indexOf(']') - 1));
    // A new constant list needs both a block in the golden file and a higher number here. If its
    // block is forgotten, the loop at the end of the test reports its rows.
    ASSERT_EQ(names.size(), 40);

    QStringList blocks;
    for (const QString &name : names) {
        const TkvtDataList *list = FDMM->FindList(name);
        ASSERT_NE(list, nullptr) << name.toStdString();
        QStringList lines{QStringLiteral("[%1] %2").arg(name, list->TableName())};
        // Rows are written in the order the list holds them, so a change of order alone breaks the
        // comparison.
        for (const TkvtDataRecord *row : list->GetAll()) {
            QString line = row->GetField(QStringLiteral("ID")).AsString() + u'\t' +
                           row->GetField(QStringLiteral("NAME")).AsString();
            if (row->HasField(QStringLiteral("FID")))
                line += u'\t' + row->GetField(QStringLiteral("FID")).AsString();
            lines << line;
        }
        blocks << lines.join(u'\n');
        // The text above shows only values. The declared types, the size and the required flag
        // have to be checked on the field definitions.
        const TkvtFieldDef *id = list->FieldDefs().FindField(QStringLiteral("ID"));
        const TkvtFieldDef *text = list->FieldDefs().FindField(QStringLiteral("NAME"));
        ASSERT_TRUE(id && text) << name.toStdString();
        EXPECT_EQ(id->FieldType(), TThSafeFieldType::tftInteger);
        EXPECT_EQ(text->FieldType(), TThSafeFieldType::tftString);
        EXPECT_EQ(text->Size(), 100);
        EXPECT_TRUE(text->Required());
        // FID may be present as a cell of a row, as the loop above allows, yet it must not be a
        // declared field of the list.
        EXPECT_EQ(list->FieldDefs().FindField(QStringLiteral("FID")), nullptr);
    }
    EXPECT_EQ((blocks.join(QStringLiteral("\n\n")) + u'\n').toUtf8(), golden);

    // Only the constant lists have rows before anything is loaded.
    for (const TkvtDataList *list : FDMM->findChildren<TkvtDataList *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The constant lists were compared in full above. What is left, the nameless proxies
        // included, has to be empty.
        if (names.contains(list->objectName()))
            continue;
        EXPECT_EQ(list->Count(), 0) << list->objectName().toStdString();
    }
}

TEST_F(DMMLists, ConstantLists_ShowTheNameOfAStoredID)
{
    // What a drop-down over the list does: store the ID of the picked row, show its NAME.
    const TkvtDataRecord *picked = FDMM->kvtDELIVERY_DATE_DELTAS->FindByField(QStringLiteral("NAME"),
                                                                            TFieldValue(QStringLiteral("Послезавтра")));
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->GetInt(QStringLiteral("ID")), 2);
    EXPECT_EQ(FDMM->kvtDELIVERY_DATE_DELTAS->Lookup(QStringLiteral("ID"), TFieldValue(2), QStringLiteral("NAME")).AsString(),
              QStringLiteral("Послезавтра"));
}

// A new storage row is filled from the declared defaults, and FSHOW is kept out of change
// tracking, so that switching it does not count as an edit of the row.
TEST_F(DMMLists, Storage_NewRowTakesTheDefaultsAndFSHOWNeverMakesItDirty)
{
    TkvtDataRecord *row = FDMM->kvtHB_STORAGE->Add();
    const std::vector<std::pair<const char *, TFieldValue>> defaults = {
        {"WIDTH", TFieldValue(320)},        {"HEIGHT", TFieldValue(450)},       {"DEVICE_FORMAT_ID", TFieldValue(65)},
        {"CURRENCY_ID", TFieldValue(6)},    {"MIN_BALANCE", TFieldValue(1)},    {"UNITS_ID", TFieldValue(1)},
        {"PARENT_ID", TFieldValue(0)},      {"INTERNAL_CODE", TFieldValue(QStringLiteral("0"))},
        {"FSHOW", TFieldValue(true)},       {"DELETED", TFieldValue(false)},    {"RET_PRICE", TFieldValue(0.0)},
    };
    // CompareTo gives 0 for equal values, which lets one loop check integers, strings, booleans
    // and a float.
    for (const auto &[field, value] : defaults)
        EXPECT_EQ(row->GetField(QLatin1String(field)).CompareTo(value), 0) << field;
    // A field without a default stays null and does not become an empty string.
    EXPECT_TRUE(row->GetField(QStringLiteral("NAME")).IsNull());

    // A freshly added row is itself a change. It has to be accepted first, or HasChanges would be
    // true whatever FSHOW does.
    FDMM->kvtHB_STORAGE->AcceptAllChanges();
    row->SetField(QStringLiteral("FSHOW"), TFieldValue(false));
    EXPECT_FALSE(FDMM->kvtHB_STORAGE->HasChanges());
    EXPECT_EQ(FDMM->kvtHB_STORAGE->GetRecordStatus(row->RecNo()), TRecordStatus::rsUnchanged);
    // The counter-check: an ordinary field on the same row does mark it modified, so the unchanged
    // status above is due to FSHOW and not to tracking being off.
    row->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Бумага")));
    EXPECT_EQ(FDMM->kvtHB_STORAGE->GetRecordStatus(row->RecNo()), TRecordStatus::rsModified);

    TkvtDataRecord *folder = FDMM->kvtHB_STORAGE_FO->Add();
    EXPECT_EQ(folder->GetStr(QStringLiteral("NAME")), QStringLiteral("Новая папка"));
    // The second argument differs from the expected value, so a mere fallback for an empty field
    // could not pass. The same goes for the true given to IN_SCOPE below.
    EXPECT_EQ(folder->GetInt(QStringLiteral("PARENT_ID"), -1), 0);
    EXPECT_FALSE(FDMM->kvtBK_DOCS_1_SCH->Add()->GetBool(QStringLiteral("IN_SCOPE"), true));
}

// A virtual field stores nothing itself: it follows a key of its row to another list each time it
// is read. A null key, a key without a target and a missing key column all read as null.
TEST_F(DMMLists, VirtualFields_ReadTheTargetRowOrNull)
{
    Load(FDMM->kvtHB_DEVICES_FO, R"([{"ID":1,"NAME":"Цифра"},{"ID":2,"NAME":"Широкоформат"}])");
    // Device 10 points at folder 2, device 11 has a null parent, and device 12 points at folder
    // 99, which does not exist.
    Load(FDMM->kvtHB_DEVICES, R"([{"ID":10,"PARENT_ID":2,"CALC_METHOD_ID":3},{"ID":11,"PARENT_ID":null},
                                 {"ID":12,"PARENT_ID":99}])");
    // The found row is dereferenced without a check, so pass only the IDs loaded above.
    const auto field = [&](int AID, const char *AName) {
        return FDMM->kvtHB_DEVICES->FindByFieldFast(QStringLiteral("ID"), TFieldValue(AID))->GetField(QLatin1String(AName));
    };
    EXPECT_EQ(field(10, "DEVICE_TYPE").AsString(), QStringLiteral("Широкоформат"));
    // No methods were loaded in this test. The text for ID 3 comes from rows the data module holds
    // from the start.
    EXPECT_EQ(field(10, "CALC_METHOD").AsString(), QStringLiteral("Оптим. интерполяция"));
    EXPECT_TRUE(field(11, "DEVICE_TYPE").IsNull());
    EXPECT_TRUE(field(12, "DEVICE_TYPE").IsNull());
    // The loaded devices carry no key for the unit, so there is nothing to follow.
    EXPECT_TRUE(field(10, "UNITS_NAME").IsNull());

    // A lookup by another key: templates read their binding by ST_ITEM_PAR_ID.
    Load(FDMM->kvtHB_COMMON_BIND, R"([{"ID":1,"ST_ITEM_PAR_ID":5,"TABLE_ID":7,"EXTERNAL_PAR_ID":70}])");
    // Production 5 finds the binding whose ST_ITEM_PAR_ID is 5, although that binding's own ID is
    // 1. Production 6 has no binding and reads null.
    Load(FDMM->kvtHB_PRODUCTION, R"([{"ID":5},{"ID":6}])");
    EXPECT_EQ(FDMM->kvtHB_PRODUCTION->GetItem(0)->GetField(QStringLiteral("TABLE_ID")).AsInt64(), 7);
    EXPECT_EQ(FDMM->kvtHB_PRODUCTION->GetItem(0)->GetField(QStringLiteral("EXTERNAL_PAR_ID")).AsInt64(), 70);
    EXPECT_TRUE(FDMM->kvtHB_PRODUCTION->GetItem(1)->GetField(QStringLiteral("TABLE_ID")).IsNull());

    // A change of the target is seen by the next read.
    FDMM->kvtHB_DEVICES_FO->GetItem(1)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("УФ")));
    // Row 1 of the folders is ID 2, the target of device 10. The new name arrives without
    // reloading the devices, so a virtual value must not be cached on the reading row.
    EXPECT_EQ(field(10, "DEVICE_TYPE").AsString(), QStringLiteral("УФ"));
}

// QStringList compares element by element, so moving a virtual field fails here just as adding or
// removing one does.
TEST_F(DMMLists, VirtualFields_OfTheBillsInTheirOrder)
{
    EXPECT_EQ(FDMM->kvtBK_DOCS_1_SCH->VirtualFields().GetFieldNames(),
              (QStringList{"MANAGER", "STATUS", "OUR_COMPANY_NAME", "OUR_COMPANY_BANK", "OUR_COMPANY_REQ",
                           "OUR_DIRECTOR_FUNC_ID", "OUR_DIRECTOR", "OUR_ACCOUNTANT", "OUR_ORG_PHONE", "OUR_ORG_EMAIL",
                           "OUR_COMPANY_LOGO", "OUR_DIRECTOR_SIGN", "OUR_COMPANY_STAMP", "VAT_NAME", "VAT_LONGNAME",
                           "VAT_PERCENT", "CONTRA_ORG_PHONE", "CONTRA_ORG_EMAIL"}));
    EXPECT_EQ(FDMM->kvtBK_DOCS_4_FAC->VirtualFields().GetFieldNames(),
              (QStringList{"MANAGER", "STATUS", "SCH_NUM", "VAT_NAME", "VAT_LONGNAME", "OUR_COMPANY_NAME",
                           "OUR_COMPANY_ADDRESS_JUR", "OUR_COMPANY_INN", "OUR_COMPANY_KPP", "OUR_DIRECTOR",
                           "OUR_ACCOUNTANT", "OUR_DIRECTOR_FUNC", "OUR_IP_REQ"}));
    for (TkvtDataList *list : {FDMM->kvtBK_DOCS_2_ACT, FDMM->kvtBK_DOCS_3_NAK})
        EXPECT_EQ(list->VirtualFields().GetFieldNames(),
                  (QStringList{"MANAGER", "STATUS", "SCH_NUM", "VAT_NAME", "VAT_LONGNAME", "OUR_COMPANY_NAME",
                               "OUR_COMPANY_BANK"}))
            << qPrintable(list->TableName());
    // Bills and the other documents name status 2 differently.
    Load(FDMM->kvtBK_DOCS_1_SCH, R"([{"ID":1,"STATUS_ID":2}])");
    // STATUS_ID is 2 in both documents, so the differing texts can come only from the different
    // status lists their STATUS fields look into.
    Load(FDMM->kvtBK_DOCS_2_ACT, R"([{"ID":1,"STATUS_ID":2,"PARENT_ID":1}])");
    EXPECT_EQ(FDMM->kvtBK_DOCS_1_SCH->GetItem(0)->GetField(QStringLiteral("STATUS")).AsString(), QStringLiteral("Отправлен"));
    EXPECT_EQ(FDMM->kvtBK_DOCS_2_ACT->GetItem(0)->GetField(QStringLiteral("STATUS")).AsString(), QStringLiteral("У заказчика"));
}

// These two fields are computed from the row's company. The invoices cover a company of type 1,
// one of type 0, one with null keys, an unknown company 42 and no company at all.
TEST_F(DMMLists, Invoices_ComputeTheDirectorsFunctionAndTheSoleProprietorsRegistration)
{
    Load(FDMM->kvtHB_OUR_COMPANIES,
         R"([{"ID":1,"ORG_TYPE_ID":1,"OGRN":"304500116000157","REGISTR_DATE":"2004-03-15T00:00:00","DIRECTOR_FUNC_ID":1},
             {"ID":2,"ORG_TYPE_ID":0,"OGRN":"1027700132195","DIRECTOR_FUNC_ID":0},
             {"ID":3,"ORG_TYPE_ID":null,"DIRECTOR_FUNC_ID":null}])");
    Load(FDMM->kvtBK_DOCS_4_FAC, R"([{"ID":1,"OUR_COMPANY_ID":1},{"ID":2,"OUR_COMPANY_ID":2},{"ID":3,"OUR_COMPANY_ID":3},
                                     {"ID":4,"OUR_COMPANY_ID":42},{"ID":5}])");
    struct TCase {
        // A position in load order, not an ID: row 0 is invoice 1.
        int Row;
        const char *IpReq;
        const char *DirectorFunc;
    };
    // The company's type decides, not the presence of a number: company 2 has an OGRN but type 0,
    // so its text is empty. DIRECTOR_FUNC_ID 0 is a real entry with a name, so zero must not be
    // treated like null.
    const std::vector<TCase> cases = {
        {0, "ЕГРИП: 304500116000157; Дата гос. регистрации: 15.03.2004", "Директор"},
        {1, "", "Генеральный директор"},
        {2, "", ""},
        {3, "", ""},
        {4, "", ""},
    };
    for (const TCase &c : cases) {
        const TkvtDataRecord *row = FDMM->kvtBK_DOCS_4_FAC->GetItem(c.Row);
        EXPECT_EQ(row->GetField(QStringLiteral("OUR_IP_REQ")).AsString(), QString::fromUtf8(c.IpReq)) << c.Row;
        EXPECT_EQ(row->GetField(QStringLiteral("OUR_DIRECTOR_FUNC")).AsString(), QString::fromUtf8(c.DirectorFunc))
            << c.Row;
    }
}

// Checks the indexes made along with the data module, then what a load does to them.
TEST_F(DMMLists, Indexes_CoverTheListedFieldsAndEveryLookupKey)
{
    const std::vector<std::pair<TkvtDataList *, const char *>> indexed = {
        {FDMM->kvtHB_CUSTOMERS, "ID"},           {FDMM->kvtHB_CONTACTS, "CONTRAGENT_ID"},
        {FDMM->kvtHB_ST_COLORS, "ID"},           {FDMM->kvtHB_STORAGE, "PARENT_ID"},
        {FDMM->kvtHB_STORAGE_FO, "PARENT_ID"},   {FDMM->kvtHB_COMMON_BIND, "EXTERNAL_PAR_ID"},
        {FDMM->kvtHB_COMMON_BIND, "ST_ITEM_PAR_ID"}, {FDMM->kvtBK_DOCS_1_SCH, "ID"},
        {FDMM->kvtHB_DEVICES_FO, "ID"},          {FDMM->kvtHB_OUR_COMPANIES, "ID"},
        {FDMM->kvtVAT_VALUES, "ID"},             {FDMM->kvtHB_SCH_STATUSES, "ID"},
    };
    for (const auto &[list, field] : indexed)
        EXPECT_TRUE(list->HasIndex(QLatin1String(field))) << list->objectName().toStdString() << "." << field;
    // A load drops a list's indexes; the loader puts them back.
    Load(FDMM->kvtHB_COMMON_BIND, R"([{"ID":1,"ST_ITEM_PAR_ID":5}])");
    EXPECT_FALSE(FDMM->kvtHB_COMMON_BIND->HasIndex(QStringLiteral("ST_ITEM_PAR_ID")));
    // One call restores every index of the list, here both ST_ITEM_PAR_ID and EXTERNAL_PAR_ID, so
    // the caller need not know which fields are indexed.
    FDMM->CreateListIndexes(FDMM->kvtHB_COMMON_BIND);
    EXPECT_TRUE(FDMM->kvtHB_COMMON_BIND->HasIndex(QStringLiteral("ST_ITEM_PAR_ID")));
    EXPECT_TRUE(FDMM->kvtHB_COMMON_BIND->HasIndex(QStringLiteral("EXTERNAL_PAR_ID")));
    EXPECT_EQ(FDMM->kvtHB_COMMON_BIND->FindByFieldFast(QStringLiteral("ST_ITEM_PAR_ID"), TFieldValue(5))->GetInt(
                  QStringLiteral("ID")),
              1);
}

// Adding a row asks once for the save button in the first two lists and not at all in the other
// three, so the counter stops at 2.
TEST_F(DMMLists, ChangeEvents_AskForTheSaveButtonOnlyForSavedHandbooks)
{
    int asked = 0;
    FDMM->SetOnUpdateSaveButton([&] { ++asked; });
    FDMM->kvtHB_USERS->Add();
    FDMM->kvtHB_PROD_COMP_SUBCO->Add();
    EXPECT_EQ(asked, 2);
    FDMM->kvtHB_ST_UNITS->Add();
    FDMM->kvtCHECK_TYPES->Add();
    FDMM->kvtBK_DOCS_1_SCH->Add();
    EXPECT_EQ(asked, 2);
}

// The first call gives the tab its position columns and the proxies their columns. The second
// serves the new tab but leaves the proxies as they are.
TEST_F(DMMLists, InitWOSchemas_CopiesColumnsAndLeavesTheProxiesAfterTheFirstTab)
{
    // The order positions take their columns from this handbook. It therefore needs a loaded row
    // before InitWOSchemas runs.
    Load(FDMM->kvtHB_PRODUCTION, R"([{"ID":1,"NAME":"Визитки","PARENT_ID":3}])");
    TTestOrderTab first;
    Load(first.kvtWO_ORDERS(), R"([{"ID":1,"ORDER_NUM":"A-1"}])");
    Load(first.kvtWO_MESSAGES(), R"([{"ID":1,"MESS_TEXT":"hi"}])");
    FDMM->InitWOSchemas(&first);
    // The tab's own kvtWO_PROD was not loaded, so these names can come only from the handbook.
    // Field names are reported in lower case.
    EXPECT_EQ(first.kvtWO_PROD()->GetAllFieldNames(), (QStringList{"id", "name", "parent_id"}));
    EXPECT_EQ(FDMM->kvtWO_ORDERS_Proxy->GetAllFieldNames(), (QStringList{"id", "order_num"}));
    EXPECT_EQ(FDMM->kvtWO_MESSAGES_Proxy->GetAllFieldNames(), (QStringList{"id", "mess_text"}));

    TTestOrderTab second;
    // A different set of columns, so that a second copy into the proxies would show as "other" in
    // place of "order_num".
    Load(second.kvtWO_ORDERS(), R"([{"ID":1,"OTHER":1}])");
    FDMM->InitWOSchemas(&second);
    EXPECT_EQ(second.kvtWO_PROD()->GetAllFieldNames(), (QStringList{"id", "name", "parent_id"}));
    EXPECT_EQ(FDMM->kvtWO_ORDERS_Proxy->GetAllFieldNames(), (QStringList{"id", "order_num"}));
    // Only columns are copied. The order rows of either tab must not turn up in the proxy.
    EXPECT_EQ(FDMM->kvtWO_ORDERS_Proxy->Count(), 0);
}

} // namespace
