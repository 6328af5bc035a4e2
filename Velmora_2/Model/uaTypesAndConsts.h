#pragma once

#include "Platform/Html/Html.Element.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <functional>

// The process-wide state of the running client and the types the whole client shares. All of it
// belongs to the main thread.

enum class TMessStatusKind { mskSimpleInfo, mskGoodInfo, mskWarningInfo, mskBadInfo };

enum class TIndexImage { imGreenCheck, imRedCheck, imGreenLoader, imBlueLoader, imRedLoader };

// The command elements of the HTML panels; an element's id is the name of its value.
enum class THtElements {
    hteNone, hteNEW_ORDER, hteNEW_DRAFT, hteCLONE_ORDER, hteDELETE_ORDER, hteNEW_DOC, hteDELETE_DOC, hteBACK,
    hteSHOW_LABELS, hteSHOW_DELIV_FORM, hteSHOW_MAIL_NOTIF, hteSHOW_BILL, hteSHOW_ORDER_CARD, hteSHOW_DOC_FORM,
    hteSHOW_AUDIT_FORM, hteSHOW_MARKERS, hteNEW_OR_ITEM, hteALL_WORKS, hteWORK_TOPIC, hteFIRM_SELECTION,
    hteFAST_SELECTION, hteBASE_SELECTION, hteSHOW_ORDER_FORM, hteSHOW_TECH_CARD, hteORDER_NUM, hteCOST_ITEM,
    hteCopyCustomer, hteCopyContact, hteCopyPath, hteSHOW_ORDER_DETAILS, hteSHOW_ITEM_DETAILS,
    hteSHOW_COMP_DETAILS, hteSET_TASK_PERFORMER, hteDEL_TASK_PERFORMERS, hteBLOCK_RECALC_FL, htePOSTPAY_FL,
    hteSTART_TASK, htePAUSE_TASK, hteSTOP_TASK, hteAGREEM_TASK, hteALM_CLOSE_TASK, hteCLOSE_TASK, hteNEW_ITEM,
    hteDEL_ITEM, hteSEL_ITEM, hteSHOW_PREPRESS, hteSHOW_POSTPRESS, hteCHANGE_ICON, hteADD_FORMAT,
    hteADD_MATERIAL, hteADD_CONTRACTOR, hteAPPEND_PREPRESS, hteAPPEND_POSTPRESS, hteADD_PAYMENT,
    hteEDIT_PAYMENT, hteDELETE_PAYMENT, hteAPPLY_CHANGES, hteADD_NEW_RECORD, hteADD_NEW_COMP, hteDELETE_RECORD,
    hteDELETE_COMP, hteADD_PRICE_RECORD, hteDELETE_PRICE_RECORD, hteNEW_FOLDER, hteDELETE_FOLDER,
    hteAUDIT_OPEN_JOURNALS, hteAUDIT_OPEN_REPORTS, hteSHOW_AUDIT_JOURNALS_FORM, hteSHOW_AUDIT_REPORTS_FORM,
    hteGENERATE_AU_JO_1, hteGENERATE_AU_REP_1, hteDEF_FILTER, hteDETAILS, hteSLIDER, htecbPERIOD,
    htecbSTATUSES, htecbMANAGERS, htecbPAY_TYPES, htecbPAY_SIZES, htecbWAREHOUSES, htecbFILTER_TAGS,
    htecbTASKS, htecbDOCS_STATUSES, htecbOUR_FIRMS, hteDRF_ST_NEW, hteDRF_ST_CALC, hteDRF_ST_AGREEM,
    hteORD_ST_ACCEPTED, hteORD_ST_IN_PAYMENT, hteORD_ST_IN_PROGRESS, hteORD_ST_DONE, hteORD_ST_DELIVERY,
    hteORD_ST_ARCHIVE, hteDRAFT_CONV, hteDOC_ST_CREATED, hteDOC_ST_SENT, hteDOC_ST_PAID, hteDOC_ST_ARCH,
    hteExplorerOpen, hteView, hteFilesSources, hteFilesFinal, hteFilesImposition, hteCustFolder,
    hteFolderCreate, hteMY_SETTINGS, hteACCOUNTS, hteCOMMON_SETTINGS, hteHANDBOOKS, hteADD_WORKS, hteTEMPLATES,
    htePERS_SETT_1, htePERS_SETT_2, htePERS_SETT_3, htePERS_SETT_4, hteCOMM_SETT_1, hteCOMM_SETT_2,
    hteCOMM_SETT_3, hteCOMM_SETT_4, hteCOMM_SETT_5, hteCOMM_SETT_6, hteCOMM_SETT_7, hteVIS_HT_EDITOR,
    hteCODE_EDITOR, htePREPRESS, htePOSTPRESS, hteTEMPL_BASE, hteTEMPL_FIRM, hteALL_WORKERS, hteADMINS,
    hteMANAGERS, htePERFORMERS, hteHANDBOOK_1, hteHANDBOOK_2, hteHANDBOOK_3, hteHANDBOOK_4, hteHANDBOOK_5,
    hteHANDBOOK_6, hteHANDBOOK_7, hteHANDBOOK_8, hteHANDBOOK_9, hteHANDBOOK_10, hteHANDBOOK_11, hteHANDBOOK_12,
    hteHANDBOOK_13, hteHANDBOOK_14, hteHANDBOOK_15, hteHANDBOOK_16, hteHANDBOOK_17, hteHANDBOOK_18,
    hteHANDBOOK_19, hteHANDBOOK_20, hteHANDBOOK_21, hteHANDBOOK_22, htePrintFiscCheck
};

