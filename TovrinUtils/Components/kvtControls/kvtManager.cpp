/*
 * Gathers the look settings of the controls and spreads word of their changes. A settings group
 * calls its OnChange, which the constructor has tied to BroadcastSettingsChanged; the broadcast
 * walks a list of weak references, then calls the manager's own callback. The queries join several
 * settings into one answer for the controls. One shared instance hangs on a file-level pointer
 * that Default fills, the destructor clears and an exit-time object frees.
 */
#include "TovrinUtils/Components/kvtControls/kvtManager.h"

#include "Platform/Widgets/Widgets.Scale.h"

#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

TkvtManager *GDefaultManager = nullptr;

// Frees the process-wide manager at exit, unless something freed it before.
struct TDefaultManagerRelease {
    ~TDefaultManagerRelease() { delete GDefaultManager; }
} GDefaultManagerRelease;

} // namespace

TkvtManager::TkvtManager(Widgets::TComponent *AOwner) : Widgets::TComponent(AOwner)
{
    // Each group has to stand in this list; one left out would change without a broadcast. The
    // groups are members, so the captured pointer lives as long as they do.
    for (TkvtSettings *settings : std::initializer_list<TkvtSettings *>{&FRender, &FShadow, &FAnimation, &FToast,
                                                                        &FLabelStyle, &FCardStyle})
        settings->OnChange = [this](TkvtSettings *) { BroadcastSettingsChanged(); };
}

TkvtManager::~TkvtManager()
{
    // Another instance leaves the pointer alone. Once the shared one is gone, Default builds a new
    // one with an empty registry.
    if (GDefaultManager == this)
        GDefaultManager = nullptr;
}

TkvtManager &TkvtManager::Default()
{
    if (!GDefaultManager)
        GDefaultManager = new TkvtManager;
    return *GDefaultManager;
}

TkvtManager &GetDefaultManager() { return TkvtManager::Default(); }

bool TkvtManager::ShouldUseD2D() const
{
    // IsD2DSupported returns false, so the answer is false for every engine, reDirect2D from
    // SetClientLook included.
    return FRender.Engine() != TkvtRenderEngine::reGDIPlus && IsD2DSupported();
}

int TkvtManager::GetShadowLayers() const { return FShadow.Enabled() ? FShadow.GetLayerCount() : 0; }

bool TkvtManager::IsShadowEnabled() const
{
    return FShadow.Enabled() && FShadow.Quality() != TkvtShadowQuality::sqNone;
}

bool TkvtManager::IsAnimationEnabled() const { return FAnimation.Enabled(); }

bool TkvtManager::IsRippleEnabled() const { return FAnimation.Enabled() && FAnimation.RippleEnabled(); }

double TkvtManager::GetDPIScale(const QWidget *AControl) const
{
    if (!FRender.HighDPIAware() || !AControl)
        return 1.0;
    return Widgets::ScaleFactor();
}

int TkvtManager::ScaleInt(int AValue, const QWidget *AControl) const
{
    return Widgets::ScaleInt(AValue, GetDPIScale(AControl));
}

double TkvtManager::ScaleFloat(double AValue, const QWidget *AControl) const
{
    return Widgets::ScaleValue(AValue, GetDPIScale(AControl));
}

void TkvtManager::RegisterComponent(QObject *AComponent)
{
    if (AComponent && !IsRegistered(AComponent))
        FRegistry.emplace_back(AComponent);
}

void TkvtManager::UnregisterComponent(QObject *AComponent)
{
    const auto found = std::find(FRegistry.begin(), FRegistry.end(), AComponent);
    // A destroyed entry reads as null, so a null argument could match it in the search; the test
    // of AComponent prevents that erase. One erase is enough, as RegisterComponent admits no
    // duplicates.
    if (AComponent && found != FRegistry.end())
        FRegistry.erase(found);
}

bool TkvtManager::IsRegistered(const QObject *AComponent) const
{
    return AComponent && std::find(FRegistry.begin(), FRegistry.end(), AComponent) != FRegistry.end();
}

int TkvtManager::RegisteredCount() const
{
    // Destroyed entries stay in the vector: three registrations with one destroyed since give 2
    // here.
    return int(std::count_if(FRegistry.begin(), FRegistry.end(), [](const QPointer<QObject> &p) { return !p.isNull(); }));
}

void TkvtManager::BroadcastSettingsChanged()
{
    // A copy: a component may register or unregister while it hears of the change.
    const std::vector<QPointer<QObject>> registry = FRegistry;
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
        // Read at its turn, not up front: a component destroyed by an earlier one's handler is
        // null by now. One that was merely unregistered meanwhile is still told.
        QObject *component = *it;
        if (!component)
            continue;
        // The interface is no QObject, hence dynamic_cast. It is tried first, so a managed widget
        // has to repaint itself in SettingsChanged.
        if (auto *managed = dynamic_cast<IkvtManagedComponent *>(component))
            managed->SettingsChanged();
        else if (auto *widget = qobject_cast<QWidget *>(component))
            widget->update();
    }
    if (OnSettingsChanged)
        OnSettingsChanged(this);
}

void SetClientLook(TkvtManager &AManager)
{
    using Widgets::TFontStyle;
    AManager.Render().SetEngine(TkvtRenderEngine::reDirect2D);
    // A reference to the manager's own group; settings made on a copy would not reach the manager.
    TkvtShadowSettings &shadow = AManager.Shadow();
    shadow.SetEnabled(true);
    shadow.SetQuality(TkvtShadowQuality::sqHigh);
    shadow.SetOpacity(60);
    shadow.SetOffsetX(3);
    shadow.SetOffsetY(3);
    shadow.SetBlur(10);
    TkvtToastSettings &toast = AManager.Toast();
    toast.SetMargin(25);
    toast.MessageFont().SetName(QStringLiteral("Fira Sans"));
    toast.MessageFont().SetSize(17);
    toast.MessageFont().SetColor(Widgets::clWhite);
    toast.MessageFont().SetStyle(TFontStyle::fsBold);
    toast.SetShadowSize(20);
    toast.TitleFont().SetName(QStringLiteral("Segoe UI"));
    toast.TitleFont().SetSize(20);
    toast.TitleFont().SetColor(Widgets::clWhite);
    toast.TitleFont().SetStyle(TFontStyle::fsBold);
    toast.SetPosition(TkvtToastPosition::tpTopCenter);
    toast.SetAnimation(TkvtToastAnimation::taSlideAndFade);
    toast.Durations().SetError(5000);
    toast.SetAnimationDuration(120);
    toast.SetWidth(450);
    toast.SetMargin(30);
    toast.ProgressBar().SetVisible(false);
    toast.SetPauseOnHover(true);
    toast.Sound().SetEnabled(false);
    toast.Sound().SetUseSystemSounds(false);
    toast.Sound().Info.clear();
    toast.Sound().Success = QStringLiteral("SystemAsterisk");
    toast.Sound().Error = QStringLiteral("SystemHand");
}
