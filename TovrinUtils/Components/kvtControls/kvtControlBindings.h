#pragma once

#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
class TkvtControlBinding;
class TkvtSmartPanel;

// Two-way links of edit-like controls with fields of an owner's current record. A binding shows
// the field in its control, converted to what the control holds, and writes the control's value
// back when the user changes it. The owner (a grid adapter or a data navigator) decides which
// record is current and receives the control's change, enter and exit events, which the binding
// takes over from the control while it is bound and gives back when it lets go. Main thread only.

// A string on its way into the record (encode) or out of it (decode).
using TkvtValueTransform = std::function<QString(const QString &AValue)>;

// A password field's value on its way into the record (encrypt) or out of it (decrypt); AOutput
// starts as AInput.
using TkvtFieldCryptEvent =
    std::function<void(QObject *Sender, const QString &AFieldName, const QString &AInput, QString &AOutput)>;

using TkvtBindingFieldPostEvent =
    std::function<void(QObject *Sender, TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &AOldValue,
                       const TFieldValue &ANewValue)>;

class IkvtBindingOwner {
public:
    virtual ~IkvtBindingOwner() = default;

    // The record the bindings show and write, or nullptr.
    virtual TkvtDataRecord *GetCurrentRecord() const = 0;
    // The owner's table (field definitions, Required fallback), or nullptr.
    virtual TkvtDataList *GetDataList() const = 0;
    // The owner itself; nullptr while it is being destroyed.
    virtual Widgets::TComponent *GetOwnerComponent() const = 0;
    virtual bool IsUpdatingBindings() const = 0;
    virtual bool IsRefreshing() const = 0;
    virtual bool IsIgnoringDataChanged() const = 0;
    virtual bool IsNavigating() const = 0;
    virtual bool IsHandlingDataChanged() const = 0;
    virtual bool GetAutoPostChanges() const = 0;
    virtual void DoFieldPost(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &AOldValue,
                             const TFieldValue &ANewValue) = 0;
    // Installed as the control's value-change, enter and exit events; Sender is the control.
    virtual Widgets::TNotifyEvent GetControlChangeHandler() = 0;
    virtual Widgets::TNotifyEvent GetControlEnterHandler() = 0;
    virtual Widgets::TNotifyEvent GetControlExitHandler() = 0;
    // Installed as a month calendar's date-change event.
    virtual TkvtCalendarDateEvent GetDateChangeHandler() = 0;
    // Sets or clears the binding's encode and decode transforms.
    virtual void ApplyCryptoToBinding(TkvtControlBinding *ABinding) = 0;
};

class TkvtControlBindings;

class TkvtControlBinding {
public:
    explicit TkvtControlBinding(TkvtControlBindings *ACollection);
    // Gives the control its own events back.
    ~TkvtControlBinding();
    TkvtControlBinding(const TkvtControlBinding &) = delete;
    TkvtControlBinding &operator=(const TkvtControlBinding &) = delete;

    QWidget *Control() const { return FControl; }
    // Hooks the control (its events go to the owner), applies the field definition and shows the
    // value; the control bound before gets its own events back.
    void SetControl(QWidget *AValue);
    const QString &FieldName() const { return FFieldName; }
    // Applies the field definition and shows the value unless the owner is loading.
    void SetFieldName(const QString &AValue);
    // Copy the field definition's type, range, length and Required flag into an edit.
    bool AutoApplyFieldDef() const { return FAutoApplyFieldDef; }
    void SetAutoApplyFieldDef(bool AValue) { FAutoApplyFieldDef = AValue; }
    // The collection's owner, or nullptr.
    IkvtBindingOwner *BindingOwner() const;
    int Index() const;
    // "control -> FIELD", "?" for a missing side.
    QString DisplayName() const;

