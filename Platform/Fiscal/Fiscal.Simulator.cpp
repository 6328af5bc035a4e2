/*
 * Plays a cash register: it checks calls in the order a register expects, keeps the shift, the
 * receipt and the totals, and journals calls and documents. Parameters gather in FInput through
 * setParam until an action call uses them up; queries leave answers in FOutput for the getParam
 * methods. A counted call starts in Begin, where a configured fault can stop it, and ends in
 * Succeed or Fail, which set the error and write the journal. Shift, numbers and totals go to a
 * state file, so a simulator made later on the same folder continues them; an unfinished receipt
 * is not kept.
 */
#include "Platform/Fiscal/Fiscal.Simulator.h"

#include "Platform/Fiscal/Fiscal.SettingsDialog.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Math.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QWidget>

namespace Fiscal {

namespace {

// One JSON value per line, appended; the state file, by contrast, is rewritten whole.
const QString kJournalFile = QStringLiteral("journal.jsonl");
const QString kStateFile = QStringLiteral("state.json");
const QString kNotConnected = QStringLiteral("Соединение с ККТ не установлено");

// ConstantName needs these prefixes because values repeat between groups. Receipt types and report
// types share one prefix, so their values must differ from each other.
const QString kParamPrefix = QStringLiteral("LIBFPTR_PARAM_");
const QString kReceiptOrReportPrefix = QStringLiteral("LIBFPTR_RT_");
const QString kPaymentPrefix = QStringLiteral("LIBFPTR_PT_");
const QString kDataPrefix = QStringLiteral("LIBFPTR_DT_");

// The fiscal tags the simulator reads.
constexpr qint64 kTagCashierName = 1021;
constexpr qint64 kTagCashierInn = 1203;
constexpr qint64 kTagBuyerEmail = 1008;

const QString kMethodSetParam = QStringLiteral("setParam");
const QString kMethodGetParamInt = QStringLiteral("getParamInt");
const QString kMethodGetParamBool = QStringLiteral("getParamBool");
const QString kMethodGetParamDouble = QStringLiteral("getParamDouble");

// The methods that read what a call left behind and keep the parameters set for the next.
bool KeepsInput(const QString &AMethod)
{
    // If setParam cleared the input, each parameter would wipe out the one before it and an action
    // would see at most the last.
    return AMethod == kMethodSetParam || AMethod == kMethodGetParamInt || AMethod == kMethodGetParamBool ||
           AMethod == kMethodGetParamDouble;
}

// Our own values behind the driver's constant names.
std::map<QString, qint64> MakeConstants()
{
    std::map<QString, qint64> constants;
    // A value follows from its place in the list: DATA_TYPE is 65537, PRICE, four places on, is
    // 65541. Inserting a name in the middle shifts the values after it. These values and the plain
    // tag numbers are keys of the same FInput map, so the two ranges must not meet.
    const QStringList params = {
        QStringLiteral("DATA_TYPE"),    QStringLiteral("SHIFT_STATE"),  QStringLiteral("RECEIPT_TYPE"),
        QStringLiteral("COMMODITY_NAME"), QStringLiteral("PRICE"),      QStringLiteral("QUANTITY"),
        QStringLiteral("TAX_TYPE"),     QStringLiteral("SUM"),          QStringLiteral("PAYMENT_TYPE"),
        QStringLiteral("PAYMENT_SUM"),  QStringLiteral("REPORT_TYPE"),  QStringLiteral("DOCUMENT_CLOSED"),
        QStringLiteral("DOCUMENT_PRINTED"), QStringLiteral("DOCUMENTS_COUNT")};
    for (qsizetype i = 0; i < params.size(); ++i)
        constants[kParamPrefix + params[i]] = 65537 + i;
    constants[QStringLiteral("LIBFPTR_DT_SHIFT_STATE")] = 1;
    constants[QStringLiteral("LIBFPTR_DT_RECEIPT_COUNT")] = 2;
    constants[QStringLiteral("LIBFPTR_DT_PAYMENT_SUM")] = 3;
    constants[QStringLiteral("LIBFPTR_DT_CASH_SUM")] = 4;
    // These overlap the data types above: 1 is both LIBFPTR_DT_SHIFT_STATE and LIBFPTR_SS_OPENED,
    // so a bare value does not identify a constant.
    constants[QStringLiteral("LIBFPTR_SS_CLOSED")] = 0;
    constants[QStringLiteral("LIBFPTR_SS_OPENED")] = 1;
    constants[QStringLiteral("LIBFPTR_SS_EXPIRED")] = 2;
    const QStringList receipts = {QStringLiteral("SELL"),
                                  QStringLiteral("SELL_RETURN"),
                                  QStringLiteral("BUY"),
                                  QStringLiteral("BUY_RETURN"),
                                  QStringLiteral("SELL_CORRECTION"),
                                  QStringLiteral("SELL_RETURN_CORRECTION"),
                                  QStringLiteral("BUY_CORRECTION"),
                                  QStringLiteral("BUY_RETURN_CORRECTION")};
    // Gives 11 for SELL up to 18 for BUY_RETURN_CORRECTION, below the report values 21 and 22 that
    // carry the same prefix.
    for (qsizetype i = 0; i < receipts.size(); ++i)
        constants[kReceiptOrReportPrefix + receipts[i]] = 11 + i;
    constants[QStringLiteral("LIBFPTR_RT_X")] = 21;
    constants[QStringLiteral("LIBFPTR_RT_CLOSE_SHIFT")] = 22;
    constants[QStringLiteral("LIBFPTR_PT_CASH")] = 31;
    constants[QStringLiteral("LIBFPTR_PT_ELECTRONICALLY")] = 32;
    constants[QStringLiteral("LIBFPTR_GUI_PARENT_NATIVE")] = 41;
    return constants;
}

// Money as whole kopecks, half away from zero.
qint64 Kopecks(double AValue) { return Rtl::Round(Rtl::RoundMoney(AValue, 2) * 100); }

// For output only; sums are kept and compared as whole kopecks, so they gather no floating-point
// error.
double Rubles(qint64 AKopecks) { return double(AKopecks) / 100; }

QString Money(qint64 AKopecks) { return QString::number(Rubles(AKopecks), 'f', 2); }

// Receipts that pay money out of the drawer: they take no payment above their sum.
bool PaysOut(const QString &AReceiptType)
{
    // Full constant names, since the shift totals are keyed by name. A name not listed, the empty
    // one included, counts as taking money in.
    static const QStringList outgoing = {QStringLiteral("LIBFPTR_RT_SELL_RETURN"), QStringLiteral("LIBFPTR_RT_BUY"),
                                         QStringLiteral("LIBFPTR_RT_SELL_RETURN_CORRECTION"),
                                         QStringLiteral("LIBFPTR_RT_BUY_CORRECTION")};
    return outgoing.contains(AReceiptType);
}

Json::Value VariantToJson(const Rtl::TVariant &AValue)
{
    // The order of the tests matters: a boolean is written as true or false and an integer without
    // passing through double, before the general numeric case. What none of them takes is written
    // as text.
    if (AValue.IsNull() || AValue.IsEmpty())
        return Json::Value();
    if (AValue.VarType() == Rtl::TVarType::varBoolean)
        return Json::Value(AValue.ToBool());
    if (AValue.IsInteger())
        return Json::Value(AValue.ToInt64());
    if (AValue.IsNumeric())
        return Json::Value(AValue.ToDouble());
    return Json::Value(AValue.ToString());
}

bool ReadBool(const Json::Value &AObject, const char *AName, bool &AValue, QString &AError)
{
    const Json::Value *member = AObject.Find(AName);
    // An absent member is no error: AValue keeps the default it came with.
    if (!member)
        return true;
    if (!member->IsBool()) {
        AError = QStringLiteral("Параметр %1 должен быть true или false").arg(QLatin1String(AName));
        return false;
    }
    AValue = member->AsBool();
    return true;
}

bool ReadCount(const Json::Value &AMember, const QString &AName, int &AValue, QString &AError)
{
    std::int64_t value = 0;
    // TryGetInt64 fills value before the range tests read it; the upper bound keeps the cast to
    // int below exact.
    if (!AMember.IsNumber() || !AMember.TryGetInt64(value) || value < 0 || value > INT_MAX) {
        AError = QStringLiteral("Параметр %1 должен быть целым числом не меньше 0").arg(AName);
        return false;
    }
    AValue = int(value);
    return true;
}

} // namespace

const QStringList &SimulatorCountedMethods()
{
    // The names accepted in FailMethods. Each must match the text its method passes to Begin, so a
    // newly counted method has to be added here too. Property, errorCode and errorDescription do
    // not go through Begin and are therefore absent.
    static const QStringList methods = {
        QStringLiteral("setSettings"),   QStringLiteral("getSettings"),    QStringLiteral("open"),
        QStringLiteral("ShowProperties"), kMethodSetParam,                 kMethodGetParamInt,
        kMethodGetParamBool,             kMethodGetParamDouble,            QStringLiteral("operatorLogin"),
        QStringLiteral("queryData"),
        QStringLiteral("openShift"),     QStringLiteral("openReceipt"),    QStringLiteral("registration"),
        QStringLiteral("receiptTotal"),  QStringLiteral("payment"),        QStringLiteral("closeReceipt"),
        QStringLiteral("checkDocumentClosed"), QStringLiteral("continuePrint"), QStringLiteral("cancelReceipt"),
        QStringLiteral("report")};
    return methods;
}

QString SimulatorSettingsToJson(const TSimulatorSettings &ASettings)
{
    Json::Value faults = Json::Value::Object();
    faults.Add("ErrorOnCall", ASettings.Faults.ErrorOnCall);
    Json::Value methods = Json::Value::Object();
    QStringList names = ASettings.Faults.FailMethods.keys();
    // Sorting makes the text independent of the container's own order, so equal settings give
    // equal text.
    names.sort();
    for (const QString &name : names)
        methods.Add(name, ASettings.Faults.FailMethods.value(name));
    faults.Add("FailMethods", std::move(methods));
    faults.Add("DocumentNotClosed", ASettings.Faults.DocumentNotClosed);
    faults.Add("DocumentNotPrinted", ASettings.Faults.DocumentNotPrinted);
    faults.Add("ShiftExpired", ASettings.Faults.ShiftExpired);
    Json::Value root = Json::Value::Object();
    root.Add("Model", ASettings.Model);
    root.Add("Faults", std::move(faults));
    return QString::fromUtf8(Json::Write(root));
}

bool SimulatorSettingsFromJson(const QString &AText, TSimulatorSettings &ASettings, QString &AError)
{
    Json::Value root;
    // TryParse hands back an error only when parsing failed, so entering this branch means root is
    // unusable.
    if (const auto error = Json::TryParse(QStringView(AText), root)) {
        AError = QStringLiteral("Настройки не в формате JSON: %1, строка %2, позиция %3")
                     .arg(error->Reason)
                     .arg(error->Line)
                     .arg(error->Column);
        return false;
    }
    if (!root.IsObject()) {
        AError = QStringLiteral("Настройки должны быть объектом JSON");
        return false;
    }
    // Filled from the defaults, not from ASettings: a member left out of the text returns to its
    // default instead of keeping its current value.
    TSimulatorSettings settings;
    if (const Json::Value *model = root.Find("Model")) {
        if (!model->IsString()) {
            AError = QStringLiteral("Параметр Model должен быть строкой");
            return false;
        }
        settings.Model = model->AsString();
    }
    if (const Json::Value *faults = root.Find("Faults")) {
        if (!faults->IsObject()) {
            AError = QStringLiteral("Параметр Faults должен быть объектом");
            return false;
        }
        if (const Json::Value *n = faults->Find("ErrorOnCall");
            n && !ReadCount(*n, QStringLiteral("ErrorOnCall"), settings.Faults.ErrorOnCall, AError))
            return false;
        if (const Json::Value *methods = faults->Find("FailMethods")) {
            if (!methods->IsObject()) {
                AError = QStringLiteral("Параметр FailMethods должен быть объектом");
                return false;
            }
            for (qsizetype i = 0; i < methods->Count(); ++i) {
                const QString &name = methods->NameAt(i);
                // Refused here because a misspelt name would otherwise be accepted and never cause
                // a failure.
                if (!SimulatorCountedMethods().contains(name)) {
                    AError = QStringLiteral("Неизвестный метод в FailMethods: %1").arg(name);
                    return false;
                }
                int count = 0;
                if (!ReadCount(methods->At(i), name, count, AError))
                    return false;
                settings.Faults.FailMethods.insert(name, count);
            }
        }
        if (!ReadBool(*faults, "DocumentNotClosed", settings.Faults.DocumentNotClosed, AError) ||
            !ReadBool(*faults, "DocumentNotPrinted", settings.Faults.DocumentNotPrinted, AError) ||
            !ReadBool(*faults, "ShiftExpired", settings.Faults.ShiftExpired, AError))
            return false;
    }
    // Assigned only after every check has passed, so a refused text leaves the caller's settings
    // untouched.
    ASettings = std::move(settings);
    return true;
}

TFiscalSimulator::TFiscalSimulator(const QString &AFolder, Threading::IClock &AClock,
                                   const TSimulatorSettings &ASettings)
    : FFolder(QDir(AFolder).absolutePath()), FClock(AClock), FSettings(ASettings), FConstants(MakeConstants())
{
    // The folder must exist before the first journal entry or state file is written into it.
    QDir().mkpath(FFolder);
    // The default way to edit settings; it changes them and returns true only when the dialog is
    // accepted. ShowProperties calls it through the member, so another function can stand in for
    // the dialog.
    FPropertiesDialog = [](QWidget *AParent, TSimulatorSettings &ASettings) {
        TFiscalSettingsDialog dialog(ASettings, AParent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        ASettings = dialog.Settings();
        return true;
    };
    // Takes up the shift, numbers and totals an earlier simulator left in this folder.
    LoadState();
}

TFiscalSimulator::~TFiscalSimulator() = default;

QString TFiscalSimulator::JournalFileName() const { return FFolder + u'/' + kJournalFile; }

void TFiscalSimulator::Journal(const Json::Value &AEntry)
{
    // Opened and closed for each entry, so an entry is in the file once the call returns. If the
    // file cannot be opened the entry is dropped and the simulated call goes on unaffected.
    QFile file(JournalFileName());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(Json::Write(AEntry) + '\n');
}

void TFiscalSimulator::JournalDocument(const QString &AKind, Json::Value AEntry)
{
    // Built anew so that the kind and number come before the caller's members. FDocumentNumber is
    // read here, so a new document must have gone through NewDocument first; without that the
    // entry carries the number of the last document.
    Json::Value entry = Json::Value::Object();
    entry.Add("document", AKind);
    entry.Add("number", FDocumentNumber);
    for (qsizetype i = 0; i < AEntry.Count(); ++i)
        entry.Add(AEntry.NameAt(i), AEntry.At(i));
    Journal(entry);
}

bool TFiscalSimulator::Begin(const QString &AMethod, Json::Value AEntry)
{
    // Begin only prepares the journal entry. Each path after it must end in exactly one Succeed or
    // Fail, which completes and writes FPending; otherwise the call is counted but leaves no
    // trace.
    FPendingMethod = AMethod;
    FPending = Json::Value::Object();
    FPending.Add("call", AMethod);
    FPending.Add("n", ++FCalls);
    for (qsizetype i = 0; i < AEntry.Count(); ++i)
        FPending.Add(AEntry.NameAt(i), AEntry.At(i));
    // Both counters are raised even when the call is going to fail, so a retry counts as a new
    // call.
    const int methodCalls = ++FMethodCalls[AMethod];
    // ErrorOnCall hits the single call with that overall number. A FailMethods count of 2 fails
    // the method's first two calls and lets the third through; it is measured against all calls
    // made so far, not against those since the settings changed.
    const bool fault =
        FCalls == FSettings.Faults.ErrorOnCall || methodCalls <= FSettings.Faults.FailMethods.value(AMethod, 0);
    if (fault)
        FPending.Add("fault", true);
    return !fault;
}

int TFiscalSimulator::Succeed()
{
    // Success wipes the previous error, so a client has to read errorCode before its next counted
    // call.
    FError = TSimulatorError::seNone;
    FErrorText.clear();
    Journal(FPending);
    // Parameters serve one action only. Clearing them also ends the life of pointers returned by
    // Param, so a method must finish with those before it calls Succeed or Fail.
    if (!KeepsInput(FPendingMethod))
        FInput.clear();
    return 0;
}

int TFiscalSimulator::Fail(TSimulatorError AError, const QString &ADescription)
{
    FError = AError;
    FErrorText = ADescription;
    FPending.Add("error", int(AError));
    FPending.Add("description", ADescription);
    Journal(FPending);
    // A failed action uses up its parameters as well; a retry has to set them again.
    if (!KeepsInput(FPendingMethod))
        FInput.clear();
    return -1;
}

int TFiscalSimulator::Injected()
{
    // Reported with the same code as a register that was never opened, so the client sees a lost
    // connection.
    return Fail(TSimulatorError::seNoConnection, QStringLiteral("Нет связи с ККТ (сбой по настройкам симулятора)"));
}

bool TFiscalSimulator::Start(const QString &AMethod)
{
    // For methods that need an open connection. On false the failure is already recorded and
    // journaled, so the caller just returns -1 and must not call Fail again. The configured fault
    // is tested before the connection.
    if (!Begin(AMethod)) {
        Injected();
        return false;
    }
    if (FOpened)
        return true;
    Fail(TSimulatorError::seNoConnection, kNotConnected);
    return false;
}

Json::Value TFiscalSimulator::NewDocument()
{
    // Takes the next number and returns the members that numbered documents share. The number is
    // raised before JournalDocument reads it, also where this call is an argument of that one.
    ++FDocumentNumber;
    FLastClosed = true;
    // With the fault set, each new document starts out unprinted until continuePrint marks it.
    FLastPrinted = !FSettings.Faults.DocumentNotPrinted;
    Json::Value entry = Json::Value::Object();
    entry.Add("shift", FShiftNumber);
    entry.Add("cashier", FCashier);
    entry.Add("printed", FLastPrinted);
    return entry;
}

Rtl::TVariant TFiscalSimulator::Property(const QString &AName)
{
    // Reading a constant is journaled but not counted: it cannot trigger a fault, moves no call
    // number and leaves the last error and the collected parameters alone.
    const auto found = FConstants.find(AName);
    if (found == FConstants.end())
        throw EFiscalMemberMissing(QStringLiteral("The fiscal driver has no member %1").arg(AName));
    Json::Value entry = Json::Value::Object();
    entry.Add("get", AName);
    Journal(entry);
    return Rtl::TVariant(int(found->second));
}

// The internal lookup, without a journal entry. A name not in the table raises std::out_of_range,
// so callers pass only names that MakeConstants defines.
qint64 TFiscalSimulator::Constant(const QString &AName) const { return FConstants.at(AName); }

QString TFiscalSimulator::ConstantName(qint64 AValue, const QString &APrefix) const
{
    // The prefix settles which group is meant: 1 with LIBFPTR_DT_ gives LIBFPTR_DT_SHIFT_STATE. No
    // constant is negative, so the -1 that callers use for an unusable value gives the empty name.
    for (const auto &[name, value] : FConstants)
        if (value == AValue && name.startsWith(APrefix))
            return name;
    return QString();
}

const Rtl::TVariant *TFiscalSimulator::Param(qint64 AId) const
{
    // Null when the parameter was not set since the last action. The pointer leads into FInput and
    // holds until that map is cleared.
    const auto found = FInput.find(AId);
    return found == FInput.end() ? nullptr : &found->second;
}

bool TFiscalSimulator::NumberParam(const QString &AName, double &AValue) const
{
    const Rtl::TVariant *value = Param(Constant(kParamPrefix + AName));
    // AValue is written only on success; an absent parameter and one of a non-numeric kind are
    // treated alike.
    if (!value || !value->IsNumeric())
        return false;
    AValue = value->ToDouble();
    return true;
}

// ---- Settings and connection ----

int TFiscalSimulator::setSettings(const QString &ASettings)
{
    // Uses Begin and not Start, since settings may be given before the connection is opened.
    if (!Begin(QStringLiteral("setSettings")))
        return Injected();
    QString error;
    // Begin has already judged this call by the old faults; the new ones apply from the next call.
    // On a refused text the old settings stay in force.
    if (!SimulatorSettingsFromJson(ASettings, FSettings, error))
        return Fail(TSimulatorError::seBadSettings, error);
    return Succeed();
}

QString TFiscalSimulator::getSettings()
{
    // The result has no room for a return code, so a failure shows as an empty text together with
    // the error state.
    if (!Begin(QStringLiteral("getSettings"))) {
        Injected();
        return QString();
    }
    Succeed();
    return SimulatorSettingsToJson(FSettings);
}

int TFiscalSimulator::open()
{
    if (!Begin(QStringLiteral("open")))
        return Injected();
    // Opening again while already open succeeds and changes nothing.
    FOpened = true;
    return Succeed();
}

int TFiscalSimulator::ShowProperties(const Rtl::TVariant &AParentKind, quint32 AWindowHandle)
{
    Json::Value entry = Json::Value::Object();
    // An unknown parent kind is not refused; it is journaled as an empty name.
    entry.Add("parent", ConstantName(AParentKind.IsNumeric() ? AParentKind.ToInt64() : -1, QStringLiteral("LIBFPTR_GUI_")));
    if (!Begin(QStringLiteral("ShowProperties"), std::move(entry)))
        return Injected();
    // Handle 0, or one that belongs to no widget of this process, gives a dialog without a parent.
    QWidget *parent = AWindowHandle ? QWidget::find(WId(AWindowHandle)) : nullptr;
    // The dialog edits a copy, so cancelling leaves the settings as they were. The call succeeds
    // either way.
    TSimulatorSettings edited = FSettings;
    if (FPropertiesDialog && FPropertiesDialog(parent, edited))
        FSettings = std::move(edited);
    return Succeed();
}

// ---- Parameters ----

int TFiscalSimulator::setParam(const Rtl::TVariant &AParam, const Rtl::TVariant &AValue)
{
    // A non-integer id becomes -1 but is refused only after Begin, so the bad call is still
    // counted and journaled.
    const qint64 id = AParam.IsInteger() ? AParam.ToInt64() : -1;
    Json::Value entry = Json::Value::Object();
    const QString paramName = ConstantName(id, kParamPrefix);
    // A plain tag such as 1021 has no constant name and is journaled by its number.
    entry.Add("param", paramName.isEmpty() ? Json::Value(id) : Json::Value(paramName));
    entry.Add("value", VariantToJson(AValue));
    entry.Add("type", Rtl::VarTypeAsText(AValue.VarType()));
    QString valueName;
    if (AValue.IsInteger()) {
        // The parameter decides which group its value belongs to: 31 for PAYMENT_TYPE is journaled
        // as LIBFPTR_PT_CASH. The name only makes the journal readable and does not affect the
        // call.
        if (paramName == kParamPrefix + QStringLiteral("RECEIPT_TYPE") ||
            paramName == kParamPrefix + QStringLiteral("REPORT_TYPE"))
            valueName = ConstantName(AValue.ToInt64(), kReceiptOrReportPrefix);
        else if (paramName == kParamPrefix + QStringLiteral("PAYMENT_TYPE"))
            valueName = ConstantName(AValue.ToInt64(), kPaymentPrefix);
        else if (paramName == kParamPrefix + QStringLiteral("DATA_TYPE"))
            valueName = ConstantName(AValue.ToInt64(), kDataPrefix);
    }
    if (!valueName.isEmpty())
        entry.Add("name", valueName);
    if (!Begin(kMethodSetParam, std::move(entry)))
        return Injected();
    if (id < 0)
        return Fail(TSimulatorError::seBadParam, QStringLiteral("Неверный идентификатор параметра"));
    // Setting the same parameter twice before an action keeps the later value.
    FInput[id] = AValue;
    return Succeed();
}

// The shared body of the getParam methods: AAccepts decides whether the stored kind may be read as
// T, and AConvert reads it. On failure the caller gets T(), that is 0 or false, which is told from
// a real 0 or false only by the error state.
template <typename T, typename TAccepts, typename TConvert>
T TFiscalSimulator::GetOutput(const Rtl::TVariant &AParam, const QString &AMethod, TAccepts AAccepts, TConvert AConvert)
{
    const qint64 id = AParam.IsInteger() ? AParam.ToInt64() : -1;
    Json::Value entry = Json::Value::Object();
    entry.Add("param", ConstantName(id, kParamPrefix));
    if (!Begin(AMethod, std::move(entry))) {
        Injected();
        return T();
    }
    // Looks in FOutput, not FInput: a parameter that was merely set cannot be read back. Answers
    // stay until a later query overwrites them, so one query can be followed by several reads.
    const auto found = FOutput.find(id);
    if (found == FOutput.end() || !AAccepts(found->second)) {
        Fail(TSimulatorError::seBadParam, QStringLiteral("Параметр не получен"));
        return T();
    }
    const T result = AConvert(found->second);
    FPending.Add("result", result);
    Succeed();
    return result;
}

int TFiscalSimulator::getParamInt(const Rtl::TVariant &AParam)
{
    return GetOutput<int>(
        AParam, kMethodGetParamInt, [](const Rtl::TVariant &AValue) { return AValue.IsNumeric(); },
        [](const Rtl::TVariant &AValue) { return int(AValue.ToInt64()); });
}

double TFiscalSimulator::getParamDouble(const Rtl::TVariant &AParam)
{
    return GetOutput<double>(
        AParam, kMethodGetParamDouble, [](const Rtl::TVariant &AValue) { return AValue.IsNumeric(); },
        [](const Rtl::TVariant &AValue) { return AValue.ToDouble(); });
}

bool TFiscalSimulator::getParamBool(const Rtl::TVariant &AParam)
{
    // Only a true boolean is accepted; a numeric answer read this way fails instead of being taken
    // as a flag.
    return GetOutput<bool>(
        AParam, kMethodGetParamBool,
        [](const Rtl::TVariant &AValue) { return AValue.VarType() == Rtl::TVarType::varBoolean; },
        [](const Rtl::TVariant &AValue) { return AValue.ToBool(); });
}

int TFiscalSimulator::errorCode()
{
    // Bypasses Begin and Succeed, which would reset the error being asked for. A client can
    // therefore read the code and the description one after the other and both describe the same
    // call.
    Json::Value entry = Json::Value::Object();
    entry.Add("call", "errorCode");
    entry.Add("result", int(FError));
    Journal(entry);
    return int(FError);
}

QString TFiscalSimulator::errorDescription()
{
    Json::Value entry = Json::Value::Object();
    entry.Add("call", "errorDescription");
    entry.Add("result", FErrorText);
    Journal(entry);
    return FErrorText;
}

// ---- Shift ----

int TFiscalSimulator::ShiftState() const
{
    // The configured fault comes first and wins even over a closed shift, so with it set neither
    // openShift nor openReceipt gets through, and a Z report does not change that.
    if (FSettings.Faults.ShiftExpired)
        return int(Constant(QStringLiteral("LIBFPTR_SS_EXPIRED")));
    if (FShift == TShift::Closed)
        return int(Constant(QStringLiteral("LIBFPTR_SS_CLOSED")));
    // A shift exactly kShiftHours old is already expired. FShift itself stays Opened; expiry is
    // worked out anew at each question.
    if (FShiftOpenedAt.secsTo(FClock.Now()) >= kShiftHours * 3600)
        return int(Constant(QStringLiteral("LIBFPTR_SS_EXPIRED")));
    return int(Constant(QStringLiteral("LIBFPTR_SS_OPENED")));
}

void TFiscalSimulator::OpenShiftNow()
{
    FShift = TShift::Opened;
    FShiftOpenedAt = FClock.Now();
    // Raised before NewDocument runs, which copies the shift number into the entry.
    ++FShiftNumber;
    JournalDocument(QStringLiteral("shift opened"), NewDocument());
    SaveState();
}

void TFiscalSimulator::LoadState()
{
    QFile file(FFolder + u'/' + kStateFile);
    // A folder without a state file is a fresh register; an unreadable file is treated the same
    // way.
    if (!file.open(QIODevice::ReadOnly))
        return;
    Json::Value root;
    if (Json::TryParse(file.readAll(), root) || !root.IsObject())
        return;
    if (const Json::Value *opened = root.Find("ShiftOpened"); opened && opened->IsBool() && opened->AsBool()) {
        const Json::Value *at = root.Find("ShiftOpenedAt");
        const QDateTime openedAt = at && at->IsString() ? QDateTime::fromString(at->AsString(), Qt::ISODate) : QDateTime();
        // An opened shift without a valid time is left closed, since its age could not be worked
        // out.
        if (openedAt.isValid()) {
            FShift = TShift::Opened;
            FShiftOpenedAt = openedAt;
        }
    }
    std::int64_t number = 0;
    if (const Json::Value *n = root.Find("ShiftNumber"); n && n->IsNumber() && n->TryGetInt64(number))
        FShiftNumber = int(number);
    if (const Json::Value *n = root.Find("DocumentNumber"); n && n->IsNumber() && n->TryGetInt64(number))
        FDocumentNumber = int(number);
    if (const Json::Value *totals = root.Find("ShiftTotals"); totals && totals->IsObject())
        for (qsizetype i = 0; i < totals->Count(); ++i) {
            const Json::Value &entry = totals->At(i);
            // An absent or non-numeric figure reads as 0, so a partly filled entry still loads.
            // The names must match those SaveState writes.
            const auto read = [&entry](const char *AName) {
                std::int64_t value = 0;
                const Json::Value *member = entry.Find(AName);
                return member && member->IsNumber() && member->TryGetInt64(value) ? qint64(value) : qint64(0);
            };
            // The braces fill the totals by position, so the order of the reads has to follow the
            // struct's members.
            FShiftTotals[totals->NameAt(i)] = {read("Count"), read("TotalKopecks"), read("CashKopecks"),
                                               read("ElectronicKopecks")};
        }
}

void TFiscalSimulator::SaveState() const
{
    Json::Value root = Json::Value::Object();
    root.Add("ShiftOpened", FShift == TShift::Opened);
    root.Add("ShiftOpenedAt", FShift == TShift::Opened ? FShiftOpenedAt.toString(Qt::ISODate) : QString());
    root.Add("ShiftNumber", FShiftNumber);
    root.Add("DocumentNumber", FDocumentNumber);
    Json::Value totals = Json::Value::Object();
    for (const auto &[type, shift] : FShiftTotals) {
        Json::Value entry = Json::Value::Object();
        entry.Add("Count", shift.Count);
        entry.Add("TotalKopecks", shift.TotalKopecks);
        entry.Add("CashKopecks", shift.CashKopecks);
        entry.Add("ElectronicKopecks", shift.ElectronicKopecks);
        totals.Add(type, std::move(entry));
    }
    root.Add("ShiftTotals", std::move(totals));
    // QSaveFile writes to a temporary file and replaces the old one on commit, so an interrupted
    // save leaves the previous state whole.
    QSaveFile file(FFolder + u'/' + kStateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(Json::Write(root, Json::WriteOption::Indented));
        file.commit();
    }
}

int TFiscalSimulator::operatorLogin()
{
    if (!Start(QStringLiteral("operatorLogin")))
        return -1;
    const Rtl::TVariant *name = Param(kTagCashierName);
    const Rtl::TVariant *inn = Param(kTagCashierInn);
    // A login replaces the earlier cashier completely: without a name parameter the name becomes
    // empty. NewDocument puts this text into later documents.
    FCashier = name ? name->ToString() : QString();
    if (inn && !inn->ToString().isEmpty())
        FCashier += QStringLiteral(", ИНН ") + inn->ToString();
    return Succeed();
}

int TFiscalSimulator::queryData()
{
    if (!Start(QStringLiteral("queryData")))
        return -1;
    // The data type selects the answer, which goes into FOutput; the client then fetches it with a
    // getParam call.
    const Rtl::TVariant *type = Param(Constant(kParamPrefix + QStringLiteral("DATA_TYPE")));
    const QString query = type && type->IsInteger() ? ConstantName(type->ToInt64(), kDataPrefix) : QString();
    if (query == QLatin1String("LIBFPTR_DT_SHIFT_STATE")) {
        FOutput[Constant(kParamPrefix + QStringLiteral("SHIFT_STATE"))] = Rtl::TVariant(ShiftState());
        return Succeed();
    }
    if (query == QLatin1String("LIBFPTR_DT_CASH_SUM")) {
        FOutput[Constant(kParamPrefix + QStringLiteral("SUM"))] = Rtl::TVariant(Rubles(DrawerKopecks()));
        return Succeed();
    }
    if (query == QLatin1String("LIBFPTR_DT_RECEIPT_COUNT") || query == QLatin1String("LIBFPTR_DT_PAYMENT_SUM")) {
        const Rtl::TVariant *receipt = Param(Constant(kParamPrefix + QStringLiteral("RECEIPT_TYPE")));
        const QString receiptType = receipt && receipt->IsInteger() ? ConstantName(receipt->ToInt64(), kReceiptOrReportPrefix)
                                                                      : QString();
        if (receiptType.isEmpty())
            return Fail(TSimulatorError::seBadParam, QStringLiteral("Не задан тип чека"));
        const auto found = FShiftTotals.find(receiptType);
        // A receipt type with no receipts in this shift answers with zeros and is not an error.
        const TShiftTotals totals = found == FShiftTotals.end() ? TShiftTotals() : found->second;
        if (query == QLatin1String("LIBFPTR_DT_RECEIPT_COUNT")) {
            FOutput[Constant(kParamPrefix + QStringLiteral("DOCUMENTS_COUNT"))] = Rtl::TVariant(int(totals.Count));
            return Succeed();
        }
        const Rtl::TVariant *payment = Param(Constant(kParamPrefix + QStringLiteral("PAYMENT_TYPE")));
        const QString paymentType = payment && payment->IsInteger() ? ConstantName(payment->ToInt64(), kPaymentPrefix) : QString();
        if (paymentType.isEmpty())
            return Fail(TSimulatorError::seBadParam, QStringLiteral("Не задан тип оплаты"));
        // Only two payment constants exist, so whatever is not cash is electronic.
        const qint64 kopecks = paymentType == QLatin1String("LIBFPTR_PT_CASH") ? totals.CashKopecks : totals.ElectronicKopecks;
        FOutput[Constant(kParamPrefix + QStringLiteral("SUM"))] = Rtl::TVariant(Rubles(kopecks));
        return Succeed();
    }
    return Fail(TSimulatorError::seBadParam, QStringLiteral("Неизвестный тип запроса"));
}

int TFiscalSimulator::openShift()
{
    if (!Start(QStringLiteral("openShift")))
        return -1;
    const int state = ShiftState();
    // An expired shift is also an opened one, but has its own error: the client has to close it
    // with a report before opening another.
    if (state == Constant(QStringLiteral("LIBFPTR_SS_EXPIRED")))
        return Fail(TSimulatorError::seShiftExpired, QStringLiteral("Смена превысила 24 часа"));
    if (state == Constant(QStringLiteral("LIBFPTR_SS_OPENED")))
        return Fail(TSimulatorError::seShiftOpened, QStringLiteral("Смена уже открыта"));
    OpenShiftNow();
    return Succeed();
}

int TFiscalSimulator::report()
{
    if (!Start(QStringLiteral("report")))
        return -1;
    if (FReceipt.Open)
        return Fail(TSimulatorError::seReceiptOpened, QStringLiteral("Открыт чек: операция невозможна"));
    const Rtl::TVariant *type = Param(Constant(kParamPrefix + QStringLiteral("REPORT_TYPE")));
    // An absent or non-integer type becomes -1, which equals neither report constant and is
    // refused below.
    const qint64 kind = type && type->IsInteger() ? type->ToInt64() : -1;
    const bool closeShift = kind == Constant(QStringLiteral("LIBFPTR_RT_CLOSE_SHIFT"));
    if (!closeShift && kind != Constant(QStringLiteral("LIBFPTR_RT_X")))
        return Fail(TSimulatorError::seBadParam, QStringLiteral("Неверный тип отчета"));
    // Only closing needs an open shift; an X report is also made while it is closed.
    if (closeShift && FShift == TShift::Closed)
        return Fail(TSimulatorError::seShiftClosed, QStringLiteral("Смена не открыта"));
    Json::Value entry = NewDocument();
    // Must come before the totals are cleared below, or a Z report would show an empty shift.
    AddShiftTotals(entry);
    JournalDocument(closeShift ? QStringLiteral("Z report") : QStringLiteral("X report"), std::move(entry));
    if (closeShift) {
        FShift = TShift::Closed;
        // The drawer sum is derived from these totals, so it starts again from 0 with the next
        // shift.
        FShiftTotals.clear();
    }
    // Needed after an X report too, because NewDocument has moved the document number.
    SaveState();
    return Succeed();
}

qint64 TFiscalSimulator::DrawerKopecks() const
{
    // Cash from receipts that take money in, less cash from those that pay it out: 500.00 from
    // sales and 120.00 in returns give 50000 - 12000 = 38000 kopecks, or 380.00.
    qint64 drawer = 0;
    for (const auto &[type, totals] : FShiftTotals)
        drawer += PaysOut(type) ? -totals.CashKopecks : totals.CashKopecks;
    return drawer;
}

void TFiscalSimulator::AddShiftTotals(Json::Value &AEntry) const
{
    Json::Value receipts = Json::Value::Object();
    for (const auto &[type, totals] : FShiftTotals) {
        Json::Value entry = Json::Value::Object();
        entry.Add("count", totals.Count);
        entry.Add("total", Rubles(totals.TotalKopecks));
        entry.Add("cash", Rubles(totals.CashKopecks));
        entry.Add("electronically", Rubles(totals.ElectronicKopecks));
        receipts.Add(type, std::move(entry));
    }
    AEntry.Add("receipts", std::move(receipts));
    // The net drawer sum across all types, while the "cash" inside each type's entry stays
    // positive for returns as well.
    AEntry.Add("cash", Rubles(DrawerKopecks()));
}

// ---- Receipt ----

int TFiscalSimulator::openReceipt()
{
    if (!Start(QStringLiteral("openReceipt")))
        return -1;
    if (FReceipt.Open)
        return Fail(TSimulatorError::seReceiptOpened, QStringLiteral("Чек уже открыт"));
    // Only expiry stops a receipt here; a closed shift is opened further down.
    if (ShiftState() == Constant(QStringLiteral("LIBFPTR_SS_EXPIRED")))
        return Fail(TSimulatorError::seShiftExpired, QStringLiteral("Смена превысила 24 часа"));
    const Rtl::TVariant *type = Param(Constant(kParamPrefix + QStringLiteral("RECEIPT_TYPE")));
    // Reports share the LIBFPTR_RT_ prefix with receipts, so the name lookup alone would let an X
    // report or a shift closing through as a receipt type.
    if (!type || !type->IsInteger() || ConstantName(type->ToInt64(), kReceiptOrReportPrefix).isEmpty() ||
        type->ToInt64() == Constant(QStringLiteral("LIBFPTR_RT_X")) ||
        type->ToInt64() == Constant(QStringLiteral("LIBFPTR_RT_CLOSE_SHIFT")))
        return Fail(TSimulatorError::seNoReceiptType, QStringLiteral("Не задан тип чека"));
    // Runs after the type check, so a refused call does not open a shift as a side effect.
    // OpenShiftNow leaves FInput alone, so type is still valid afterwards.
    if (FShift == TShift::Closed)
        OpenShiftNow();
    // Starts from an empty receipt, so nothing of the previous one, such as its email or paid
    // sums, carries over.
    FReceipt = TReceipt();
    FReceipt.Open = true;
    FReceipt.TypeValue = type->ToInt64();
    if (const Rtl::TVariant *email = Param(kTagBuyerEmail))
        FReceipt.Email = email->ToString();
    return Succeed();
}

int TFiscalSimulator::registration()
{
    if (!Start(QStringLiteral("registration")))
        return -1;
    if (!FReceipt.Open)
        return Fail(TSimulatorError::seReceiptClosed, QStringLiteral("Чек не открыт"));
    // Once the total is accepted it has been compared with the positions, so no more may be added.
    if (FReceipt.Totalled)
        return Fail(TSimulatorError::seBadParam, QStringLiteral("Итог чека уже зафиксирован"));
    const Rtl::TVariant *name = Param(Constant(kParamPrefix + QStringLiteral("COMMODITY_NAME")));
    double price = 0;
    double quantity = 0;
    double tax = 0;
    if (!name || name->ToString().isEmpty() || !NumberParam(QStringLiteral("PRICE"), price) ||
        !NumberParam(QStringLiteral("QUANTITY"), quantity) || !NumberParam(QStringLiteral("TAX_TYPE"), tax))
        return Fail(TSimulatorError::seBadParam, QStringLiteral("Не заданы параметры позиции"));
    // Zero is allowed for both, which gives a line with a sum of 0.
    if (price < 0 || quantity < 0)
        return Fail(TSimulatorError::seBadParam, QStringLiteral("Отрицательная цена или количество"));
    // A register keeps the price in kopecks; the line's sum is that price times the quantity.
    price = Rubles(Kopecks(price));
    // With the price already rounded, 33.333 times 3 is 33.33 * 3 = 99.99, or 9999 kopecks; the
    // unrounded price would give 100.00.
    const qint64 lineKopecks = Kopecks(price * quantity);
    FReceipt.PositionsKopecks += lineKopecks;
    ++FReceipt.Positions;
    Json::Value line = Json::Value::Object();
    line.Add("name", name->ToString());
    line.Add("price", price);
    line.Add("quantity", quantity);
    line.Add("sum", Rubles(lineKopecks));
    FReceipt.Lines.Add(std::move(line));
    return Succeed();
}

int TFiscalSimulator::receiptTotal()
{
    if (!Start(QStringLiteral("receiptTotal")))
        return -1;
    if (!FReceipt.Open)
        return Fail(TSimulatorError::seReceiptClosed, QStringLiteral("Чек не открыт"));
    double sum = 0;
    if (!NumberParam(QStringLiteral("SUM"), sum))
        return Fail(TSimulatorError::seBadParam, QStringLiteral("Не задана сумма чека"));
    const qint64 total = Kopecks(sum);
    // A register accepts a total at most a kopeck away from its own sum of the positions.
    if (qAbs(total - FReceipt.PositionsKopecks) > 1)
        return Fail(TSimulatorError::seTotalMismatch,
                    QStringLiteral("Итог чека (%1) не совпадает с суммой позиций (%2)")
                        .arg(Money(total), Money(FReceipt.PositionsKopecks)));
    // The accepted total, not the sum of the positions, is what payments are measured against:
    // positions of 100.01 with a total of 100.00 need 100.00 paid.
    FReceipt.TotalKopecks = total;
    FReceipt.Totalled = true;
    return Succeed();
}

int TFiscalSimulator::payment()
{
    if (!Start(QStringLiteral("payment")))
        return -1;
    if (!FReceipt.Open)
        return Fail(TSimulatorError::seReceiptClosed, QStringLiteral("Чек не открыт"));
    if (!FReceipt.Totalled)
        return Fail(TSimulatorError::seNotTotalled, QStringLiteral("Итог чека не зафиксирован"));
    const Rtl::TVariant *type = Param(Constant(kParamPrefix + QStringLiteral("PAYMENT_TYPE")));
    double sum = 0;
    const bool cash = type && type->IsInteger() && type->ToInt64() == Constant(QStringLiteral("LIBFPTR_PT_CASH"));
    const bool electronic =
        type && type->IsInteger() && type->ToInt64() == Constant(QStringLiteral("LIBFPTR_PT_ELECTRONICALLY"));
    // Tested after rounding, so a payment of 0.004, which is 0 kopecks, is refused like a zero or
    // negative one.
    if ((!cash && !electronic) || !NumberParam(QStringLiteral("PAYMENT_SUM"), sum) || Kopecks(sum) <= 0)
        return Fail(TSimulatorError::seBadParam, QStringLiteral("Неверные параметры оплаты"));
    const qint64 kopecks = Kopecks(sum);
    // Change is given in cash only, so an electronic payment may not pass the total. With a total
    // of 100.00, cash 60.00 followed by electronic 50.00 is refused, while electronic 50.00
    // followed by cash 60.00 is accepted with 10.00 change.
    if (electronic && FReceipt.PaidKopecks + kopecks > FReceipt.TotalKopecks)
        return Fail(TSimulatorError::seOverpaidElectronically,
                    QStringLiteral("Безналичная оплата превышает сумму чека"));
    // Here the limit holds for cash as well.
    if (PaysOut(ConstantName(FReceipt.TypeValue, kReceiptOrReportPrefix)) && FReceipt.PaidKopecks + kopecks > FReceipt.TotalKopecks)
        return Fail(TSimulatorError::seOverpaidPayingOut,
                    QStringLiteral("Оплата превышает сумму чека: в чеке возврата и в чеке расхода сдачи нет"));
    FReceipt.PaidKopecks += kopecks;
    (cash ? FReceipt.CashKopecks : FReceipt.ElectronicKopecks) += kopecks;
    return Succeed();
}

int TFiscalSimulator::closeReceipt()
{
    if (!Start(QStringLiteral("closeReceipt")))
        return -1;
    if (!FReceipt.Open)
        return Fail(TSimulatorError::seReceiptClosed, QStringLiteral("Чек не открыт"));
    if (!FReceipt.Totalled)
        return Fail(TSimulatorError::seNotTotalled, QStringLiteral("Итог чека не зафиксирован"));
    // A payment above the total passes; the surplus becomes the change below, which this check
    // keeps from being negative.
    if (FReceipt.PaidKopecks < FReceipt.TotalKopecks)
        return Fail(TSimulatorError::seShortPayment,
                    QStringLiteral("Оплата (%1) меньше суммы чека (%2)")
                        .arg(Money(FReceipt.PaidKopecks), Money(FReceipt.TotalKopecks)));
    // Reports success while the receipt stays open, with no document and no totals written. The
    // client finds out through checkDocumentClosed and can then cancel the receipt or try to close
    // it again.
    if (FSettings.Faults.DocumentNotClosed)
        return Succeed();
    FReceipt.Open = false;
    ++FClosedReceipts;
    Json::Value entry = NewDocument();
    entry.Add("type", ConstantName(FReceipt.TypeValue, kReceiptOrReportPrefix));
    entry.Add("positions", FReceipt.Positions);
    entry.Add("lines", std::move(FReceipt.Lines));
    // The lines were moved into the entry, so the member is given a defined empty array again.
    FReceipt.Lines = Json::Value::Array();
    entry.Add("total", Rubles(FReceipt.TotalKopecks));
    entry.Add("cash", Rubles(FReceipt.CashKopecks));
    entry.Add("electronically", Rubles(FReceipt.ElectronicKopecks));
    entry.Add("change", Rubles(FReceipt.PaidKopecks - FReceipt.TotalKopecks));
    if (!FReceipt.Email.isEmpty())
        entry.Add("email", FReceipt.Email);
    JournalDocument(QStringLiteral("receipt"), std::move(entry));
    // The change goes back out of the cash.
    TShiftTotals &totals = FShiftTotals[ConstantName(FReceipt.TypeValue, kReceiptOrReportPrefix)];
    ++totals.Count;
    totals.TotalKopecks += FReceipt.TotalKopecks;
    // Total 100.00 paid with 50.00 electronically and 60.00 in cash: change is 10.00, so 50.00 of
    // cash is counted and both kinds together equal the total.
    totals.CashKopecks += FReceipt.CashKopecks - (FReceipt.PaidKopecks - FReceipt.TotalKopecks);
    totals.ElectronicKopecks += FReceipt.ElectronicKopecks;
    // Saved after the totals are updated, so the file holds the new document number and the
    // receipt's sums together.
    SaveState();
    return Succeed();
}

int TFiscalSimulator::checkDocumentClosed()
{
    if (!Start(QStringLiteral("checkDocumentClosed")))
        return -1;
    // While a receipt is open both answers are false, whatever the previous document's state was.
    FOutput[Constant(kParamPrefix + QStringLiteral("DOCUMENT_CLOSED"))] =
        Rtl::TVariant(!FReceipt.Open && FLastClosed);
    FOutput[Constant(kParamPrefix + QStringLiteral("DOCUMENT_PRINTED"))] =
        Rtl::TVariant(!FReceipt.Open && FLastPrinted);
    return Succeed();
}

int TFiscalSimulator::continuePrint()
{
    // A fault here is the paper running out.
    if (!Begin(QStringLiteral("continuePrint")))
        return Fail(TSimulatorError::sePaper, QStringLiteral("Нет бумаги"));
    if (!FOpened)
        return Fail(TSimulatorError::seNoConnection, kNotConnected);
    // Only a finished but unprinted document is marked, so a repeated call succeeds without
    // another entry. The entry carries that document's own number, as no new one is taken.
    if (!FReceipt.Open && !FLastPrinted) {
        FLastPrinted = true;
        JournalDocument(QStringLiteral("printed"));
    }
    return Succeed();
}

int TFiscalSimulator::cancelReceipt()
{
    if (!Start(QStringLiteral("cancelReceipt")))
        return -1;
    if (!FReceipt.Open)
        return Fail(TSimulatorError::seReceiptClosed, QStringLiteral("Чек не открыт"));
    // The receipt's sums reach the shift totals only in closeReceipt, so dropping it here leaves
    // nothing to take back. No document number is used up either: the entry shows the last one
    // issued.
    FReceipt = TReceipt();
    JournalDocument(QStringLiteral("receipt cancelled"));
    return Succeed();
}

} // namespace Fiscal
