/*
 * Shows the simulator's settings in a modal form and reads them back from the controls. The
 * constructor fills the controls from the settings it is given and also keeps a copy; Settings
 * starts from that copy and overwrites just what the form can edit. Nothing is written back to the
 * caller, who calls Settings after the dialog has been accepted.
 */
#include "Platform/Fiscal/Fiscal.SettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Fiscal {

namespace {

// Keys into FailMethods; they must equal the method names the simulator counts, or the edited
// counts would apply to nothing.
const QString kCloseCheck = QStringLiteral("checkDocumentClosed");
const QString kContinuePrint = QStringLiteral("continuePrint");

QSpinBox *CountEdit(QWidget *AParent, const QString &AName, int AValue)
{
    auto *edit = new QSpinBox(AParent);
    edit->setObjectName(AName);
    // The range comes before the value: a new spin box allows 0 to 99 and would cut a stored 150
    // down to 99.
    edit->setRange(0, 1000000);
    // Qt shows this text in place of the minimum, so a count of 0 reads as "none".
    edit->setSpecialValueText(QStringLiteral("нет"));
    edit->setValue(AValue);
    return edit;
}

QCheckBox *FlagEdit(QWidget *AParent, const QString &AName, const QString &ACaption, bool AValue)
{
    auto *edit = new QCheckBox(ACaption, AParent);
    edit->setObjectName(AName);
    edit->setChecked(AValue);
    return edit;
}

} // namespace

TFiscalSettingsDialog::TFiscalSettingsDialog(const TSimulatorSettings &ASettings, QWidget *AParent)
    : QDialog(AParent), FSettings(ASettings)
{
    setObjectName(QStringLiteral("TFiscalSettingsDialog"));
    setWindowTitle(QStringLiteral("Свойства: симулятор фискального регистратора"));
    setModal(true);

    edtModel = new QLineEdit(ASettings.Model, this);
    edtModel->setObjectName(QStringLiteral("edtModel"));
    speErrorOnCall = CountEdit(this, QStringLiteral("speErrorOnCall"), ASettings.Faults.ErrorOnCall);
    // A method with no entry gives 0 and so shows as "none".
    speCloseCheckFailures =
        CountEdit(this, QStringLiteral("speCloseCheckFailures"), ASettings.Faults.FailMethods.value(kCloseCheck));
    spePrintFailures =
        CountEdit(this, QStringLiteral("spePrintFailures"), ASettings.Faults.FailMethods.value(kContinuePrint));
    chkDocumentNotClosed = FlagEdit(this, QStringLiteral("chkDocumentNotClosed"),
                                    QStringLiteral("Чек не закрывается"), ASettings.Faults.DocumentNotClosed);
    chkDocumentNotPrinted = FlagEdit(this, QStringLiteral("chkDocumentNotPrinted"),
                                     QStringLiteral("Документы не печатаются"), ASettings.Faults.DocumentNotPrinted);
    chkShiftExpired = FlagEdit(this, QStringLiteral("chkShiftExpired"), QStringLiteral("Смена истекла"),
                               ASettings.Faults.ShiftExpired);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Модель:"), edtModel);
    form->addRow(QStringLiteral("Сбой на вызове №:"), speErrorOnCall);
    form->addRow(QStringLiteral("Сбоев проверки закрытия:"), speCloseCheckFailures);
    form->addRow(QStringLiteral("Сбоев допечатки:"), spePrintFailures);
    form->addRow(chkDocumentNotClosed);
    form->addRow(chkDocumentNotPrinted);
    form->addRow(chkShiftExpired);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

TSimulatorSettings TFiscalSettingsDialog::Settings() const
{
    // Starting from the copy carries over what has no control here, such as a failure count for
    // openShift.
    TSimulatorSettings settings = FSettings;
    settings.Model = edtModel->text();
    settings.Faults.ErrorOnCall = speErrorOnCall->value();
    // A count of 0 removes the entry instead of storing it, so setting 3 back to 0 leaves the map
    // as if the method had never been listed.
    const auto setCount = [&settings](const QString &AMethod, int ACount) {
        if (ACount > 0)
            settings.Faults.FailMethods.insert(AMethod, ACount);
        else
            settings.Faults.FailMethods.remove(AMethod);
    };
    setCount(kCloseCheck, speCloseCheckFailures->value());
    setCount(kContinuePrint, spePrintFailures->value());
    settings.Faults.DocumentNotClosed = chkDocumentNotClosed->isChecked();
    settings.Faults.DocumentNotPrinted = chkDocumentNotPrinted->isChecked();
    settings.Faults.ShiftExpired = chkShiftExpired->isChecked();
    return settings;
}

} // namespace Fiscal