    // Shows the field of ARec (nullptr: the owner's current record); a focused edit is never
    // overwritten, a focused or dropped-down lookup box only with AIgnoreFocus.
    void UpdateControlValue(TkvtDataRecord *ARec, bool AIgnoreFocus);
    // Writes the control's value into the owner's current record, when it really changed; while
    // the owner ignores the list's changes, only from the focused control (the user's typing).
    void PostControlValue();
    void ControlEntered();
    void ControlExited();
    // Tells the owner of a field that differs from its value at focus time (or when last shown).
    void CommitValue();
    void ApplyFieldDefSettings();
    void SetTransform(TkvtValueTransform AEncode, TkvtValueTransform ADecode);
    bool HasTransforms() const { return FEncode || FDecode; }
    bool InFocus() const { return FInFocus; }
    const TFieldValue &CommitOldValue() const { return FCommitOldValue; }
    // The owner wrote the field itself: the next commit compares with AValue.
    void SetCommitOldValue(const TFieldValue &AValue) { FCommitOldValue = AValue; }
    // The field name alone, stored as it is: control, transforms and handlers stay.
    void Assign(const TkvtControlBinding &ASource) { FFieldName = ASource.FFieldName; }

    // The value-change, date-change, enter and exit events the control had before it was bound;
    // the owner's handlers call them after their own work.
    const Widgets::TNotifyEvent &OnChangeBackup() const { return FOnChangeBackup; }
    const TkvtCalendarDateEvent &OnDateChangeBackup() const { return FOnDateChangeBackup; }
    const Widgets::TNotifyEvent &OnEnterBackup() const { return FOnEnterBackup; }
    const Widgets::TNotifyEvent &OnExitBackup() const { return FOnExitBackup; }

private:
    friend class TkvtControlBindings;
    enum class TKind { None, LookupComboBox, DateEdit, MonthCalendar, Memo, Edit, CheckBox, RadioButton, PlatformEdit,
                       Image, Other };
    static TKind KindOf(QWidget *AControl);
    // The events of a control of that kind that a binding takes over; nullptr where it has none.
    struct TEventSlots {
        Widgets::TNotifyEvent *Change = nullptr;
        Widgets::TNotifyEvent *Enter = nullptr;
        Widgets::TNotifyEvent *Exit = nullptr;
        TkvtCalendarDateEvent *DateChange = nullptr;
    };
    static TEventSlots SlotsOf(TKind AKind, QWidget *AControl);

    void Hook();
    void Unhook();
    // The control is being destroyed: nothing of it may be touched any more.
    void ControlGone();
    TFieldValue DecodedField(const TkvtDataRecord *ARec) const;
    void ShowValue(const TFieldValue &AValue, bool AIgnoreFocus);
    // What the control holds as a field value; false when nothing is to be written.
    bool ReadControlValue(TFieldValue &AValue) const;

    TkvtControlBindings *FCollection;
    QPointer<QWidget> FControl;
    TKind FKind = TKind::None;
    QString FFieldName;
    bool FAutoApplyFieldDef = true;
    Widgets::TNotifyEvent FOnChangeBackup;
    TkvtCalendarDateEvent FOnDateChangeBackup;
    Widgets::TNotifyEvent FOnEnterBackup;
    Widgets::TNotifyEvent FOnExitBackup;
    QMetaObject::Connection FPlatformEditChanged;
    QMetaObject::Connection FControlDestroyed;
    bool FHooked = false;
    bool FUpdatingControl = false;
    TFieldValue FCommitOldValue;
    // The record FCommitOldValue was read from (compared, never followed).
    const TkvtDataRecord *FCommitRecord = nullptr;
    bool FInFocus = false;
    TkvtValueTransform FEncode;
    TkvtValueTransform FDecode;
};

class TkvtControlBindings {
public:
    explicit TkvtControlBindings(IkvtBindingOwner *AOwner = nullptr) : FOwner(AOwner) {}
    ~TkvtControlBindings();
    TkvtControlBindings(const TkvtControlBindings &) = delete;
    TkvtControlBindings &operator=(const TkvtControlBindings &) = delete;