// The print forms of the print-forms window.
enum class TBlankMode {
    bmORDER_ST_6, bmORDER_ST_7, bmORDER_ST_8, bmORDER_ST_9, bmORDER_ST_10, bmORDER_ST_11, bmORDER_FORM,
    bmTECH_CARD, bmORDER_DELIVERY, bmBILL, bmACT, bmINVOICE, bmWAYBILL, bmLABELS, bmMARKERS, bmORDERS_REP_1,
    bmORDERS_REP_2
};

enum class TBKDocKind { dkBill, dkAct, dkWaybill, dkUPD };

enum class TEditModes { temNew, temEdit };

// Progress of a reload or a clone: a caption and a fraction from 0 to 1.
using TProgressProc = std::function<void(const QString &ACaption, double AFraction)>;

// Every text empty, every number 0 and every flag false until set.
struct TgPrimary {
    bool AppClosing = false;
    QString AppVersion;
    qint32 AppBuild = 0;
    qint32 AppRelease = 0;
    bool LastSessionIsLocal = false;
    QString ConnAuthCode;
    qint32 AccountID = 0;
    QString AccountFirmName;
    QString AccountResult;
    QString LastAuthUser;
    QString ConnUser;
    bool isConnEstablished = false;
    bool isUpdateExists = false;
    bool isValidAuthCode = false;
    bool isDBAccess = false;
    bool BaseHandbooksLoaded = false;
    bool AllDataLoaded = false;
    // The last temporary id handed out; the next one is NegID - 1.
    qint32 NegID = 0;
    qint32 LabelsFormat = 0;
    qint32 LabelsPrinter = 0;
    bool Opt_show_logo = false;
    bool Opt_show_req = false;
    bool Opt_show_barqr_code = false;
    bool Opt_show_stamp = false;
    bool Opt_show_signature = false;
    bool Rate_euro_own_fl = false;
    bool Rate_doll_own_fl = false;
    bool ContMenuShowing = false;
    // P is the section on screen (2 orders, 3 tasks, 4 customers, 5 documents, 6 storage,
    // 10 audit, 11 service), Ch its sub-page; the others are further page numbers of the main form.
    qint32 PP = 0;
    qint32 P = 0;
    qint32 Ch = 0;
    qint32 SCh = 0;
    qint32 SChTab = 0;
    bool DelShowing = false;
    QString FiltAudSearch;
    Rtl::TDateTime FiltAudStartPeriod;
    Rtl::TDateTime FiltAudEndPeriod;
    qint32 FiltAudStatusID = 0;
    qint32 FiltAudManagerId = 0;
    qint32 FiltAudPayTypeId = 0;
    qint32 FiltAudPaySizeId = 0;
    qint32 FiltAudWarehouseId = 0;
    qint32 FiltAudTagsId = 0;
    qint32 DashManagerFilterID = 0;
    qint32 DashWarehouseFilterId = 0;
    qint32 DashPaySizeFilterId = 0;
    qint32 DeliveryTypeID = 0;
    qint32 FilterDeviceID = 0;
    QString DashSearchText;
    bool PERSSET_App_is_fullscreen = false;
    bool PERSSET_Show_order_card = false;
    qint32 PERSSET_Add_sel_prod_opt = 0;
    qint32 PERSSET_Act_af_cr_order = 0;
    QString PERSSET_CashBox_vendor;
    QString PERSSET_CashBox_ffd_ver;
    QString PERSSET_CashBox_kvit_ver;
    bool PERSSET_CashBox_is_active = false;
    bool PERSSET_CashBox_is_barc_check = false;
    bool PERSSET_CashBox_is_barc_kvit = false;
    QString PERSSET_Cashier;
    QString PERSSET_Cashier_INN;
    qint32 PERSSET_OrderBlankViewID = 0;
    qint32 PERSSET_TechcardViewID = 0;
    qint32 PERSSET_NotifWindowTypeID = 0;
    qint32 CurOperTableID = 0;
    qint32 CurOperID = 0;
    qint32 CurPerformerID = 0;
    QString CurPerformerName;
    // The element under the last context menu; reads as empty once the element is gone.
    Html::THtmlElement CurElement;
    QString CurMarkerOperations;
    qint32 CurMessUnreadID = 0;
    QString CurOrdersSortFieldName;
    QString CurOrdersSortDir;
    qint32 CurOrderItemsAdded = 0;
    qint32 CurTasksFilterId = 0;
    bool CurEventsModeUnread = false;
    Rtl::TDateTime CurBkDocFilterStDate;
    Rtl::TDateTime CurBkDocFilterEndDate;
    qint32 CurBkDocFilterOurFirmId = 0;
    qint32 CurBkDocFilterStatusID = 0;
    qint32 CurBkDocFilterManagerID = 0;
    qint32 CurBkDocSchID = 0;
    QString CurBkDocSearchText;
    QList<qint32> Tags;
    qint32 OrdersRemotePageSize = 0;
    qint32 MailRemotePageSize = 0;
    qint32 ScaleFactor = 0;
    QString TimeZone;
    QString Common_Server;
    QString ERP_Server;
    QString CRM_Server;
    QString ERP_DbName;
    QString CRM_DbName;
    QString ConnFirmName;
    qint32 TemplIDBuffered = 0;
    QList<qint32> OrderItemsIDBuffered;
    QString OrdersPath;
    QString SourcePath;
    QString FinalPath;
    QString ImpositPath;
    QString PERSSET_Notif_sound;
    qint32 Round_Order_id = 0;
    qint32 Round_Item_id = 0;
    qint32 paRightPagerWidth = 0;
    bool JamPreviewIsSnapped = false;
    qint32 JamPreviewWidth = 0;
    THtElements LastHTElement = THtElements::hteNone;
};

