#pragma once

// Scenarios around the customers' card: customers the scenario adds on it, their site
// edited and saved, the re-login after the server was lost, and the copy compared with the server.

#include "Acceptance.Orders.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Writer.h"

#include <QLabel>
#include <QWidget>

#include <vector>

namespace Acceptance {

inline const QString kCustomers = QStringLiteral("vtaContragents");
inline const QString kSave = QStringLiteral("btnSave");

// A customer the scenario adds to the demo shop before the clients start.
struct TShopCustomer {
    QString Word;   // what the search box is given
    qint64 Id = 0;
    QString ShortName() const { return QStringLiteral("ООО «%1»").arg(Word); }
};

// A field of the customer's card: the column it is saved in (its edit is "ed" and the column)
// and what is typed into it.
struct TCustomerField {
    QString Field;
    QString Text;
};

class TCustomerScenario : public TOrderScenario {
protected:
    // "+ Контрагент" in the customers section: true once the new customer's card shows its name.
    static bool OpenNewCustomerCard(TUser &AUser)
    {
        AUser.ClickElement(QStringLiteral("paTOP_ITEM_TOOLS"), QStringLiteral("+ Контрагент"));
        return AUser.WaitFor(QStringLiteral("the new customer's card"), [](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edORG_SHORT_NAME"));
            return ASeen == u"Новый клиент";
        });
    }

    // "+ Контрагент" in the customers section, the card's own fields typed, then those of its
    // "РЕКВИЗИТЫ", "Сохранить"; once the server holds every field as typed and "Сохранить" is
    // grey, the new customer's id (0 when it was not saved so). AMain starts with the short name.
    qint64 AddCustomerOnScreen(TUser &AUser, const std::vector<TCustomerField> &AMain,
                               const std::vector<TCustomerField> &ARequisites = {})
    {
        OpenSection(AUser, kSectionCustomers);
        if (!AUser.Get<QString>([] { return EditText(QStringLiteral("edSearch")); }).isEmpty()) {
            AUser.Click(QStringLiteral("edSearch"));
            AUser.Key(Qt::Key_A, Qt::ControlModifier);
            AUser.Key(Qt::Key_Delete);
            AUser.WaitUntilIdle();
        }
        if (!OpenNewCustomerCard(AUser))
            return 0;
        for (const TCustomerField &field : AMain)
            Retype(AUser, QStringLiteral("ed") + field.Field, field.Text);
        if (!ARequisites.empty()) {
            AUser.ClickElement(QStringLiteral("paCON_RIGHT_CUSTOMERS_T"), QStringLiteral("РЕКВИЗИТЫ"));
            if (!AUser.WaitForWidget(QStringLiteral("edTIN_INN")))
                return 0;
            for (const TCustomerField &field : ARequisites)
                Retype(AUser, QStringLiteral("ed") + field.Field, field.Text);
        }
        AUser.ClickButton(QStringLiteral("Сохранить"));
        QStringList columns;
        for (const auto *fields : {&AMain, &ARequisites})
            for (const TCustomerField &field : *fields)
                columns << field.Field;
        qint64 id = 0;
        const bool saved = Eventually(QStringLiteral("the new customer on the server, every field"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral("SELECT ID, %1 FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME = '%2'")
                                                    .arg(columns.join(QStringLiteral(", ")), AMain.front().Text));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (rows.Count() != 1)
                return false;
            for (const auto *fields : {&AMain, &ARequisites})
                for (const TCustomerField &field : *fields)
                    if (Text(rows.At(0), field.Field.toLatin1().constData()) != field.Text)
                        return false;
            id = Integer(rows.At(0), "ID");
            return id > 0;
        });
        ExpectNothingToSave(AUser);
        AUser.WaitUntilIdle();
        return saved ? id : 0;
    }

    // The customer as "+ Контрагент" adds it: its short name and the site "old.example".
    void AddCustomerOnScreen(TUser &AUser, TShopCustomer &ACustomer)
    {
        ACustomer.Id = AddCustomerOnScreen(AUser, {{QStringLiteral("ORG_SHORT_NAME"), ACustomer.ShortName()},
                                                   {QStringLiteral("WEB_SITE"), QStringLiteral("old.example")}});
    }

    // The id of a customer another client added, for a part that plays in a process of its own.
    void FindCustomer(TShopCustomer &ACustomer)
    {
        ACustomer.Id =
            ServerCount(QStringLiteral("SELECT MAX(ID) FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME = '%1'").arg(ACustomer.ShortName()));
    }

    QString ServerSite(const TShopCustomer &ACustomer)
    {
        const Json::Value rows = ServerRows(QStringLiteral("SELECT WEB_SITE FROM HB_CUSTOMERS WHERE ID = %1").arg(ACustomer.Id));
        const Json::Value *site = rows.IsArray() && rows.Count() == 1 ? rows.At(0).Find("WEB_SITE") : nullptr;
        return !rows.IsArray() || rows.Count() == 0 ? QStringLiteral("<no row>") : site && site->IsString() ? site->AsString() : QString();
    }

