#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QStackedWidget;
class TFieldValue;
class TkvtDataList;
class TkvtEdit;
class TkvtLookupComboBox;
class TkvtSmartPanel;
class QPlainTextEdit;
class QTextEdit;
class TkvtDataNavigator;
class TkvtDataRecord;
class TkvtEdit;
class TkvtImage;
class TkvtLookupComboBox;
class TkvtMemo;
class TkvtPasswordEdit;
class TkvtSpeedButton;
enum class TkvtImageFormat : quint8;
class TkvtVTAdapter;
namespace Html {
class THtmlPanel;
}
namespace TreeGrid {
class TVirtualTreeGrid;
}

// The service section: the user's own settings, the staff accounts, the company settings, the
// handbooks and price lists and the two hierarchies of additional works and production templates.
// The frame holds no data of its own: its grids and navigators edit the data model's lists, and
// Save goes through the data model's save, which picks the route by the page on screen. The pages
// switch from the top menu; the left, centre and right card of a page are shown together, the
// right card ending in its tool row of add and delete commands.
class TFrSERVICE : public QWidget, public Widgets::TComponent, public IFrSERVICE, public IPopupHost {
    Q_OBJECT

public:
    static constexpr int kPageCount = 6;
    static constexpr int kPersonalCards = 3;
    static constexpr int kCommonCards = 7;
    static constexpr int kTopHeight = 50;
    static constexpr int kRightWidth = 420;
    // The pages, numbered as gPrimary.Ch counts them.
    enum TPage { pgMySettings = 1, pgAccounts, pgCommonSettings, pgHandbooks, pgAddWorks, pgTemplates };

    // What the cash-register buttons call; an empty routine means the register is not available.
    struct TFiscalRoutines {
        // 0 when the user closed the driver dialog with OK.
        std::function<int()> FrShowProperties;
        std::function<void()> FrOpenShift;
        std::function<void()> FrXReport;
        std::function<void()> FrZReport;
        // The driver's settings text (made first when there is no driver yet).
        std::function<QString()> DriverSettings;
        // The file the settings are exported to, read at the driver's next creation.
        std::function<QString()> SettingsFileName;
    };
    static void SetFiscalRoutines(TFiscalRoutines ARoutines);

    // Registers itself in gOrders; DMM must exist.
    explicit TFrSERVICE(QWidget *AParent = nullptr);
    ~TFrSERVICE() override;

    // ---- IFrSERVICE ----
    TkvtVTAdapter *vtaHB_ADDWORKS() const override { return FvtaHB_ADDWORKS; }
    TkvtVTAdapter *vtaHB_ADDWORKS_PRICE() const override { return FvtaHB_ADDWORKS_PRICE; }
    TkvtVTAdapter *vtaHB_PRODUCTION() const override { return FvtaHB_PRODUCTION; }
    qint64 FPendingFolderID() const override { return FFPendingFolderID; }
    void SetFPendingFolderID(qint64 AValue) override { FFPendingFolderID = AValue; }
    bool FPendingIsFolder() const override { return FFPendingIsFolder; }
    void SetFPendingIsFolder(bool AValue) override { FFPendingIsFolder = AValue; }
    qint64 CurCompID() const override { return FCurCompID; }
    void SetCurCompID(qint64 AValue) override { FCurCompID = AValue; }
    ITemplateEngine *FTemplateEngine() const override { return FFTemplateEngine.get(); }
    TkvtDataNavigator *dnavTEMPL_COMP() const override { return dnavHB_PROD_COMP; }

