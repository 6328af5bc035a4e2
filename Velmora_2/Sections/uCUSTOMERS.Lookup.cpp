// The customers section's fill button: company and bank data from the suggestions service.

#include "Velmora_2/Sections/uCUSTOMERS.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Sections/ucRequisites.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.HttpExchange.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Ini/Ini.File.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Requisites.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <QRegularExpression>

namespace CustomersLookup {

namespace {

// A member path of the reply as text; a missing member, null or a container gives "".
QString Text(const Json::Value *ARoot, std::initializer_list<const char *> APath)
{
    // The walk starts at ARoot and takes one step per name: {"data", "fio", "surname"} passes
    // through two nested objects and reads the value under the third name.
    const Json::Value *value = ARoot;
    for (const char *name : APath) {
        // Tested before each step, so a null ARoot, a missing member or a plain value in the
        // middle of the path ends in "" and Find is called on objects alone.
        if (!value || !value->IsObject())
            return {};
        value = value->Find(QLatin1String(name));
    }
    if (!value)
        return {};
    if (value->IsString())
        return value->AsString();
    // The number's own text is used instead of a conversion to double, so a long code is not
    // rounded at this step.
    if (value->IsNumber())
        return QString::fromUtf8(value->NumberText().data(), value->NumberText().size());
    // True and false end here as well, being neither string nor number.
    return {};
}

} // namespace

// Reads the values as they stand and judges none of them: a missing address or token comes back
// empty, and SettingsProblem refuses it before a request is made.
TLookupSettings ReadLookupSettings(const Ini::TIniFile &AIni)
{
    const QString &s = kSettingsSection;
    TLookupSettings settings;
    settings.Name = AIni.ReadString(s, QStringLiteral("Name"), QString());
    settings.BaseUrl = AIni.ReadString(s, QStringLiteral("BaseUrl"), QString());
    settings.CAFile = AIni.ReadString(s, QStringLiteral("CAFile"), QString());
    const QString token = AIni.ReadString(s, QStringLiteral("Token"), QString());
    // A token that does not unprotect was written in the clear by hand; it is used as it stands.
    settings.Token = token.isEmpty() ? token : SettingsFile::AuthCodeProtector().Unprotect(token).value_or(token);
    // One number has three uses: FetchLookup takes it as the connect and the read timeout, and the
    // button's click handler as the time limit of the whole job.
    settings.TimeoutMs = AIni.ReadInteger(s, QStringLiteral("TimeoutMs"), kDefaultTimeoutMs);
    settings.UserAgent = QStringLiteral("Velmora/") + gPrimary.AppVersion;
    return settings;
}

// Returns true when AIni was changed, which tells the caller to save it. A token that unprotects
// already counts as protected, so a second run does not wrap it twice.
bool ProtectStoredToken(Ini::TIniFile &AIni)
{
    const QString token = AIni.ReadString(kSettingsSection, QStringLiteral("Token"), QString());
    if (token.isEmpty() || SettingsFile::AuthCodeProtector().Unprotect(token))
        return false;
    // This changes the ini object in memory; the file on disk follows when the caller passes it to
    // SettingsFile::Save.
    AIni.WriteString(kSettingsSection, QStringLiteral("Token"), SettingsFile::AuthCodeProtector().Protect(token));
    return true;
}

// Tests length and digits, not the check digits. The two lengths matter later: LookupBody picks
// the kind of organisation by them.
bool IsValidInn(const QString &AInn) { return (AInn.size() == 10 || AInn.size() == 12) && Rtl::Requisites::IsDigits(AInn); }

bool IsValidBic(const QString &ABic) { return ABic.size() == 9 && Rtl::Requisites::IsDigits(ABic); }

// An empty result means the settings can be used; otherwise it is the text to show. The click
// handler asks before it starts the worker, and FetchLookup asks again on the worker itself.
QString SettingsProblem(const TLookupSettings &ASettings)
{
    // Built at the first call and then shared by the later ones, whichever thread they come from.
    static const QRegularExpression token(QStringLiteral("^[0-9a-f]{40}$"));
    // An empty address fails here too. The comparison is case-sensitive, so the scheme has to be
    // written in lower case.
    if (!ASettings.BaseUrl.startsWith(QLatin1String("https://")))
        return QStringLiteral("Не задан адрес https сервиса подсказок в настройках");
    // The token goes into a header: anything but its own characters is refused.
    if (!token.match(ASettings.Token).hasMatch())
        return QStringLiteral("Не задан ключ сервиса подсказок в настройках");
    return {};
}

// The path begins with a slash, which is why FetchLookup strips the slashes at the end of the base
// address first.
QString LookupPath(TLookupMode AMode)
{
    return AMode == TLookupMode::lmBank ? QStringLiteral("/suggestions/api/4_1/rs/findById/bank")
                                        : QStringLiteral("/suggestions/api/4_1/rs/findById/party");
}

QByteArray LookupBody(TLookupMode AMode, const QString &AQuery)
{
    Json::Value body = Json::Value::Object();
    body.Add("query", Json::Value(AQuery));
    // The INN's length gives the type: 12 digits ask for INDIVIDUAL, and the other valid length,
    // 10, for LEGAL. Other lengths would also go out as LEGAL, so the INN must have passed
    // IsValidInn. A bank query carries no type.
    if (AMode == TLookupMode::lmCompany)
        body.Add("type", Json::Value(AQuery.size() == 12 ? "INDIVIDUAL" : "LEGAL"));
    return Json::Write(body);
}

// Turns the reply into a list of field writes without touching a record, so it can run on the
// worker; LookupDone applies the list later. On failure it returns nullopt and puts the reason in
// AError.
std::optional<TFieldWrites> ReadLookupReply(TLookupMode AMode, const QByteArray &AReply, QString &AError)
{
    Json::Value root;
    if (const std::optional<Json::ParseError> error = Json::TryParse(AReply, root)) {
        AError = QStringLiteral("Invalid JSON response: %1 at line %2, column %3")
                     .arg(error->Reason).arg(error->Line).arg(error->Column);
        return std::nullopt;
    }
    const Json::Value *suggestions = root.IsObject() ? root.Find("suggestions") : nullptr;
    // No list, an empty list and a first entry that is not an object all count as not found. The
    // count is tested before At(0) is read.
    if (!suggestions || !suggestions->IsArray() || suggestions->Count() == 0 || !suggestions->At(0).IsObject()) {
        AError = QStringLiteral("Not found");
        return std::nullopt;
    }
    // Points into root, which lives until the function returns. Further suggestions in the reply
    // are ignored.
    const Json::Value *first = &suggestions->At(0);
    TFieldWrites writes;
    // An empty text is queued like any other, so a member missing from the reply clears what the
    // customer had in that field.
    const auto put = [&writes](const char *AField, const QString &AValue) {
        writes.emplace_back(QLatin1String(AField), TFieldValue(AValue));
    };
    if (AMode == TLookupMode::lmBank) {
        put("BANK", Text(first, {"value"}));
        put("CORR_ACCOUNT", Text(first, {"data", "correspondent_account"}));
        return writes;
    }
    // With a type other than these two, the type, director, OGRN and KPP fields get no write and
    // keep their values; the names and the address below are still written.
    const QString type = Text(first, {"data", "type"});
    // The organisation type the documents name the customer by follows the service's.
    if (type == u"LEGAL") {
        writes.emplace_back(QStringLiteral("CUSTOMER_TYPE_ID"), TFieldValue(0));
        writes.emplace_back(QStringLiteral("CLASSIFIC_ID"), TFieldValue(Requisites::kLegalEntity));
        put("DIRECTOR", Text(first, {"data", "management", "name"}));
        put("OGRN", Text(first, {"data", "ogrn"}));
        put("TRRC_KPP", Text(first, {"data", "kpp"}));
    } else if (type == u"INDIVIDUAL") {
        writes.emplace_back(QStringLiteral("CUSTOMER_TYPE_ID"), TFieldValue(1));
        writes.emplace_back(QStringLiteral("CLASSIFIC_ID"), TFieldValue(Requisites::kEntrepreneur));
        const QString surname = Text(first, {"data", "fio", "surname"});
        const QString name = Text(first, {"data", "fio", "name"});
        const QString patronymic = Text(first, {"data", "fio", "patronymic"});
        // Trimming removes the space a missing first or last part leaves: surname A, name B and no
        // patronymic give "A B " and then "A B".
        put("DIRECTOR", (surname + u' ' + name + u' ' + patronymic).trimmed());
        put("DIRECTOR_SURNAME", surname);
        put("DIRECTOR_NAME", name);
        put("DIRECTOR_PATRONYMIC", patronymic);
        put("OGRN", Text(first, {"data", "ogrn"}));
        // Written as a fixed "0", which also replaces a KPP left from an earlier fill as a legal
        // entity.
        put("TRRC_KPP", QStringLiteral("0"));
    }
    const QString value = Text(first, {"value"});
    put("ORG_NAME", value);
    put("ORG_SHORT_NAME", value);
    const QString postal = Text(first, {"data", "address", "data", "postal_code"});
    put("ADDRESS_JUR", postal + QStringLiteral(", ") + Text(first, {"data", "address", "value"}));
    // The address parts sit one "data" level deeper than the full address text, which is read from
    // "value" beside that level.
    const auto address = [first](const char *AName) { return Text(first, {"data", "address", "data", AName}); };
    // The region code is the first two characters of the longer identifier: "7700000000000" gives
    // "77", and an empty one stays empty.
    put("ADDR_REGION_CODE", address("region_kladr_id").left(2));
    put("ADDR_REGION_NAME", address("region_with_type"));
    put("ADDR_REGION_INDEX", postal);
    put("ADDR_CITY", address("city"));
    put("ADDR_DISTRICT", address("city_district_with_type"));
    put("ADDR_STREET", address("street"));
    put("ADDR_HOUSE", address("house"));
    put("ADDR_BLOCK", address("block"));
    put("ADDR_FLAT", address("flat"));
    return writes;
}

// Makes one blocking request and reads its reply. Failures come back as nullopt with AError set,
// so the caller has a single thing to test.
std::optional<TFieldWrites> FetchLookup(const TLookupSettings &ASettings, TLookupMode AMode, const QString &AQuery,
                                        TTransferAbort &AAbort, QString &AError)
{
    if (const QString problem = SettingsProblem(ASettings); !problem.isEmpty()) {
        AError = problem;
        return std::nullopt;
    }
    kvtClient::IndyHttp::THttpExchange exchange;
    QString base = ASettings.BaseUrl;
    // A base ending in "//" loses both slashes, which leaves the single slash that LookupPath
    // brings.
    while (base.endsWith(u'/'))
        base.chop(1);
    exchange.Url = (base + LookupPath(AMode)).toUtf8();
    exchange.Post = true;
    exchange.Body = LookupBody(AMode, AQuery);
    // The conversion to Latin-1 loses nothing of the token, because SettingsProblem has let
    // through hexadecimal digits alone.
    exchange.Headers << QByteArrayLiteral("Content-Type: application/json; charset=utf-8")
                     << QByteArrayLiteral("Accept: application/json")
                     << ("Authorization: Token " + ASettings.Token.toLatin1())
                     << ("User-Agent: " + ASettings.UserAgent.toUtf8());
    exchange.ConnectTimeoutMs = ASettings.TimeoutMs;
    exchange.ReadTimeoutMs = ASettings.TimeoutMs;
    exchange.TlsRange = kvtClient::IndyHttp::TTlsRange::Tls12Only;
    exchange.CAFile = ASettings.CAFile;
    exchange.MaxReplySize = kMaxReplySize;
    kvtClient::IndyHttp::THttpReply reply;
    // This runs on a std::thread, where an escaping exception would end the program; a
    // std::exception is therefore turned into AError here.
    try {
        TTransferAbortScope scope(AAbort);
        reply = kvtClient::IndyHttp::PerformExchange(exchange);
    } catch (const std::exception &E) {
        AError = QStringLiteral("HTTP error: ") + QString::fromUtf8(E.what());
        return std::nullopt;
    }
    // Other success codes and redirects count as failures too, and their bodies are not parsed.
    if (reply.StatusCode != 200) {
        AError = QStringLiteral("HTTP error: ") + reply.StatusLine;
        return std::nullopt;
    }
    return ReadLookupReply(AMode, reply.Body, AError);
}

} // namespace CustomersLookup