    // The customer found with the search box, its site retyped; "Сохранить" lights.
    void EditSite(TUser &AUser, const TShopCustomer &ACustomer, const QString &ASite)
    {
        OpenSection(AUser, kSectionCustomers);
        AUser.Click(QStringLiteral("edSearch"));
        AUser.Key(Qt::Key_A, Qt::ControlModifier);
        AUser.Type(ACustomer.Word);
        ASSERT_TRUE(AUser.WaitFor(ACustomer.ShortName() + QStringLiteral(" found"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kCustomers);
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no grid");
            return grid && TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), ACustomer.ShortName());
        }));
        AUser.ClickCell(kCustomers, QStringLiteral("ORG_SHORT_NAME"), ACustomer.ShortName());
        AUser.Click(QStringLiteral("edWEB_SITE"));
        AUser.Key(Qt::Key_A, Qt::ControlModifier);
        AUser.Type(ASite);
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("\"Сохранить\" lit after the site of ") + ACustomer.Word, [](QString &ASeen) {
            QWidget *save = TUser::Widget(kSave);
            ASeen = save && save->isEnabled() ? QString() : QStringLiteral("grey");
            return save && save->isEnabled();
        }, 5000));
    }

    // Ctrl+S against the restarted server: the program says the connection was lost and what is
    // kept, and asks for the password; the user types it and goes on. When the program's polling
    // found the lost session first, its window holds the keys: the user logs in, then saves.
    void SaveAndLogInAgain(TUser &AUser, const TDemoLogin &ALogin)
    {
        const bool askedFirst = AUser.Get<bool>([] { return TUser::Widget(QStringLiteral("edtRELOGIN_PASS")) != nullptr; });
        if (!askedFirst)
            AUser.Key(Qt::Key_S, Qt::ControlModifier);
        LogInAgain(AUser, ALogin);
        if (askedFirst) {
            AUser.Key(Qt::Key_S, Qt::ControlModifier);
            ASSERT_TRUE(AUser.WaitUntilIdle());
        }
    }

    // The re-login window, shown once the save found the session gone: what is kept, the
    // password typed, the work goes on.
    void LogInAgain(TUser &AUser, const TDemoLogin &ALogin)
    {
        TUser::ExpectError(QStringLiteral("Связь с сервером потеряна"));
        ASSERT_TRUE(AUser.WaitForWidget(QStringLiteral("edtRELOGIN_PASS"), 90000));
        const QString info = AUser.Get<QString>([]() -> QString {
            auto *label = qobject_cast<QLabel *>(TUser::Widget(QStringLiteral("lblRELOGIN_INFO")));
            return label ? label->text() : QString();
        });
        EXPECT_TRUE(info.contains(QStringLiteral("Связь с сервером потеряна"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("несохранённые изменения остаются в программе"))) << info.toStdString();
        EXPECT_TRUE(info.contains(ALogin.Name)) << info.toStdString();
        AUser.Shot(QStringLiteral("asked to log in again"));
        AUser.Click(QStringLiteral("edtRELOGIN_PASS"));
        AUser.Type(ALogin.Password);
        AUser.Key(Qt::Key_Return);
        ASSERT_TRUE(AUser.WaitForToast(QStringLiteral("Связь с сервером восстановлена"), 30000));
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the re-login window closed"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return TUser::Widget(QStringLiteral("edtRELOGIN_PASS")) == nullptr;
        }));
        ASSERT_TRUE(AUser.WaitUntilIdle());
    }

    // "Сохранить" grey: the save went out whole.
    void ExpectNothingToSave(TUser &AUser)
    {
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("\"Сохранить\" grey"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(kSave);
            ASeen = save && save->isEnabled() ? QStringLiteral("lit") : QString();
            return save && !save->isEnabled();
        }, 20000));
    }

    // The client's copy of the customers holds what the server holds for these rows.
    void ExpectCopyAsServer(TUser &AUser, const std::vector<TShopCustomer> &ACustomers)
    {
        QStringList server;
        for (const TShopCustomer &customer : ACustomers)
            server << QStringLiteral("%1 %2").arg(customer.Word, ServerSite(customer));
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the copy as the server: ") + server.join(QStringLiteral(", ")), [&](QString &ASeen) {
            QStringList copy;
            for (const TShopCustomer &customer : ACustomers) {
                const TkvtDataRecord *row = DMM ? DMM->kvtHB_CUSTOMERS->FindByField(QStringLiteral("ID"), TFieldValue(customer.Id)) : nullptr;
                copy << QStringLiteral("%1 %2").arg(customer.Word, row ? row->GetStr(QStringLiteral("WEB_SITE")) : QStringLiteral("<no row>"));
            }
            ASeen = copy.join(QStringLiteral(", "));
            return copy == server;
        }, kSlowCycleMs));
    }
};

} // namespace Acceptance
