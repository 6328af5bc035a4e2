#pragma once

#include "Platform/Fiscal/Fiscal.Driver.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

class QWidget;

// A fiscal register in software, for machines without one: shifts that expire after 24 hours on
// the injected clock, receipts (open, registrations with prices kept in kopecks, total, payments,
// close; a receipt that pays out gives no change), reports, the shift's totals asked by queryData
// and a paper that can fail. Every method call goes as one JSON line to its journal, and its settings tell it
// what to get wrong.
namespace Fiscal {

// Hours a shift may stay open; past them it reads expired until a Z report closes it.
inline constexpr qint64 kShiftHours = 24;

// What the simulator is told to get wrong.
struct TSimulatorFaults {
    // The Nth counted call (1-based since the simulator was made) fails; 0 for none.
    int ErrorOnCall = 0;
    // The first count calls of each named method fail.
    QHash<QString, int> FailMethods;
    // closeReceipt answers success and leaves the receipt open.
    bool DocumentNotClosed = false;
    // Documents close unprinted; continuePrint prints them.
    bool DocumentNotPrinted = false;
    // The shift reads expired whatever its state.
    bool ShiftExpired = false;
};

struct TSimulatorSettings {
    QString Model = QStringLiteral("Симулятор ФР");
    TSimulatorFaults Faults;
};

// The settings text setSettings takes and getSettings gives.
QString SimulatorSettingsToJson(const TSimulatorSettings &ASettings);
// False with AError (in Russian, for the driver's error description) for text that is not JSON,
// a member of the wrong kind or a method the driver does not have; ASettings is then unchanged.
bool SimulatorSettingsFromJson(const QString &AText, TSimulatorSettings &ASettings, QString &AError);

// The methods a fault may hit: all but errorCode and errorDescription.
const QStringList &SimulatorCountedMethods();

// The simulator's error codes.
enum class TSimulatorError : int {
    seNone = 0,
    seNoConnection = 1,
    seBadSettings = 2,
    seShiftOpened = 3,
    seShiftClosed = 4,
    seShiftExpired = 5,
    seReceiptOpened = 6,
    seReceiptClosed = 7,
    seTotalMismatch = 8,
    seShortPayment = 9,
    seOverpaidElectronically = 10,
    seBadParam = 11,
    seNoReceiptType = 12,
    sePaper = 13,
    seNotTotalled = 14,
    seOverpaidPayingOut = 15,
};

class TFiscalSimulator final : public IFiscalDriver {
public:
    // AFolder holds the journal and the register's state (its shift), kept between runs.
    explicit TFiscalSimulator(const QString &AFolder, Threading::IClock &AClock = Threading::DefaultClock(),
                              const TSimulatorSettings &ASettings = {});
    ~TFiscalSimulator() override;

    Rtl::TVariant Property(const QString &AName) override;
    int setSettings(const QString &ASettings) override;
    QString getSettings() override;
    int open() override;
    int ShowProperties(const Rtl::TVariant &AParentKind, quint32 AWindowHandle) override;
    int setParam(const Rtl::TVariant &AParam, const Rtl::TVariant &AValue) override;
    int getParamInt(const Rtl::TVariant &AParam) override;
    bool getParamBool(const Rtl::TVariant &AParam) override;
    double getParamDouble(const Rtl::TVariant &AParam) override;
    int operatorLogin() override;
    int queryData() override;
    int openShift() override;
    int openReceipt() override;
    int registration() override;
    int receiptTotal() override;
    int payment() override;
    int closeReceipt() override;
    int checkDocumentClosed() override;
    int continuePrint() override;
    int cancelReceipt() override;
    int report() override;
    int errorCode() override;
    QString errorDescription() override;

    // "journal.jsonl" in the folder: one object a line, {"call": name, "n": count, ...} for
    // counted calls, {"call": name} for the error queries, {"get": name} for constants read and
    // {"document": kind, ...} for what the register printed or cancelled; a receipt's document
    // holds its "lines" ({"name", "price", "quantity", "sum"}), "total", payments and change;
    // an X or Z report holds the shift's "receipts" by receipt type ({"count", "total", "cash",
    // "electronically"}, cash net of change) and "cash", the cash the drawer gained in the shift.
    QString JournalFileName() const;
    const TSimulatorSettings &Settings() const { return FSettings; }
    // Receipts closed since the simulator was made.
    int ClosedReceipts() const { return FClosedReceipts; }
    bool ReceiptOpen() const { return FReceipt.Open; }

