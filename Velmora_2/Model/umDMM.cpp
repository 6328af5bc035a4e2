/*
 * Sets up and tears down the client's in-memory tables and answers lookups of user, role and
 * company settings from their rows. The constructor runs DataModuleCreate, which resets the
 * start-up flags and the global gPrimary state and then builds the lists in dependency order. The
 * destructor runs DataModuleDestroy, which does its work once even if it was called earlier by
 * hand. The option and role readers go through FindByID, so a table that is missing or lacks the
 * row yields an empty value instead of a crash. Indexed fields are remembered per list, so that
 * CreateListIndexes can rebuild them after a load.
 */
#include "Velmora_2/Model/umDMM.h"

#include "Velmora_2/Model/umDMM.Resources.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umSettingsFile.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observable.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.Timer.h"

#include <QFont>
#include <QPalette>
#include <QToolTip>

#include <algorithm>
#include <exception>

TDMM::TDMM(QObject *AOwner) : QObject(AOwner)
{
    DataModuleCreate();
}

TDMMResources &TDMM::Resources()
{
    if (!FResources)
        FResources = std::make_unique<TDMMResources>();
    return *FResources;
}

TDMM::~TDMM()
{
    // A destructor is noexcept by default, so an exception leaving it would end the process;
    // whatever the shutdown raises has to be dealt with here.
    try {
        DataModuleDestroy();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (TExceptionHandler *handler = TExceptionHandler::Instance()) {
            handler->HandleAppException(this, error);
            return;
        }
        // Without a handler instance the stored exception is thrown again only to recover its
        // type, so that a std::exception can be logged with its message.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &E) {
            qWarning("TDMM: %s", qPrintable(ExceptionMessage(E)));
        } catch (...) {
            qWarning("TDMM: an unknown error while shutting down");
        }
    }
    // A reply read from here on finds no module rather than this one half gone.
    if (DMM == this)
        DMM = nullptr;
}

void TDMM::DataModuleCreate()
{
    FDataReady = false;
    FFramesReady = false;
    FInitDone = false;
    FPendingFinalInit = false;
    FWarmUpScheduled = false;

    SetClientLook(TkvtManager::Default());

    FEntityBus = std::make_unique<TkvtEntityBus>();

    // Hints in the client's own font.
    QFont hintFont(QStringLiteral("Segoe UI"));
    hintFont.setPointSize(12);
    QToolTip::setFont(hintFont);
    QPalette hintPalette = QToolTip::palette();
    hintPalette.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hintPalette);

    // NegID restarts at 0, so the first temporary id handed out by nextTempId is -1.
    gPrimary.P = 2;
    gPrimary.AllDataLoaded = false;
    gPrimary.NegID = 0;
    gPrimary.AppClosing = false;
    gPrimary.DeliveryTypeID = -2;
    gPrimary.PERSSET_Add_sel_prod_opt = 0;
    gPrimary.DelShowing = false;
    for (auto &pages : gSectionPages)
        pages.fill(1);
    for (auto &flags : gSectionFlags)
        flags.fill(false);

    // The list pointers start out null, and AddIndex and AddComputedFields dereference them
    // unchecked, so the lists must exist before any step that uses those.
    CreateLists();
    AddVirtualFields();
    BindChangeEvents();
    CreateIndexes();
    DeclareStorageFields();
    FillConstantLists();
    CreateProxies();

    gFocusedOrderCustomerID = -1;
}

