#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;
class TkvtDataList;
class TkvtEdit;
class TkvtLookupComboBox;
class TkvtSmartPanel;
class TkvtSpeedButton;
struct TkvtDragInfo;
class TFieldValue;
namespace Html {
class THtmlPanel;
}
namespace TreeGrid {
class TTreeNode;
class TVirtualTreeGrid;
}

// The storage section: materials and goods in a two-level folder tree, bound to the printing
// devices that may use them. The folder tree or the device tree filters the materials grid, the
// card edits the focused material (its retail price follows the cost and the margin), and the
// device buttons bind the selected materials to a device. Folder creation, renaming and device
// bindings are saved at once; other edits wait for the save button.
class TFrSTORAGE : public QWidget, public Widgets::TComponent, public IFrSTORAGE {
    Q_OBJECT

public:
    // Device type rows of the device tree carry their id plus this, apart from the device ids.
    static constexpr qint64 kDeviceTypeOffset = 1000000;
    // Bindings of a material (ST_ITEM_PAR_ID) to a device (EXTERNAL_PAR_ID).
    static constexpr int kDeviceBindTable = 2;
    // Tags of the trees' fixed root entries.
    static constexpr int kAllItemsTag = 1;
    static constexpr int kUnboundTag = 2;
    // A plain message box; an input box that returns true when confirmed.
    using TPlainMessageProc = std::function<void(const QString &AText)>;
    using TInputProc = std::function<bool(const QString &ACaption, const QString &APrompt, QString &AValue)>;

    // Registers itself in gSections.
    explicit TFrSTORAGE(QWidget *AParent = nullptr);
    ~TFrSTORAGE() override;

    // Cost × (margin / 100 + 1) to kopecks, halves away from zero on the decimal value.
    static double RetailPrice(double AFirstPrice, double AMargin);
    // Whether ATargetID lies inside AFolderID: PARENT_ID followed upwards from the target, at
    // most 1000 steps.
    static bool IsFolderInside(const TkvtDataList *AFolders, qint64 AFolderID, qint64 ATargetID);

    // ---- IFrSTORAGE ----
    int PageControl1ActivePageIndex() const override;
    TkvtVTAdapter *vtaHB_STORAGE() const override { return FvtaHB_STORAGE; }
    TkvtVTAdapter *vtaHB_STORAGE_FO() const override { return FvtaHB_STORAGE_FO; }
    qint64 FPendingFolderID() const override { return FPendingFolder; }
    void SetFPendingFolderID(qint64 AValue) override { FPendingFolder = AValue; }
    void SelectDevices(TkvtDataRecord *AGoods) override;
    void InitDevicesTree() override;
    void InitStorageGrid() override;

    TkvtVTAdapter *vtaHB_DEVICES_FO() const { return FvtaHB_DEVICES_FO; }
    // Binds the lookups and installs the price rule.
    void FrINIT();
    // The main form shows the section.
    void FrSHOW();
    // Asks for a new name of the folder in question and saves it.
    void RenameFolder() override;
    void btnSaveClick();

    void AddFolder(bool ASecondLevel);
    void AddMaterial();
    void CloneMaterials();
    void MarkSelectedDeleted(TkvtVTAdapter *AAdapter);
    void UpdateRetailPrice(TkvtDataRecord *ARecord, const QString &AFieldName, const TFieldValue &ANewValue);
    TkvtDataRecord *GetFolderToRename() const;

    // Event handlers.
    void paTreeSelectorElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                      Qt::KeyboardModifiers AShift);
    void paST_DEVICESElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                    Qt::KeyboardModifiers AShift);
    void VT_FO_AdapterOnFocusChanged(TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode);
    void FolderTreeDragDrop(const TkvtDragInfo &AInfo);

    qint64 FLastFolderID = 0;
    bool FUpdatingTrees = false;
    // The plain message box and the input dialog; the shell's own when empty.
    TPlainMessageProc FShowPlainMessage;
    TInputProc FAskInput;

    Html::THtmlPanel *paTreeSelector = nullptr;
    QStackedWidget *PageControl1 = nullptr;
    QStackedWidget *PageControl2 = nullptr;
    TkvtEdit *edtFO_SEARCH = nullptr;
    TkvtEdit *edtDEVICES_SEARCH = nullptr;
    TkvtEdit *edtSTORAGE_SEARCH = nullptr;
    TreeGrid::TVirtualTreeGrid *vtHB_STORAGE_FO = nullptr;
    TreeGrid::TVirtualTreeGrid *vtHB_DEVICES_FO = nullptr;
    TreeGrid::TVirtualTreeGrid *vtHB_STORAGE = nullptr;
    Html::THtmlPanel *paTOP_ITEM_TOOLS = nullptr;
    TkvtSmartPanel *smpSTORAGE = nullptr;
    Html::THtmlPanel *paST_DEVICES_MENU = nullptr;
    Html::THtmlPanel *paST_DEVICES = nullptr;
    TkvtSpeedButton *btnSave = nullptr;
    TkvtLookupComboBox *cbbDEVICE_FORMAT_ID = nullptr;
    TkvtLookupComboBox *cbbUNITS_ID = nullptr;
    TkvtLookupComboBox *cbbCURRENCY_ID = nullptr;
    TkvtLookupComboBox *cbbPROVIDER_ID = nullptr;

private:
    void BuildLeft(QWidget *AParent);
    void BuildCentre(QWidget *AParent);
    void BuildRight(QWidget *AParent);
    void BuildCard();
    void RefuseMinusBelowFloor(TkvtEdit *AEdit, const QString &AField, QChar &AKey);
    void SetupTree(TkvtVTAdapter *AAdapter, TkvtDataList *AList);
    void ShowPage(int APage);
    void PlainMessage(const QString &AText) const;
    void RebuildDevicesTreeList();
    // FSHOW of every material: true where ABound says so, without events.
    void MarkMaterials(const std::function<bool(const TkvtDataRecord *)> &ABound, bool AAll);
    void FilterByDevices(const QList<qint64> &ADevices);

    TkvtVTAdapter *FvtaHB_STORAGE_FO = nullptr;
    TkvtVTAdapter *FvtaHB_DEVICES_FO = nullptr;
    TkvtVTAdapter *FvtaHB_STORAGE = nullptr;
    qint64 FPendingFolder = 0;
};

// The frame the main window made, as the rest of the program reaches it.
inline TFrSTORAGE *FrSTORAGE = nullptr;