    // ---- IPopupHost ----
    THtElements GetActiveFilterElement() const override { return FActiveFilterElement; }
    void SetActiveFilterElement(THtElements AElement) override { FActiveFilterElement = AElement; }
    Rtl::TDateTime GetStartPeriod() const override;
    Rtl::TDateTime GetEndPeriod() const override;
    void SetStartPeriod(Rtl::TDateTime) override {}
    void SetEndPeriod(Rtl::TDateTime) override {}
    quint8 GetOrderListMode() const override { return 0; }
    qint64 GetCurOrderID() const override { return -1; }
    TkvtDataRecord *GetCurrentOrderRecord() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdComp() const override { return dnavHB_PROD_COMP; }
    TkvtDataNavigator *GetNavProd() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return dnavHB_PROD_COMP_PREPR; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return dnavHB_PROD_COMP_POSTP; }

    // The main form shows the section.
    void FrSHOW();
    // The role's top items: 0 all six, 10 all but accounts and common settings, others the
    // personal settings only.
    static bool PageVisibleForRole(int APage, int ARoleID);

    // Marks the selected rows of AGrid deleted: a hierarchy saves at once, a flat grid waits for
    // Save. The global key handler calls it after its confirmation.
    void SoftDeleteSelected(TkvtVTAdapter *AGrid);
    // The folder of the selected node (a folder, or a row's folder), else the remembered saved one.
    TkvtDataRecord *GetCurrentFolderRecord(TkvtVTAdapter *AGrid) const;
    // Asks for the folder's new name and saves it (F2 on the hierarchies' pages).
    void RenameFolder(TkvtVTAdapter *AGrid);
    // The name question: the input dialog's result (1 for OK) and the typed text; the dialog
    // itself when empty.
    using TInputProc = std::function<int(const QString &ACaption, const QString &APrompt, QString &AValue)>;
    TInputProc FAskInput;
    // The grid of the page on screen that the delete key works on; nullptr where none.
    TkvtVTAdapter *GridOfShownPage() const;
    // A new folder of the hierarchy and a new row of AGrid with temporary ids.
    void AddNewFolder(TkvtVTAdapter *AGrid);
    void AddNewRecord(TkvtVTAdapter *AGrid);
    // The deleted-rows filter of the shown page as the show-deleted toggle stands.
    void ApplyShowDeleted() override;
    // The template engine asks for a pick list; the answer comes back to ProcessPopupMenuCallback.
    void DoPopupRequest(TPopupRequestType ARequestType, const Html::THtmlElement &AElement, TkvtDataRecord *ARecord);
    // The row chosen in a popup this frame opened (nullptr: none).
    void ProcessPopupMenuCallback(TkvtDataRecord *ARecord);

    // Event handlers.
    void paTOPElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton, Qt::KeyboardModifiers AShift);
    void paSUB_MENUElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                  Qt::KeyboardModifiers AShift);
    void paTOP_ITEM_TOOLSElementClickEx(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement,
                                        Qt::MouseButton AButton, Qt::KeyboardModifiers AShift);
    void paADDW_TYPE_SELECTORElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                            Qt::KeyboardModifiers AShift);
    void btnSaveClick();
    // Every cash-register button; the action is chosen by the tag.
    void FRActionClick(int ATag);

    // ---- Handbooks and price lists ----
    // One pair of price columns: the cost price and the retail price that follows it.
    struct TPricePair {
        QString FirstField;
        QString RetField;
    };
    // The price columns of one price list and its margin column.
    struct TPriceMeta {
        std::vector<TPricePair> Pairs;
        QString MarginField;
    };
    // Price lists by table name.
    std::map<QString, TPriceMeta> FPriceMetaMap;
    // c x (1 + m / 100), two decimals, halves away from zero.
    static double RetailPrice(double AMargin, double ACost);
    // Opens the chosen handbook of the left menu.
    void paHANDBOOKSElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                   Qt::KeyboardModifiers AShift);
    // The retail prices that follow a changed cost price or margin of the handbook grid's row or
    // of a work's price row.
    void DoPriceFieldPost(QObject *ASender, TkvtDataRecord *ARecord, const QString &AFieldName,
                          const TFieldValue &AOldValue, const TFieldValue &ANewValue);
    // The device picked for a print area goes into its row at once.
    void cbbHB_PRINTAREA_DEVICEItemSelect();
    // The editor card of a handbook (nullptr for an item without one) and its panel.
    QWidget *HandbookCard(THtElements AElement) const;
    TkvtSmartPanel *HandbookPanel(THtElements AElement) const;
    TkvtLookupComboBox *cbbHB_PRINTAREA_DEVICE = nullptr;
    // Construction and showing of the cards.
    void BuildPriceMetaMap();
    void BuildHandbookCards();
    void ShowHandbookCard(THtElements AElement);
    // Each handbook's card and its editor panel.
    std::map<THtElements, std::pair<QWidget *, TkvtSmartPanel *>> FHandbookCards;

    // ---- Hierarchies ----
    // Focus moved in the works tree, the templates tree.
    void vtaHB_ADDWORKSFocusChanged(TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode);
    void vtaHB_PRODUCTIONFocusChanged(TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode);
    // Blank for the reference columns the work's algorithm does not use and for the prices it
    // does not have.
    void vtaHB_ADDWORKS_PRICEGetCellText(TkvtDataRecord *ARecord, int AColumn, QString &AText, bool &AHandled);
    void cbbALG_IDCloseUp();
    void cbbWORK_TYPE_IDCloseUp();
    void cbbDEVICE_IDCloseUp();
    // The work selected in the works tree (nullptr for a folder or nothing).
    TkvtDataRecord *CurrentWork() const;
    TkvtDataRecord *WorkOfNode(TreeGrid::TTreeNode *ANode) const;
    // The reference field of an algorithm's REF_COLUMN_ID; empty for none.
    static QString RefFieldOfColumn(int ARefColumnID);
    // The formula panel over the price grid and the editors of the two hierarchies' cards.
    Html::THtmlPanel *paALGORITHM = nullptr;
    TkvtSmartPanel *smpHB_ADDWORKS = nullptr;
    TkvtSmartPanel *smpHB_ADDWORKS_PRICE = nullptr;
    TkvtSmartPanel *smpHB_TEMPLATES = nullptr;
    TkvtSmartPanel *smpHB_PROD_COMP = nullptr;
    TkvtLookupComboBox *cbbALG_ID = nullptr;
    TkvtLookupComboBox *cbbWORK_TYPE_ID = nullptr;
    TkvtLookupComboBox *cbbDEVICE_ID = nullptr;
    TkvtEdit *edtADDW_LISTING = nullptr;
    TkvtEdit *edtADDW_ARBITRARY_NUMBER = nullptr;
    TkvtEdit *edtADDW_QUANTITY_ITEMS = nullptr;
    TkvtEdit *edtADDW_PERCENT = nullptr;
    TkvtEdit *edtADDW_FIXED_COST = nullptr;
    TkvtEdit *edtADDW_Search = nullptr;
    TkvtEdit *edtTEMPL_Search = nullptr;
    // Construction of the cards, the handlers attached on every show, and the work card's parts.
    void BuildHierarchyCards();
    void AttachHierarchyHandlers();
    void ShowAlgorithm(const TkvtDataRecord *AWork);
    void ShowWorkEditors(bool AShown);
    void EnableRefEdits(int ARefColumnID);

    // ---- Settings and accounts ----

    // The editors of the personal settings, the accounts, the company settings, the legal
    // entities and the algorithms, bound to their lists (again at every show).
    void BuildSettingsEditors();
    void BindSettingsEditors();
    // Save on the accounts page: the lists are saved, and a typed password goes to the server
    // for the current account (a new one first gets its server id). AOnDone (may be empty) gets
    // the password's outcome; without it the lists are saved again after the password.
    void SaveAccounts(std::function<void(bool ASuccess, const QString &AError)> AOnDone = {});
    // The password hash of a saved account sent to the server; the edits are emptied when it took it.
    void SetAccountPassword(qint64 AAccountID, const QString &AHash,
                            std::function<void(bool ASuccess, const QString &AError)> AOnDone = {});
    void SaveCommand() override { btnSaveClick(); }
    void SavePendingPassword(std::function<void(bool ASuccess, const QString &AError)> AOnDone) override;
    // After an emptied account name was refused: once the name edit is left still empty, says so
    // and shows the name kept.
    void KeepAccountName();
    bool HasPendingPassword() const override;
    bool PasswordPendingFor(qint64 AAccountID) const override;
    // "Обзор", tags 1 to 3: SOURCE_PATH, FINAL_PATH, IMPOSIT_PATH in the server's form.
    void kvtSpeedButton1Click(int ATag);
    // "Загрузить" and "Удалить", tags 1 logo, 2 stamp, 3 signature.
    void kvtSpeedButton10Click(int ATag);
    void kvtSpeedButton11Click(int ATag);
    void vtaALGORITHMSFocusChanged(TkvtDataRecord *ARecord);
    // JPEG for ".jpg" and ".jpeg" in any case, PNG otherwise.
    static TkvtImageFormat PictureFormatOf(const QString &AFileName);
    // The text when it is a list of integers ("1, 2,3"), else empty with a logged warning: stored
    // texts go into filters.
    static QString IntegerListOrEmpty(const QString &AText, const QString &AWhat);
    // The folder and picture questions; the dialogs themselves when empty. Empty: cancelled.
    std::function<QString(const QString &AStartFolder)> FChooseFolder;
    std::function<QString()> FChoosePicture;
    TkvtPasswordEdit *edtPASSWORD = nullptr;
    TkvtPasswordEdit *edtPASSWORD_REP = nullptr;
    TkvtLookupComboBox *cbbREF_COLUMN_ID = nullptr;
    // The logo, stamp and signature of the selected legal entity.
    std::array<TkvtImage *, 3> FFirmPictures{};
    // Each editor drop-down bound to its list again.
    std::vector<std::function<void()>> FLookupSetups;

    // ---- Mail templates and register ----

    // The template editors, the mailbox card and its connection tests.
    void BuildMailEditors();
    void BindMailEditors();
    void vtaMAIL_TEMPLATESFocusChanged(TkvtDataRecord *ARecord);
    void paTEMPL_TABS_MENUElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                         Qt::KeyboardModifiers AShift);
    // A user's change in the subject, the name or one of the body editors (ASender).
    void htedTEMPLATESChange(QObject *ASender);
    void dnavHB_COMMON_SETTINGSEncryptField(QObject *ASender, const QString &AFieldName, const QString &AInput,
                                            QString &AOutput);
    void dnavHB_COMMON_SETTINGSDecryptField(QObject *ASender, const QString &AFieldName, const QString &AInput,
                                            QString &AOutput);
    void btnTEST_SMTPClick();
    void btnTEST_IMAPClick();
    // The body as the preview shows it, sanitised.
    void RefreshTemplatePreview();
    bool ShowingCodeEditor() const;
    Html::THtmlPanel *paTEMPL_TABS_MENU = nullptr;
    TkvtEdit *edtTEMPL_SUBJECT = nullptr;
    TkvtEdit *edtTEMPL_NAME = nullptr;
    QTextEdit *htedTEMPLATES = nullptr;
    QPlainTextEdit *sedtTEMPLATE = nullptr;
    Html::THtmlPanel *paTEMPL_PREVIEW = nullptr;
    QStackedWidget *Cards_TEMPL_EDITORS = nullptr;
    TkvtPasswordEdit *edtMAIL_LOGIN = nullptr;
    TkvtPasswordEdit *edtMAIL_PASS = nullptr;
    TkvtSpeedButton *btnTEST_SMTP = nullptr;
    TkvtSpeedButton *btnTEST_IMAP = nullptr;
    TkvtMemo *mmoMAIL_FOLDERS = nullptr;
    // The answers the IMAP test still waits for.
    int FImapAnswersPending = 0;
    // ---- Hot keys ----
    // The common-settings card on screen as the delete key sees it: 1 companies, 2 mail
    // templates, 0 another.
    int HotKeyCommonCard() const;
    // The current template component goes, is saved, and the template's form is built anew.
    void DeleteCurrentTemplateComp();

    // The shown cards: the page's cards, the sub-card of pages 1 and 3.
    int ShownPage() const { return FShownPage; }
    QWidget *ShownLeftCard() const;
    QWidget *ShownCenterCard() const;
    QWidget *ShownRightCard() const;
    QWidget *ShownPersonalCard() const;
    QWidget *ShownCommonCard() const;

    bool FSaveChangeBlocker = false;
    int FAddwTypeID = 1;
    int FTemplatesTypeID = 1;
    bool FIsVisited = false;
    THtElements FActiveFilterElement = THtElements::hteNone;
    qint64 FFPendingFolderID = 0;
    qint64 FLastFolderID = 0;
    bool FFPendingIsFolder = false;
    bool FNameRefused = false;
    // The account's name when its edit was entered, given back when the name is cleared.
    QString FNameBeforeClearing;
    qint64 CurItemID = -1;
    qint64 FCurCompID = -1;

    Html::THtmlPanel *paTOP = nullptr;
    QStackedWidget *Cards_LEFT = nullptr;
    QStackedWidget *Cards_CENTER = nullptr;
    QStackedWidget *Cards_RIGHT = nullptr;
    TkvtSpeedButton *btnSave = nullptr;
    Html::THtmlPanel *paPERS_SETT_MENU = nullptr;
    Html::THtmlPanel *paACCOUNTS = nullptr;
    Html::THtmlPanel *paCOMM_SETT = nullptr;
    Html::THtmlPanel *paHANDBOOKS = nullptr;
    Html::THtmlPanel *paADDW_TYPE_SELECTOR = nullptr;
    Html::THtmlPanel *paTEMPLTYPE_SELECTOR = nullptr;
    Html::THtmlPanel *paITEM_PARAMS = nullptr;
    QStackedWidget *Cards_PERS_SETT = nullptr;
    QStackedWidget *Cards_COMM_SETT = nullptr;
    // The tool rows of the right cards, one per card that has one.
    std::vector<Html::THtmlPanel *> FToolRows;

    TkvtVTAdapter *vtaACCOUNTS = nullptr;
    TkvtVTAdapter *vtaHANDBOOKS = nullptr;
    TkvtVTAdapter *vtaOUR_FIRMS = nullptr;
    TkvtVTAdapter *vtaALGORITHMS = nullptr;
    TkvtVTAdapter *vtaMAIL_TEMPLATES = nullptr;
    TkvtVTAdapter *FvtaHB_ADDWORKS = nullptr;
    TkvtVTAdapter *FvtaHB_ADDWORKS_PRICE = nullptr;
    TkvtVTAdapter *FvtaHB_PRODUCTION = nullptr;
    TkvtDataNavigator *dnavHB_USERS_SETTINGS = nullptr;
    TkvtDataNavigator *dnavHB_COMMON_SETTINGS = nullptr;
    TkvtDataNavigator *dnavHB_PROD_COMP = nullptr;
    TkvtDataNavigator *dnavHB_PROD_COMP_PREPR = nullptr;
    TkvtDataNavigator *dnavHB_PROD_COMP_POSTP = nullptr;