void TDMM::DataModuleDestroy()
{
    if (FDestroyed)
        return;
    // Set before the work starts: if a later step raises, the destructor's own call returns at
    // once instead of repeating a half-done shutdown.
    FDestroyed = true;
    Threading::RemoveQueuedCalls(this);
    if (FWarmUpTimer)
        FWarmUpTimer->Stop();
    // Works on a copy of the child list, walked backwards so that the children added last are
    // handled first. The lists are still children of this object afterwards; ~QObject deletes them
    // once the members of TDMM are gone.
    const QObjectList components = children();
    for (auto it = components.crbegin(); it != components.crend(); ++it)
        if (auto *list = qobject_cast<TkvtDataList *>(*it))
            FreeDataListObservable(list);
    FEntityBus.reset();
    // Comes last because saving can raise, and by then the queued calls, the timer, the lists and
    // the bus have been dealt with.
    if (SettingsFile::WasRead())
        WriteExitSettings();
}

void TDMM::WriteExitSettings() const
{
    Ini::TIniFile ini = SettingsFile::Open();
    SettingsFile::WriteExitKeys(ini, USER_ID, gPrimary);
    SettingsFile::Save(ini);
}

TkvtDataList *TDMM::FindList(const QString &AName) const
{
    // findChild treats a null QString as "any name" and would return the first list, so an empty
    // name is turned away here.
    if (AName.isEmpty())
        return nullptr;
    return findChild<TkvtDataList *>(AName, Qt::FindDirectChildrenOnly);
}

void TDMM::AddIndex(TkvtDataList *AList, const QString &AFieldName)
{
    auto entry = std::find_if(FIndexedFields.begin(), FIndexedFields.end(),
                              [&](const auto &AEntry) { return AEntry.first == AList; });
    // insert returns the iterator to the new entry; the old one cannot be used, since the vector
    // may have reallocated.
    if (entry == FIndexedFields.end())
        entry = FIndexedFields.insert(FIndexedFields.end(), {AList, QStringList()});
    // Field names are compared without case, so a second request for "id" after "ID" adds nothing
    // and the first spelling stays.
    if (!entry->second.contains(AFieldName, Qt::CaseInsensitive))
        entry->second << AFieldName;
    if (!AList->HasIndex(AFieldName))
        AList->CreateIndex(AFieldName, false);
}

QStringList TDMM::IndexedFields(const TkvtDataList *AList) const
{
    // A list that was never given to AddIndex yields an empty result, which makes
    // CreateListIndexes do nothing for it.
    for (const auto &[list, fields] : FIndexedFields)
        if (list == AList)
            return fields;
    return QStringList();
}

void TDMM::CreateListIndexes(TkvtDataList *AList) const
{
    for (const QString &field : IndexedFields(AList))
        if (!AList->HasIndex(field))
            AList->CreateIndex(field, false);
}

void TDMM::UpdateSaveButton()
{
    // Calling an empty std::function throws std::bad_function_call, so the callback stays optional
    // only through this check.
    if (FOnUpdateSaveButton)
        FOnUpdateSaveButton();
}

TkvtDataRecord *TDMM::FindByID(TkvtDataList *AList, qint64 AID) const
{
    // A null list gives the same nullptr as an id that is not found, so callers test only the
    // result.
    return AList ? AList->FindByFieldFast(QStringLiteral("ID"), TFieldValue(AID)) : nullptr;
}

TFieldValue TDMM::GetCurUserOption(const QString &AFieldName) const
{
    const TkvtDataRecord *user = FindByID(kvtHB_USERS, USER_ID);
    return user ? user->GetField(AFieldName) : TFieldValue::Null();
}

Rtl::TVariant TDMM::GetUserRights(const QString &AQuery) const
{
    const TkvtDataRecord *user = FindByID(kvtHB_USERS, USER_ID);
    return user ? user->GetField(AQuery).AsVariant() : Rtl::TVariant::Empty();
}

TFieldValue TDMM::GetCommonOption(const QString &AFieldName) const
{
    const TkvtDataRecord *settings = FindByID(kvtHB_COMMON_SETTINGS, 1);
    return settings ? settings->GetField(AFieldName) : TFieldValue::Null();
}

QString TDMM::GetCurrentUserRoleName() const
{
    const TkvtDataRecord *role = FindByID(kvtHB_ST_USERS_ROLES, USER_ROLE_ID);
    return role ? role->GetField(QStringLiteral("NAME")).AsString().trimmed() : QString();
}

