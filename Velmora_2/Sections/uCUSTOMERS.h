#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Sections/ucRequisites.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class QStackedWidget;
class TkvtEdit;
class TkvtLookupComboBox;
class TkvtSmartPanel;
class TkvtSpeedButton;
namespace Html {
class THtmlPanel;
}
namespace Ini {
class TIniFile;
}
namespace TreeGrid {
class TVirtualTreeGrid;
}

// Company and bank data from the outside suggestions service, over HTTPS only: the request the
// fill button sends and the fields a reply gives. Everything here runs on any thread.
namespace CustomersLookup {

enum class TLookupMode { lmCompany, lmBank };

// Section SUGGESTIONS of settings.ini; the token is kept protected like the authorization code.
inline const QString kSettingsSection = QStringLiteral("SUGGESTIONS");
inline constexpr int kDefaultTimeoutMs = 10000;
inline constexpr int kMaxReplySize = 1024 * 1024;

struct TLookupSettings {
    QString Name;      // shown in the fill button and the error toast
    QString BaseUrl;   // "https://host[:port]"
    QString Token;     // 40 lower-case hexadecimal characters
    QString CAFile;    // empty: the system's roots
    QString UserAgent; // "Velmora/<version>"
    int TimeoutMs = kDefaultTimeoutMs;
};

TLookupSettings ReadLookupSettings(const Ini::TIniFile &AIni);
// A token written in the clear (by hand, or by an installer) is replaced by its protected form;
// true when the file changed. Rtl::Exception when no key store can keep a key.
bool ProtectStoredToken(Ini::TIniFile &AIni);

// An INN is 10 (a legal entity) or 12 (a private entrepreneur) digits, a BIC 9 digits.
bool IsValidInn(const QString &AInn);
bool IsValidBic(const QString &ABic);
// What is wrong with the settings for a request, in the user's words; empty when they will do.
QString SettingsProblem(const TLookupSettings &ASettings);

QString LookupPath(TLookupMode AMode);
// {"query":…} and, for a company, "type": "INDIVIDUAL" for 12 characters, else "LEGAL".
QByteArray LookupBody(TLookupMode AMode, const QString &AQuery);

// Field name and the value to write into the customer row.
using TFieldWrites = std::vector<std::pair<QString, TFieldValue>>;
// The fields of the reply's first suggestion; nullopt, with AError, for a reply that is not a
// JSON object or has no first suggestion.
std::optional<TFieldWrites> ReadLookupReply(TLookupMode AMode, const QByteArray &AReply, QString &AError);
// One exchange; nullopt, with AError, for a transport failure, a status other than 200 or a reply
// that ReadLookupReply refuses. The abort bounds the whole exchange.
std::optional<TFieldWrites> FetchLookup(const TLookupSettings &ASettings, TLookupMode AMode, const QString &AQuery,
                                        TTransferAbort &AAbort, QString &AError);

} // namespace CustomersLookup

// The customers section: the handbook of customers and their contact persons in two grids with
// card panels, one search over both lists, soft deletion, and the fill button that takes a
// customer's requisites and bank data from the suggestions service. Edits stay in the data
// model's lists until the save command.
class TFrCUSTOMERS : public QWidget, public Widgets::TComponent, public IFrCUSTOMERS {
    Q_OBJECT

public:
    static constexpr int kCustomerCards = 4;
    static constexpr int kContactCards = 2;
    static constexpr int kMinSearchLength = 3;

    // Registers itself in gSections and runs FrINIT.
    explicit TFrCUSTOMERS(QWidget *AParent = nullptr);
    ~TFrCUSTOMERS() override;

    // ---- IFrCUSTOMERS ----
    TkvtVTAdapter *vtaContragents() const override { return FvtaContragents; }
    TkvtVTAdapter *vtaContacts() const override { return FvtaContacts; }
    void UpdateNewContactButton(TkvtDataRecord *ACompany) override;
    void RefilterContacts() override;
    void InitCustomers() override;
    // Requisites that are no requisites refuse the save, told in a toast; what the documents
    // leave out (an entrepreneur's KPP) is told and saved.
    bool RequisitesSavable() override;

    void FrINIT();
    // The main form shows the section.
    void FrSHOW();
    // With a customer row to select first; nullptr for the current one.
    void AddNewContact(TkvtDataRecord *ACustomer);
    void DoClearSearch();
    void edSearchChange(QObject *ASender);
    void sbuDADATA_SYNCClick();
    void btnSaveClick();

