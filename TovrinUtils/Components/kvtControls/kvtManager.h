#pragma once

#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

// A control that hears of every change of the look settings.
class IkvtManagedComponent {
public:
    virtual ~IkvtManagedComponent() = default;
    virtual void SettingsChanged() = 0;
};

// The process-wide look settings of the controls. A change anywhere in them climbs to the
// manager, which tells its registered components, newest registration first: a managed component
// gets SettingsChanged, any other widget is repainted; then OnSettingsChanged. Main thread only.
class TkvtManager : public Widgets::TComponent {
public:
    explicit TkvtManager(Widgets::TComponent *AOwner = nullptr);
    ~TkvtManager() override;

    // The process-wide manager, made on first use and freed at exit.
    static TkvtManager &Default();

    TkvtRenderSettings &Render() { return FRender; }
    void SetRender(const TkvtRenderSettings &AValue) { FRender.Assign(AValue); }
    TkvtShadowSettings &Shadow() { return FShadow; }
    void SetShadow(const TkvtShadowSettings &AValue) { FShadow.Assign(AValue); }
    TkvtAnimationSettings &Animation() { return FAnimation; }
    void SetAnimation(const TkvtAnimationSettings &AValue) { FAnimation.Assign(AValue); }
    TkvtToastSettings &Toast() { return FToast; }
    void SetToast(const TkvtToastSettings &AValue) { FToast.Assign(AValue); }
    TkvtLabelSettings &LabelStyle() { return FLabelStyle; }
    void SetLabelStyle(const TkvtLabelSettings &AValue) { FLabelStyle.Assign(AValue); }
    TkvtCardStyleSettings &CardStyle() { return FCardStyle; }
    void SetCardStyle(const TkvtCardStyleSettings &AValue) { FCardStyle.Assign(AValue); }

    std::function<void(TkvtManager *Sender)> OnSettingsChanged;

    // There is no Direct2D here: the controls draw with QPainter on every branch.
    bool IsD2DSupported() const { return false; }
    bool ShouldUseD2D() const;
    int GetShadowLayers() const;
    bool IsShadowEnabled() const;
    bool IsAnimationEnabled() const;
    bool IsRippleEnabled() const;
    // 1.0 without a control or with HighDPIAware off, else the process's scale factor.
    double GetDPIScale(const QWidget *AControl) const;
    int ScaleInt(int AValue, const QWidget *AControl) const;
    double ScaleFloat(double AValue, const QWidget *AControl) const;

    // nullptr is ignored, a second registration too. Entries are weak: a destroyed one is skipped.
    void RegisterComponent(QObject *AComponent);
    void UnregisterComponent(QObject *AComponent);
    bool IsRegistered(const QObject *AComponent) const;
    int RegisteredCount() const;

    virtual void BroadcastSettingsChanged();

private:
    TkvtRenderSettings FRender;
    TkvtShadowSettings FShadow;
    TkvtAnimationSettings FAnimation;
    TkvtToastSettings FToast;
    TkvtLabelSettings FLabelStyle;
    TkvtCardStyleSettings FCardStyle;
    std::vector<QPointer<QObject>> FRegistry;
};

TkvtManager &GetDefaultManager();

// The client's look, set once when its data model is created: the shadow, the toast fonts,
// place, animation and width, no progress bar and no sounds.
void SetClientLook(TkvtManager &AManager);