void TDMM::GetImpositionTypeName(int AImpositionTypeID, QString &AName)
{
    switch (AImpositionTypeID) {
    case 1:
        AName = QStringLiteral("Блокнотный");
        break;
    case 2:
        AName = QStringLiteral("2х-полосный");
        break;
    case 3:
        AName = QStringLiteral("4х-полосный");
        break;
    case 4:
        AName = QStringLiteral("8ми-полосный");
        break;
    case 5:
        AName = QStringLiteral("16ти-полосный");
        break;
    // Any other id, 0 included, gets this placeholder, so AName is overwritten in all cases. The
    // text holds a single backslash.
    default:
        AName = QStringLiteral("н\\д");
    }
}

void TDMM::DebugLog(const QString &) {}

QString AccountsBaseFilter(bool AShowDeleted)
{
    // With kAllStaffUserID at -2 the result is "ID <> -2" when deleted accounts are shown, and
    // "DELETED = False AND ID <> -2" when they are not.
    const QString own = QStringLiteral("ID <> %1").arg(kAllStaffUserID);
    return AShowDeleted ? own : QStringLiteral("DELETED = False AND ") + own;
}

qint64 nextTempId()
{
    // Lowered before it is returned: from 0 the calls give -1, -2, -3, and 0 is never issued. The
    // step is not atomic, so it must stay on one thread.
    gPrimary.NegID -= 1;
    return gPrimary.NegID;
}

void TDMM::AddComputedFields()
{
    // The field callbacks capture this helper by value because the local is gone once the method
    // returns. A null company id is looked up as 0.
    const auto ourCompany = [this](const TkvtDataRecord *ARec) {
        const TFieldValue id = ARec->GetField(QStringLiteral("OUR_COMPANY_ID"));
        return FindByID(kvtHB_OUR_COMPANIES, id.IsNull() ? 0 : id.AsInt64());
    };
    // Follows OUR_COMPANY_ID to the company, its DIRECTOR_FUNC_ID to kvtDIRECTOR_FUNCS, and takes
    // NAME there; a missing row on the way gives an empty string.
    kvtBK_DOCS_4_FAC->AddComputedField(QStringLiteral("OUR_DIRECTOR_FUNC"), [this, ourCompany](const TkvtDataRecord *ARec) {
        const TkvtDataRecord *company = ourCompany(ARec);
        const TFieldValue funcID = company ? company->GetField(QStringLiteral("DIRECTOR_FUNC_ID")) : TFieldValue();
        const TkvtDataRecord *func = funcID.IsNull() ? nullptr : FindByID(kvtDIRECTOR_FUNCS, funcID.AsInt64());
        return Rtl::TVariant(func ? func->GetField(QStringLiteral("NAME")).AsString() : QString());
    });
    kvtBK_DOCS_4_FAC->AddComputedField(QStringLiteral("OUR_IP_REQ"), [ourCompany](const TkvtDataRecord *ARec) {
        const TkvtDataRecord *company = ourCompany(ARec);
        const TFieldValue orgType = company ? company->GetField(QStringLiteral("ORG_TYPE_ID")) : TFieldValue();
        // Only ORG_TYPE_ID 1 produces text, while 2 or null gives an empty string. This test also
        // stands in for a null check on company, which is dereferenced below: without a company,
        // orgType is a default TFieldValue and has to count as null.
        if (orgType.IsNull() || orgType.AsInt64() != 1)
            return Rtl::TVariant(QString());
        return Rtl::TVariant(QStringLiteral("ЕГРИП: ") + company->GetField(QStringLiteral("OGRN")).AsString() +
                             QStringLiteral("; Дата гос. регистрации: ") +
                             company->GetField(QStringLiteral("REGISTR_DATE")).AsString());
    });
}