    // The settings dialog ShowProperties opens; true when the user accepted ASettings.
    using TPropertiesDialog = std::function<bool(QWidget *AParent, TSimulatorSettings &ASettings)>;
    void SetPropertiesDialog(TPropertiesDialog ADialog) { FPropertiesDialog = std::move(ADialog); }

private:
    enum class TShift { Closed, Opened };
    struct TReceipt {
        bool Open = false;
        bool Totalled = false;
        qint64 TypeValue = 0;
        QString Email;
        qint64 PositionsKopecks = 0;
        qint64 TotalKopecks = 0;
        qint64 PaidKopecks = 0;
        qint64 CashKopecks = 0;
        qint64 ElectronicKopecks = 0;
        int Positions = 0;
        // The registered lines as the receipt prints them: name, price, quantity, sum.
        Json::Value Lines = Json::Value::Array();
    };

    // One receipt type's receipts of the shift, in kopecks.
    struct TShiftTotals {
        qint64 Count = 0;
        qint64 TotalKopecks = 0;
        qint64 CashKopecks = 0;
        qint64 ElectronicKopecks = 0;
    };
    // A getParam call: the output parameter AParam when it is set and AAccepts it, converted by
    // AConvert; otherwise the call fails and gives T().
    template <typename T, typename TAccepts, typename TConvert>
    T GetOutput(const Rtl::TVariant &AParam, const QString &AMethod, TAccepts AAccepts, TConvert AConvert);
    // The shift's totals as a report prints them.
    void AddShiftTotals(Json::Value &AEntry) const;
    // The cash the drawer gained in the shift: what the receipts took in less what they paid out.
    qint64 DrawerKopecks() const;

    // Starts a counted call and tells whether it may run: false when a fault hits it. Succeed or
    // Fail ends it and writes its journal line.
    bool Begin(const QString &AMethod, Json::Value AEntry = Json::Value::Object());
    int Fail(TSimulatorError AError, const QString &ADescription = QString());
    int Succeed();
    // The failure of a call a fault hit.
    int Injected();
    // Begin for the operations that need the connection open: false when the call failed.
    bool Start(const QString &AMethod);
    // The next document's number and its journal members (shift, cashier, printed).
    Json::Value NewDocument();
    void Journal(const Json::Value &AEntry);
    void JournalDocument(const QString &AKind, Json::Value AEntry = Json::Value::Object());
    int ShiftState() const;
    void OpenShiftNow();
    void LoadState();
    void SaveState() const;
    qint64 Constant(const QString &AName) const;
    QString ConstantName(qint64 AValue, const QString &APrefix) const;
    // The input parameter, or nullptr.
    const Rtl::TVariant *Param(qint64 AId) const;
    bool NumberParam(const QString &AName, double &AValue) const;

    QString FFolder;
    Threading::IClock &FClock;
    TSimulatorSettings FSettings;
    TPropertiesDialog FPropertiesDialog;
    std::map<QString, qint64> FConstants;
    std::map<qint64, Rtl::TVariant> FInput;
    std::map<qint64, Rtl::TVariant> FOutput;
    bool FOpened = false;
    int FCalls = 0;
    QHash<QString, int> FMethodCalls;
    // The counted call under way and its journal line, written when it ends.
    QString FPendingMethod;
    Json::Value FPending;
    TSimulatorError FError = TSimulatorError::seNone;
    QString FErrorText;
    TShift FShift = TShift::Closed;
    QDateTime FShiftOpenedAt;
    int FShiftNumber = 0;
    int FDocumentNumber = 0;
    QString FCashier;
    TReceipt FReceipt;
    // By the receipt type's constant name; kept with the shift, cleared by the Z report.
    std::map<QString, TShiftTotals> FShiftTotals;
    bool FLastClosed = true;
    bool FLastPrinted = true;
    int FClosedReceipts = 0;
};

} // namespace Fiscal