using namespace CustomersLookup;

// Checks the input and the settings first, then hands copies of them to a worker thread. The
// answer comes back through the main queue to LookupDone, which writes the fields.
void TFrCUSTOMERS::sbuDADATA_SYNCClick()
{
    // Stays set until LookupDone, so a second click cannot replace a thread that is still working.
    if (FLookupRunning)
        return;
    const QString inn = edTIN_INN->Text().trimmed();
    const QString bic = edBIC_BIK->Text().trimmed();
    if (inn.isEmpty() && bic.isEmpty()) {
        ShowToast(QStringLiteral("Заполните ИНН или БИК для синхронизации!"), TkvtToastType::ttWarning);
        return;
    }
    const TkvtDataRecord *customer = FvtaContragents->CurrentRecord();
    if (!customer || customer->RecNo() < 0)
        return;
    // Nothing leaves the machine that is not an INN or a BIC.
    if (!inn.isEmpty() && !IsValidInn(inn)) {
        ShowToast(QStringLiteral("ИНН должен состоять из 10 или 12 цифр"), TkvtToastType::ttWarning);
        return;
    }
    // One filled box is enough to start, but both must be well formed if filled: a wrong BIC also
    // stops the lookup by INN.
    if (!bic.isEmpty() && !IsValidBic(bic)) {
        ShowToast(QStringLiteral("БИК должен состоять из 9 цифр"), TkvtToastType::ttWarning);
        return;
    }
    // Read at the first click that gets this far and then kept, so later clicks do not open the
    // settings file again.
    if (!FLookupSettings) {
        Ini::TIniFile ini = SettingsFile::Open();
        FLookupSettings = ReadLookupSettings(ini);
        UpdateFillCaption();
        // A failed save is reported but does not stop the fill: the usable token is already in
        // FLookupSettings.
        try {
            if (ProtectStoredToken(ini))
                SettingsFile::Save(ini);
        } catch (const std::exception &E) {
            ShowToast(QStringLiteral("Ключ сервиса подсказок не удалось сохранить защищённым: ") + QString::fromUtf8(E.what()),
                      TkvtToastType::ttWarning);
        }
    }
    if (const QString problem = SettingsProblem(*FLookupSettings); !problem.isEmpty()) {
        ShowToast(problem, TkvtToastType::ttError);
        return;
    }
    // A thread that has finished stays joinable until it is joined, and assigning over a joinable
    // std::thread ends the program.
    if (FLookupThread.joinable())
        FLookupThread.join();
    FLookupRunning = true;
    sbuDADATA_SYNC->setEnabled(false);
    // The worker holds a bare pointer to this object, so it may be replaced only after the join
    // above. The bank and the company request share it and its time limit.
    FLookupAbort = std::make_unique<TTransferAbort>();
    FLookupAbort->SetTimeLimit(FLookupSettings->TimeoutMs);
    // The number travels instead of the pointer, because the record may be gone when the answer
    // arrives.
    const qint32 recNo = customer->RecNo();
    FLookupThread = std::thread([this, settings = *FLookupSettings, inn, bic, recNo, abort = FLookupAbort.get()] {
        std::optional<TFieldWrites> bank, company;
        bool failed = false;
        QString error;
        // The two lookups are independent: a failed bank request does not stop the company one,
        // and failed remembers either.
        if (!bic.isEmpty()) {
            bank = FetchLookup(settings, TLookupMode::lmBank, bic, *abort, error);
            failed = failed || !bank;
        }
        if (!inn.isEmpty()) {
            company = FetchLookup(settings, TLookupMode::lmCompany, inn, *abort, error);
            failed = failed || !company;
        }
        // The frame drops this call when it is destroyed first.
        Threading::Queue(this, [this, recNo, bank = std::move(bank), company = std::move(company), failed]() mutable {
            LookupDone(recNo, std::move(bank), std::move(company), failed);
        });
    });
}

