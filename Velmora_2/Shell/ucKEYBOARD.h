#pragma once

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class TFrORDER;
class TFrSERVICE;
class TkvtDataList;
class TkvtVTAdapter;

// The client's keyboard commands: what a key does is decided from the key, the Ctrl state, the
// section and page on screen and the name of the active control (or of the grid a context menu
// was opened on), then carried out on the order tab, the service section, the documents or the
// storage section.

enum class THotKeyAction {
    hkaNone,
    hkaLevelBack,          // Esc in the orders
    hkaCreateBill,         // Ctrl+Insert in the orders
    hkaToggleSelection,    // Insert in the orders
    hkaFilesDelete,        // the order-files panel's commands
    hkaFilesCopy,
    hkaFilesPaste,
    hkaFilesCut,
    hkaFilesRename,
    hkaDeleteOrder,
    hkaDeleteItems,
    hkaDeleteOrderParam,   // an element of the item's parameter page
    hkaDeleteDocs,
    hkaDeleteTemplParam,   // an element of a template's parameter page
    hkaServiceDelete,
    hkaCopyTemplate,
    hkaCopyAddWork,
    hkaCopyItems,
    hkaDuplicateOrder,
    hkaMarkBadQuality,
    hkaSetStatusOpen,      // Ctrl+O
    hkaRestore,
    hkaPasteTemplate,
    hkaPasteAddWork,
    hkaPasteItems,
    hkaRenameStorageFolder,
    hkaRenameServiceFolder,
    hkaRefreshDocs,
    hkaRefreshTasks,       // F5 in the tasks section: the task list read again
    hkaSave,               // Ctrl+S: the section's Save command
};

// What a key is pressed in.
struct THotKeyContext {
    int Key = 0;
    bool Ctrl = false;
    int Section = 0;  // TgPrimary.P
    int Page = 0;     // TgPrimary.Ch
    QString Control;  // the active control's name, or the menu's grid in service pages 5 and 6
    bool FromMenu = false;
    bool CopyBufferFilled = false;
};

// The context of a shortcut: its key, Ctrl held or not (other modifiers do not count).
THotKeyContext HotKeyContextOf(const QKeySequence &AShortCut, int ASection, int APage, const QString &AControl,
                               bool AFromMenu);
// The first matching row of the key table; hkaNone for every other combination.
THotKeyAction DecideHotKey(const THotKeyContext &AContext);

// What Del deletes in the service section, by page.
enum class TServiceDeleteTarget {
    sdtNothing,
    sdtAccounts,
    sdtCompanies,
    sdtMailTemplates,
    sdtHandbookRows,
    sdtAddWorks,
    sdtPriceRows,
    sdtAddWorkFolders,
    sdtTemplates,
    sdtTemplateComp,
    sdtTemplateFolders,
};
// ACommonCard: 1 the companies card, 2 the mail templates card, 0 another card of page 3.
TServiceDeleteTarget ServiceDeleteTarget(int APage, const QString &AGrid, THtElements ALastElement, int ACommonCard);
// The object the question names ("текущий аккаунт", …); empty for sdtNothing.
QString ServiceDeleteObjectName(TServiceDeleteTarget ATarget);

// A parameter element's id: "format_12", "material_7", "prepress_3", "postpress_4". The row id
// after the first "_" must be a whole number; anything else is refused (nullopt).
struct TParamElementRef {
    enum TKind { pekFormat, pekMaterial, pekPrePress, pekPostPress } Kind;
    qint64 RowID = 0;
};
std::optional<TParamElementRef> ParseParamElementId(const QString &AId);

// The ids kept from the item list's entries ("item_" + id): integer texts only.
QStringList ItemIdsFromEntries(const QStringList &AEntryIds);

// gmKEYB_HANDLER: the dispatcher behind gShell.HotKeys.
class TKeyboardHandler final : public QObject, public IHotKeyHandler {
    Q_OBJECT

public:
    // Registers itself in gShell.HotKeys; unregisters when it goes.
    explicit TKeyboardHandler(QObject *AParent = nullptr);
    ~TKeyboardHandler() override;

    void gmKEYB_HANDLER(QObject *ASender, const QKeySequence &AShortCut) override;

    // The questions: 1 for "Да". The message dialog when empty.
    std::function<int(const QString &ACaption, const QString &AText)> FConfirm;
    // The order-files panel's commands (delete, copy, paste, cut, rename); nothing while empty.
    std::function<void(THotKeyAction ACommand)> FFilesCommand;

    // The order tab on screen (nullptr: none).
    static TFrORDER *CurrentTab();

private:
    bool Confirm(const QString &AText);
    // The name the key table compares, and whether the sender is a context-menu item.
    QString ControlName(QObject *ASender, bool &AFromMenu, TkvtVTAdapter *&AMenuGrid) const;

    // Orders
    void LevelBack(TFrORDER *ATab);
    void CreateBill(TFrORDER *ATab);
    void ToggleSelection(TFrORDER *ATab);
    void DeleteOrder(TFrORDER *ATab);
    void CollectSelectedItems(TFrORDER *ATab);
    void DeleteItems(TFrORDER *ATab);
    void DeleteOrderParam(TFrORDER *ATab);
    void CopyItems(TFrORDER *ATab);
    void MarkBadQuality(TFrORDER *ATab);
    void DuplicateOrder(TFrORDER *ATab);
    void PasteItems(TFrORDER *ATab);
    // Ctrl+O and Ctrl+R on the rows of a grid.
    void SetStatusOpen(TkvtVTAdapter *AGrid);
    void Restore(TkvtVTAdapter *AGrid, int ASection);

    // Documents
    void DeleteDocs();
    void RefreshDocs();

    // Service section
    void ServiceDelete(TFrSERVICE *AService, const QString &AGrid);
    void DeleteTemplParam(TFrSERVICE *AService);
    void CopyServiceRow(TFrSERVICE *AService, bool ATemplate);
    void PasteServiceRow(TFrSERVICE *AService, bool ATemplate);
    // The server's clone of the copied row into the folder AFolderID, once nothing waits for a save.
    void CloneServiceRow(TkvtVTAdapter *AGrid, qint64 AFolderID, bool ATemplate);
};

// The program's dispatcher, made with the shared windows.
inline TKeyboardHandler *KeyboardHandler = nullptr;