inline TgPrimary gPrimary;

// Field names the client's units share.
inline const QString fID = QStringLiteral("ID");
inline const QString fPARENT_ID = QStringLiteral("PARENT_ID");
inline const QString fNAME = QStringLiteral("NAME");
inline const QString fDELETED = QStringLiteral("DELETED");
inline const QString fADDED = QStringLiteral("ADDED");

// The contacts of a customer: in an order's contact lookup the ones not deleted, in the customers
// section's contact grid all of them (its base filter hides the deleted ones), none without a customer.
inline QString CustomerContactsLookupFilter(qint64 ACustomerID)
{
    return QStringLiteral("DELETED=FALSE AND PARENT_ID=%1").arg(ACustomerID);
}
inline QString CustomerContactsFilter(qint64 ACustomerID)
{
    return ACustomerID > 0 ? QStringLiteral("PARENT_ID = %1").arg(ACustomerID) : QStringLiteral("PARENT_ID = -1");
}

// Roles 0, 1, 6 and 10 work in the office; the others in production.
inline bool IsOfficeRole(int ARoleID) { return ARoleID == 0 || ARoleID == 1 || ARoleID == 6 || ARoleID == 10; }
// Role 0 is the firm's administrator.
inline bool IsAdministratorRole(int ARoleID) { return ARoleID == 0; }

// The notice an order locked against changes gives, whatever was tried on it.
inline const QString kOrderBlockedText = QStringLiteral("Заказ заблокирован на изменения !\r\nОбратитесь к администратору...");

// The main window's sections, by their number in the left bar.
inline constexpr int kSectionOrders = 2;
inline constexpr int kSectionTasks = 3;
inline constexpr int kSectionCustomers = 4;
inline constexpr int kSectionDocs = 5;
inline constexpr int kSectionStorage = 6;
inline constexpr int kSectionAudit = 10;
inline constexpr int kSectionService = 11;

// The page state the main form keeps per section.
inline constexpr int kSectionSlots = 12;
inline constexpr int kSectionPageNumbers = 3;
inline constexpr int kSectionFlags = 6;
inline std::array<std::array<quint16, kSectionPageNumbers>, kSectionSlots> gSectionPages{};
inline std::array<std::array<bool, kSectionFlags>, kSectionSlots> gSectionFlags{};

// What the hot-key handler's copy commands hold for pasting: ids as text.
enum class TCopyBufferKind : quint8 { cbkNone = 0, cbkOrderItems = 1, cbkTemplate = 2, cbkAddWork = 3 };
inline QStringList gCopyBuffer;
inline bool gCopyBufferFilled = false;
inline TCopyBufferKind gCopyBufferKind = TCopyBufferKind::cbkNone;
// Set by the hot-key handler while a paste runs; the order-items clone clears it at its end.
inline bool gPasteInProgress = false;

// The customer of the order focused in the order list; -1 for none.
inline qint32 gFocusedOrderCustomerID = 0;

// The one document the data module creates from a parent at a time: its kind and the temporary
// id of the header per kind (taken from gPrimary.NegID).
struct TPendingDocCreation {
    bool Pending = false;
    TBKDocKind Kind = TBKDocKind::dkBill;
    std::array<qint64, 4> TempIDs{};
};
inline TPendingDocCreation gPendingDocCreation;
