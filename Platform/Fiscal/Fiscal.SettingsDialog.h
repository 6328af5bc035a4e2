#pragma once

#include "Platform/Fiscal/Fiscal.Simulator.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

// The register simulator's own settings dialog: its model name and the faults it is to show.
namespace Fiscal {

class TFiscalSettingsDialog : public QDialog {
public:
    explicit TFiscalSettingsDialog(const TSimulatorSettings &ASettings, QWidget *AParent = nullptr);

    // The settings as the controls show them; faults of other methods stay as they came.
    TSimulatorSettings Settings() const;

    QLineEdit *edtModel = nullptr;
    QSpinBox *speErrorOnCall = nullptr;
    QSpinBox *speCloseCheckFailures = nullptr;
    QSpinBox *spePrintFailures = nullptr;
    QCheckBox *chkDocumentNotClosed = nullptr;
    QCheckBox *chkDocumentNotPrinted = nullptr;
    QCheckBox *chkShiftExpired = nullptr;

private:
    TSimulatorSettings FSettings;
};

} // namespace Fiscal
