#pragma once

#include "Velmora_2/Model/uaShellServices.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Html/Html.XmlNode.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QWidget;
class TkvtDataList;
class TkvtDataNavigator;
class TkvtDataRecord;
class TkvtVTAdapter;

// The parameter page of a product (an order item or a production template): an HTML form over
// the product's records in an HTML panel, whose clicks write fields, delete child rows or ask the
// owner for a pick list, and whose embedded edits are bound to record fields. The engine only
// changes records in memory; its owner saves them. Main thread only.

// What the engine needs of one record source (a data navigator or a grid adapter). The sources
// belong to the engine that is given them; a source never owns its navigator or adapter.
class IDataRecordHost {
public:
    virtual ~IDataRecordHost() = default;
    virtual TkvtDataRecord *GetCurrentRecord() = 0;
    virtual TkvtDataList *GetDataList() = 0;
    // Makes the record whose key is AID current.
    virtual void Locate(qint64 AID) = 0;
    // Binds a control to a field of the current record.
    virtual void AddBinding(QWidget *AControl, const QString &AFieldName) = 0;
    // Shows the current record in every bound control.
    virtual void UpdateAllBindings() = 0;
    // The same, leaving the control being edited as it is.
    virtual void UpdateUnfocusedBindings() = 0;
    virtual void SuspendEvents() = 0;
    // One pending notification is replayed.
    virtual void ResumeEvents() = 0;
    // The records of the source that match the filter expression (see each host).
    virtual std::vector<TkvtDataRecord *> ApplyFilter(const QString &AFilter) = 0;
    // The source is being changed from outside.
    virtual void BeginExternalUpdate() = 0;
    virtual void EndExternalUpdate() = 0;
};

// A source over a data navigator; ApplyFilter leaves the navigator where it is.
class TDataNavigatorHost final : public IDataRecordHost {
public:
    explicit TDataNavigatorHost(TkvtDataNavigator *ANavigator);

    TkvtDataRecord *GetCurrentRecord() override;
    TkvtDataList *GetDataList() override;
    void Locate(qint64 AID) override;
    void AddBinding(QWidget *AControl, const QString &AFieldName) override;
    void UpdateAllBindings() override;
    void UpdateUnfocusedBindings() override;
    void SuspendEvents() override;
    void ResumeEvents() override;
    std::vector<TkvtDataRecord *> ApplyFilter(const QString &AFilter) override;
    void BeginExternalUpdate() override;
    void EndExternalUpdate() override;

private:
    QPointer<TkvtDataNavigator> FNavigator;
};

// A source over a grid adapter; ApplyFilter filters the grid and answers every record of the
// table; the external-update bracket does nothing.
class TVTAdapterHost final : public IDataRecordHost {
public:
    explicit TVTAdapterHost(TkvtVTAdapter *AAdapter);

    TkvtDataRecord *GetCurrentRecord() override;
    TkvtDataList *GetDataList() override;
    void Locate(qint64 AID) override;
    void AddBinding(QWidget *AControl, const QString &AFieldName) override;
    void UpdateAllBindings() override;
    void UpdateUnfocusedBindings() override;
    void SuspendEvents() override;
    void ResumeEvents() override;
    std::vector<TkvtDataRecord *> ApplyFilter(const QString &AFilter) override;
    void BeginExternalUpdate() override {}
    void EndExternalUpdate() override {}

private:
    QPointer<TkvtVTAdapter> FAdapter;
};

// In this order.
enum class TPopupRequestType {
    prAddFormat,
    prAddMaterial,
    prAddPrepress,
    prAddPostpress,
    prAddContractor,
    prShowPrepress,
    prShowPostpress,
    prChangeIcon
};

// Fired after every field write of the engine.
using TDataChangedEvent = std::function<void(QObject *Sender)>;
// The custom run-size edit gained or lost the focus.
using TControlNotifyEvent = std::function<void(QObject *Sender, QObject *AControl)>;
// AExtra is always 0.
using TPopupRequestEvent = std::function<void(QObject *Sender, TPopupRequestType ARequestType,
                                              const Html::THtmlElement &AElement, TkvtDataRecord *ARecord, int AExtra)>;
// Asks a yes-or-no question; true for yes.
using TTemplateConfirmDialog = std::function<bool(const QString &AText)>;