    // Event handlers.
    void paTOP_ITEM_TOOLSElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                        Qt::KeyboardModifiers AShift);
    void paFilterSearchElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                      Qt::KeyboardModifiers AShift);
    void paCON_RIGHT_CUSTOMERS_TElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                               Qt::KeyboardModifiers AShift);
    void OnContragentFocusChanged(TkvtDataRecord *ARecord);

    // Internal operations, public for the tests.
    void AddNewCustomer();
    void MarkSelectedDeleted(TkvtVTAdapter *AGrid);
    void ShowContactsOf(qint64 ACustomerID);
    void SearchCustomers();
    void FilterContactsBySearch(const QString &AText, qint64 ACustomerID);

    // The suggestions service; read from settings.ini at the first fill when not set.
    void SetLookupSettings(const CustomersLookup::TLookupSettings &ASettings)
    {
        FLookupSettings = ASettings;
        UpdateFillCaption();
    }
    bool LookupRunning() const { return FLookupRunning; }

    qint64 FCurrentContragentID = 0;
    bool FSearchActive = false;
    QString FSearchText;
    std::unique_ptr<QSet<qint64>> FMasterMatchedIDs;

    Html::THtmlPanel *paTOP_ITEM_TOOLS = nullptr;
    Html::THtmlPanel *paFilterSearch = nullptr;
    Html::THtmlPanel *paCONTACT_TOOLS = nullptr;
    Html::THtmlPanel *paCON_RIGHT_CUSTOMERS_T = nullptr;
    Html::THtmlPanel *paCONTACTS_CTRLS_MENU = nullptr;
    QStackedWidget *cpaCUSTOMERS = nullptr;
    QStackedWidget *cpaCONTACTS = nullptr;
    TreeGrid::TVirtualTreeGrid *vtContragents = nullptr;
    TreeGrid::TVirtualTreeGrid *vtContacts = nullptr;
    TkvtEdit *edSearch = nullptr;
    TkvtEdit *edTIN_INN = nullptr;
    TkvtEdit *edBIC_BIK = nullptr;
    TkvtLookupComboBox *cbbCUSTOMER_TYPE = nullptr;
    TkvtLookupComboBox *cbbOWNERSHIP_TYPE = nullptr;
    TkvtLookupComboBox *cbbDIRECTOR_FUNC = nullptr;
    // The organisation type, which the documents name the customer by.
    TkvtLookupComboBox *cbbCLASSIFIC = nullptr;
    TkvtSpeedButton *sbuDADATA_SYNC = nullptr;
    TkvtSpeedButton *btnSave = nullptr;

signals:
    // A fill has ended, whatever its outcome, and the button is enabled again.
    void LookupFinished();

private:
    void BuildToolBars();
    void BuildSearchPanel();
    void BuildCustomerCards();
    void BuildContactCards();
    void SetupGrid(TkvtVTAdapter *AGrid, TkvtDataList *AList);
    void GridContextPopup(TkvtVTAdapter *AGrid, const QPoint &APos, bool &AHandled);
    // Sets the view of a grid to exactly these records (none: nothing shown).
    // AJustFiltered: the grid's view holds what its filter lets through, and is narrowed as it is.
    void ShowOnly(TkvtVTAdapter *AGrid, const std::vector<qint32> &ARecNos, bool AJustFiltered = false);
    void LookupDone(qint32 ARecNo, std::optional<CustomersLookup::TFieldWrites> ABank,
                    std::optional<CustomersLookup::TFieldWrites> ACompany, bool AAnyFailed);
    void UpdateFillCaption();
    // The requisites' edits marked by what is wrong with the customer's values; its problems.
    std::vector<Requisites::TProblem> MarkRequisites(const TkvtDataRecord *ACustomer);
    // An edit of a requisite (or the organisation type) left: its problems told.
    void RequisiteLeft(const QString &AField);
    // The contacts matching the text (record number and customer id), kept for the text last asked.
    struct TContactMatch {
        qint32 RecNo;
        qint64 ParentID;
    };
    const std::vector<TContactMatch> &MatchingContacts(const QString &AText);

    TkvtVTAdapter *FvtaContragents = nullptr;
    std::vector<std::pair<QString, TkvtEdit *>> FRequisiteEdits;
    TkvtVTAdapter *FvtaContacts = nullptr;
    std::array<TkvtSmartPanel *, kCustomerCards> FCustomerPanels{};
    std::array<TkvtSmartPanel *, kContactCards> FContactPanels{};
    std::optional<std::pair<QString, std::vector<TContactMatch>>> FContactMatches;
    std::optional<CustomersLookup::TLookupSettings> FLookupSettings;
    // The contacts' view shows a search's rows instead of its filter's.
    bool FContactsNarrowed = false;
    bool FLookupRunning = false;
    std::unique_ptr<TTransferAbort> FLookupAbort;
    std::thread FLookupThread;
};

// The frame the main window made, as the rest of the program reaches it.
inline TFrCUSTOMERS *FrCUSTOMERS = nullptr;
