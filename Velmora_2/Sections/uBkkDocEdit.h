#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QDialog>

class QPushButton;
class TkvtDataNavigator;
class TkvtEdit;
class TkvtLabel;

// The modal editor of one position of an accounting document: name, quantity, units, price per
// unit and sum. It stores nothing: the caller reads the edits after "Сохранить". New mode starts
// from fixed defaults, edit mode from the navigator's current record. While the edits are filled
// on show the sum is left alone; afterwards it always follows quantity × price.
class TfrmBkkDocEdit : public QDialog, public Widgets::TComponent, public IfrmBkkDocEdit {
public:
    static constexpr int kClientWidth = 870;
    static constexpr int kClientHeight = 271;
    inline static const QString kDefaultCaption = QStringLiteral("Редактирование позиции документа");

    TfrmBkkDocEdit();
    ~TfrmBkkDocEdit() override;

    // ---- IfrmBkkDocEdit ----
    TkvtDataNavigator *DataNavigator() const override { return dnaDocs; }
    void SetMode(TEditModes AMode) override { fMODE = AMode; }
    TkvtLabel *CaptionLabel() const override { return FCaptionLabel; }
    TkvtEdit *edNAME() const override { return edtNAME; }
    TkvtEdit *edQUANTITY() const override { return edtQUANTITY; }
    TkvtEdit *edUNITS() const override { return edtUNITS; }
    TkvtEdit *edITEM_PRICE() const override { return edtITEM_PRICE; }
    TkvtEdit *edTOTAL_COST() const override { return edtTOTAL_COST; }
    bool ShowModal() override;

    // Fills the edits (OnShow).
    void FormShow();
    // Quantity, price and sum changed: the sum becomes quantity × price.
    void edtQUANTITYChange(QObject *ASender);

    TEditModes fMODE = TEditModes::temNew;
    bool fshow_fl = true;

    TkvtLabel *FCaptionLabel = nullptr;
    QPushButton *CloseButton = nullptr;
    TkvtEdit *edtNAME = nullptr;
    TkvtEdit *edtUNITS = nullptr;
    TkvtEdit *edtQUANTITY = nullptr;
    TkvtEdit *edtITEM_PRICE = nullptr;
    TkvtEdit *edtTOTAL_COST = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;
    TkvtDataNavigator *dnaDocs = nullptr;

protected:
    void showEvent(QShowEvent *AEvent) override;
};
