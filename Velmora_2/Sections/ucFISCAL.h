#pragma once

#include "Platform/Fiscal/Fiscal.Driver.h"

#include <QString>

#include <functional>
#include <memory>

class TkvtDataNavigator;
class TkvtVTAdapter;

// The shop's fiscal cash register: plain routines around one process-wide driver, all on the main
// thread. The driver is made on first use, gets the settings file's text once, and stays open
// until the program ends. Driver errors are shown in "Ошибка ФР" boxes through the message
// dialogs; a driver that cannot be made raises, and the next operation tries again.

// The driver, nullptr while none has been made.
Fiscal::IFiscalDriver *FiscalDriver();
// Makes and opens the driver when there is none: the settings file's text, when the file exists,
// goes to setSettings first. Raises what the factory raises; nothing is kept then.
Fiscal::IFiscalDriver &FrGetDriver();
// Releases the driver, as the program's exit does.
void FrReleaseDriver();

// What makes the driver; empty restores the register simulator in the cache folder. Returns the
// one replaced.
using TFiscalDriverFactory = std::function<std::unique_ptr<Fiscal::IFiscalDriver>()>;
TFiscalDriverFactory SetFiscalDriverFactory(TFiscalDriverFactory AFactory);

// "FRDriverSettings.json" in the client's cache folder: read when the driver is made, written by
// the service section's export of getSettings.
QString FrDriverSettingsFileName();

// The driver's getSettings text, for the service section's export; makes the driver first when
// there is none.
QString FrDriverSettings();

// The register's two questions that the message dialogs do not ask; tests answer them.
class IFrPrompts {
public:
    virtual ~IFrPrompts() = default;
    // The error box with "Прервать" and "Повторить" while the close is not confirmed; true for
    // "Повторить".
    virtual bool AskRetryClose(const QString &AText) = 0;
    // The box of a document that did not print; with AOfferCancel it also has "Отмена": false
    // when that is chosen.
    virtual bool AskContinuePrint(const QString &AText, bool AOfferCancel) = 0;
};
// nullptr restores the client's own boxes. Returns the one replaced.
IFrPrompts *SetFrPrompts(IFrPrompts *APrompts);

// Results of FrPrintReceipt. Only kFrReceiptClosed lets the caller record a payment.
inline constexpr int kFrReceiptClosed = 0;
// No header, expired shift, or cancelled for short payment.
inline constexpr int kFrReceiptNotStarted = -1;
// A driver call failed; a receipt opened already was cancelled.
inline constexpr int kFrReceiptDriverError = -2;
// The close was not confirmed, or the register did not close the document (then cancelled).
inline constexpr int kFrReceiptNotClosed = -3;

// Failed continue-print attempts after which the prompt also offers "Отмена".
inline constexpr int kFrPrintFailuresBeforeCancel = 3;
// Prompts while the register does not confirm the close; the last one ends the closing.
inline constexpr int kFrMaxClosePrompts = 11;

// The driver's settings dialog over the main form; the driver's error code after it, 0 when none.
int FrShowProperties();
void FrOpenShift();
void FrXReport();
void FrZReport();
// The sale receipt of the navigator's current record with the positions of the adapter's table;
// a printed receipt is told in a toast with its sum and the change.
int FrPrintReceipt(TkvtDataNavigator *ACheckNavigator, TkvtVTAdapter *APositions);