    IkvtBindingOwner *Owner() const { return FOwner; }
    // A new empty binding.
    TkvtControlBinding &Add();
    // The binding of AControl takes the field (a new one is made when there is none), gets its
    // transforms from the owner and shows the value.
    TkvtControlBinding *AddBinding(QWidget *AControl, const QString &AFieldName);
    TkvtControlBinding *FindByControl(const QObject *AControl) const;
    // Ignoring case.
    TkvtControlBinding *FindByFieldName(const QString &AFieldName) const;
    // The last binding of AControl.
    void RemoveByControl(const QObject *AControl);
    // Every binding whose control AControl is, from the last to the first.
    void RemoveAllOfControl(const QObject *AControl);
    void Delete(int AIndex);
    void Clear();
    int Count() const { return int(FItems.size()); }
    TkvtControlBinding &Items(int AIndex) const { return *FItems[size_t(AIndex)]; }
    TkvtControlBinding &operator[](int AIndex) const { return Items(AIndex); }
    int IndexOf(const TkvtControlBinding *ABinding) const;
    // UpdateControlValue(nullptr, false) for every binding in order.
    void UpdateAll();
    // PostControlValue for every binding in order.
    void PostAll();
    // As many bindings as the source, each taking the field name of its counterpart.
    void Assign(const TkvtControlBindings &ASource);
    // Binds every control of the panels' definitions that names a field (blank names skipped),
    // walking nested panels once each.
    void AddFromSmartPanels(const std::vector<TkvtSmartPanel *> &APanels);

private:
    friend class TkvtControlBinding;
    IkvtBindingOwner *FOwner;
    std::vector<std::unique_ptr<TkvtControlBinding>> FItems;
};

// The main smart panel and the further ones whose controls an owner binds. A destroyed panel
// leaves the list, then AOnGone runs with it.
class TkvtSmartPanelList {
public:
    TkvtSmartPanelList(QObject *AContext, std::function<void(QObject *APanel)> AOnGone = {});
    ~TkvtSmartPanelList() { Detach(); }
    TkvtSmartPanelList(const TkvtSmartPanelList &) = delete;
    TkvtSmartPanelList &operator=(const TkvtSmartPanelList &) = delete;

    TkvtSmartPanel *Main() const;
    // False when AValue is the main panel already.
    bool SetMain(TkvtSmartPanel *AValue);
    // False for none, the main panel or one listed already.
    bool Add(TkvtSmartPanel *APanel);
    // False when APanel is not a further panel.
    bool Remove(TkvtSmartPanel *APanel);
    // The further panels leave.
    void Clear();
    int Count() const;
    // The main panel first (nullptr when there is none), then the further ones.
    std::vector<TkvtSmartPanel *> All() const;
    // Forgets every panel without notice: the owner is being destroyed.
    void Detach();

private:
    struct TWatched {
        QPointer<TkvtSmartPanel> Panel;
        // The panel as a plain object: a panel being destroyed is no smart panel any more.
        QObject *Object = nullptr;
        QMetaObject::Connection Gone;
    };
    void Watch(TWatched &AWatched, TkvtSmartPanel *APanel);
    void Gone(QObject *APanel);

    QObject *FContext;
    std::function<void(QObject *)> FOnGone;
    TWatched FMain;
    std::vector<TWatched> FFurther;
};

// A password edit with UseEncryption gets transforms through the owner's two events (read at each
// call, so an event set later applies); any other control gets none.
void ApplyPasswordTransforms(TkvtControlBinding *ABinding, QObject *ASender, const TkvtFieldCryptEvent *AEncrypt,
                             const TkvtFieldCryptEvent *ADecrypt);
// AInput through the event, unchanged when it is not set.
QString RunFieldCrypt(const TkvtFieldCryptEvent &AEvent, QObject *ASender, const QString &AFieldName,
                      const QString &AInput);

// The date a field value stands for, 0 for none: ISO text, then the process date and date-time
// formats; integers are days, floats and date-times taken as they are.
Rtl::TDateTime BindingValueAsDate(const TFieldValue &AValue);