void TFrCUSTOMERS::LookupDone(qint32 ARecNo, std::optional<TFieldWrites> ABank, std::optional<TFieldWrites> ACompany,
                              bool AAnyFailed)
{
    // The worker queues this call as its last step, so the join has next to nothing to wait for.
    if (FLookupThread.joinable())
        FLookupThread.join();
    FLookupRunning = false;
    sbuDADATA_SYNC->setEnabled(true);
    TkvtDataList *customers = FvtaContragents->DataList();
    // If the customer has gone meanwhile, nothing is written, but the button is already usable
    // again and the signal below is still sent.
    TkvtDataRecord *record = customers ? customers->FindByRecNo(ARecNo) : nullptr;
    if (record && (ABank || ACompany)) {
        FvtaContragents->BeginUpdate();
        {
            // The inner braces end the write lock before EndUpdate and the refreshes, which then
            // run without it.
            const Threading::TWriteGuard write(customers->Lock());
            // The order does not matter, since the bank writes and the company writes have no
            // field in common.
            for (const std::optional<TFieldWrites> *writes : {&ABank, &ACompany})
                if (*writes)
                    for (const auto &[field, value] : **writes)
                        record->SetField(field, value);
        }
        FvtaContragents->EndUpdate();
        FvtaContragents->RefreshTree();
        // The user may have moved to another row during the request; selecting the filled customer
        // again makes the bindings and marks below refer to it.
        FvtaContragents->SelectNodeByRecNo(ARecNo);
        FvtaContragents->RefreshBindings();
        // What the service wrote is checked as what a user types: a mark it cleared goes.
        MarkRequisites(FvtaContragents->CurrentRecord());
    }
    // One failed lookup is enough for the message, even when the fields of the other were written.
    if (AAnyFailed) {
        const QString name = FLookupSettings ? FLookupSettings->Name : QString();
        ShowToast(QStringLiteral("Данные с сервера ") + name +
                      QStringLiteral(" недоступны или не найдены!\r\nПроверьте ИНН/БИК и подключение к интернету."),
                  TkvtToastType::ttError);
    }
    // Sent whatever the outcome, including failure and a vanished customer.
    emit LookupFinished();
}