private:
    struct TPageCards {
        QWidget *Left = nullptr;
        QWidget *Center = nullptr;
        QWidget *Right = nullptr;
    };

    void BuildTopPanel();
    void BuildLeftCards();
    void BuildCenterCards();
    void BuildRightCards();
    Html::THtmlPanel *NewMenuPanel(QWidget *AParent, const QString &AName, const QString &AHtml);
    // A grid and its tree, named ATreeName or else after the grid ("vta..." -> "vt...").
    TkvtVTAdapter *NewGrid(QWidget *ACard, const QString &AName, const QString &ATreeName = QString());
    QWidget *NewRightCard(const QString &AName, const QString &AToolsHtml);
    void CreateTemplateEngine();
    void BuildGrids();
    void SetupFlatGrid(TkvtVTAdapter *AGrid, TkvtDataList *AList, const QString &ABaseFilter,
                       std::initializer_list<std::tuple<const char16_t *, const char *, int>> AColumns);
    void SetupHierarchy(TkvtVTAdapter *ATree, TkvtDataList *AItems, TkvtDataList *AFolders);
    void SyncDeleteTools();
    void ShowPage(int APage);
    void ShowPersonalCard(int ANumber);
    void ShowCommonCard(int ANumber);
    void OpenHandbook(THtElements AElement);
    void MarkSelected(Html::THtmlPanel *APanel, const QString &AId);
    void RememberFolder(TkvtVTAdapter *ATree, TreeGrid::TTreeNode *ANode);
    void HierarchyFocusChanged(TkvtVTAdapter *ATree, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode);
    void GridContextPopup(TkvtVTAdapter *AGrid, const QPoint &APos, bool &AHandled);
    void OpenPopup(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, THtElements AActive, QWidget *ACard,
                   TkvtDataList *AList, int AParam, int AWidth, int AHeight);
    void SoftDeleteInTree(TkvtVTAdapter *ATree);
    TkvtDataRecord *FolderOfNode(TkvtVTAdapter *ATree, TreeGrid::TTreeNode *ANode) const;
    TkvtDataList *FolderListOf(TkvtVTAdapter *ATree) const;
    void Rebuild();
    void DeleteKeyFromTools();

    std::unique_ptr<TTemplateEngine> FFTemplateEngine;
    std::array<TPageCards, kPageCount> FPages{};
    int FShownPage = 0;
    std::array<QWidget *, kPersonalCards> FPersonalCards{};
    std::array<QWidget *, kCommonCards> FCommonCards{};
    QWidget *crd_DUMMY = nullptr;
    QWidget *crdREQUIS = nullptr;
    QWidget *crdALGORITHMS = nullptr;
    QWidget *crdMAIL_TEMPL = nullptr;
    QWidget *crdHB_ADDWORKS = nullptr;
};

// The frame the main window made, as the rest of the program reaches it.
inline TFrSERVICE *FrSERVICE = nullptr;