class TTemplateEngine final : public QObject, public ITemplateEngine {
    Q_OBJECT

public:
    // Stores everything; the engine owns the five sources (the material source may be null and
    // is not used), not the panel nor the tables. It gives the panel the page's style sheet and
    // registers the page's named functions, its click scripts and its embedded control kinds.
    TTemplateEngine(Html::THtmlPanel *APanel, std::unique_ptr<IDataRecordHost> AProdHost,
                    std::unique_ptr<IDataRecordHost> ACompHost, std::unique_ptr<IDataRecordHost> AMatHost,
                    std::unique_ptr<IDataRecordHost> APreprHost, std::unique_ptr<IDataRecordHost> APostpHost,
                    TkvtDataList *ASubcoDL, TkvtDataList *AProdFormDL, TkvtDataList *ACompMatDL,
                    TkvtDataList *AFormatsDL, TkvtDataList *AStorageDL, TkvtDataList *AAddworksDL,
                    TkvtDataList *APrintAreaDL);
    ~TTemplateEngine() override;

    // The delete-all question of every engine: "Подтверждение" with yes and no unless replaced
    // (tests answer it themselves). Returns the one replaced; empty restores the box.
    static TTemplateConfirmDialog SetConfirmDialog(TTemplateConfirmDialog ADialog);

    // Builds the page of the product ARecord and shows it; ASelectCompID <> 0 selects that
    // component. The page on screen is built again only once none of its edits has the focus.
    void BuildTemplate(TkvtDataRecord *ARecord, qint64 ASelectCompID) override;
    // The owner's panel forwards every click here (OnElementClick).
    void HandleElementClick(const Html::THtmlClickEvent &AEvent);
    // The owner's panel forwards every embedded control here (AfterControlCreated).
    void AfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl);
    // Marks the component's current values on the page after the current message; nothing for 0.
    void QueueApplyGroupValues(qint64 ACompID);

    qint64 CurrentCompID() const override { return FCurCompID; }
    // Only stores the value.
    void SetCurrentCompID(qint64 AValue) { FCurCompID = AValue; }
    qint64 CurrentProdID() const { return FCurProdID; }
    // Only stores the value: the page's product got its server id.
    void SetCurrentProdID(qint64 AValue) { FCurProdID = AValue; }
    // The page text last given to the panel.
    const QString &PageHtml() const;

    // The data model's menus that a right click pops up: copy and paste (formats, materials,
    // works) and the component menu (component tabs). The clicked element goes to
    // gPrimary.CurElement first; without a menu that is all.
    void SetContextMenus(QMenu *ACopyPaste, QMenu *ACompAct);

    TControlNotifyEvent OnQuantCustomEnter;
    TControlNotifyEvent OnQuantCustomExit;
    TPopupRequestEvent OnPopupRequest;
    TDataChangedEvent OnDataChanged;

private:
    void GroupWrite(const Html::THtmlElement &AElement, const QString &AType);
    void OptionWrite(const Html::THtmlElement &AElement);
    void Command(const Html::THtmlElement &AElement);
    // The deferred step of QueueApplyGroupValues.
    void ApplyGroupValues(qint64 ACompID);
    // One of the page's embedded edits holds the input focus.
    bool PageEditFocused() const;
    // An edit of the page was left: a rebuild that waited for it follows.
    void PageEditLeft();
    // The page again for the product source's current record.
    void Rebuild();
    void DataChanged();
    // The product and the component the page shows, as the sources hold them now; nullptr when
    // the source's current row is another one (the page's rows were deleted under it).
    TkvtDataRecord *PageProductRow() const;
    TkvtDataRecord *PageComponentRow() const;

    struct TImpl;
    std::unique_ptr<TImpl> d;
    qint64 FCurCompID = 0;
    qint64 FCurProdID = 0;
};

// The style sheet of the parameter page, which the engine gives its panel.
QString TemplatePageStyleSheet();

// The table as the XML row set of the panels' list views: a "ROWDATA" node with one "R" child per
// record in list order, whose attributes are the record's non-null fields, named in upper case,
// with their display texts. The caller owns the node.
std::unique_ptr<Html::THtXMLNode> DataListToRowData(TkvtDataList *AList);

// The markup of an embedded TkvtEdit named AName: a control element whose text is the edit's
// description (AAlignment "dtaCenter" or "dtaLeft"; colours as colour names such as "clWhite").
QString BuildEditControlTag(const QString &AName, const QString &AAlignment, int AWidth, const QString &AColor,
                            const QString &AFontColor, const QString &AClass);
