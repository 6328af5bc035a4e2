#pragma once

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// The look settings that the controls share, held by the manager (kvtManager.h). A setter stores
// a value only when it differs and then calls Changed, which raises OnChange; an object with
// sub-settings owns them and passes their changes up as its own. Assign copies an object of the
// same class (sub-settings through their own Assign) and calls Changed once; from another class
// it raises Rtl::EConvertError and changes nothing.

using Widgets::TColor;
using Widgets::TFontStyles;

enum class TkvtRenderEngine { reAuto, reGDIPlus, reDirect2D };
enum class TkvtAntialiasQuality { aqNone, aqFast, aqNormal, aqHigh };
enum class TkvtShadowQuality { sqNone, sqFast, sqNormal, sqHigh };
enum class TkvtToastType { ttSuccess, ttInfo, ttError, ttWarning, ttProgress };
enum class TkvtToastPosition { tpTopLeft, tpTopCenter, tpTopRight, tpBottomLeft, tpBottomCenter, tpBottomRight };
enum class TkvtToastAnimation { taSlideIn, taFadeIn, taSlideAndFade, taBounce };

class TkvtSettings {
public:
    TkvtSettings() = default;
    virtual ~TkvtSettings() = default;
    TkvtSettings(const TkvtSettings &) = delete;
    TkvtSettings &operator=(const TkvtSettings &) = delete;

    std::function<void(TkvtSettings *Sender)> OnChange;

    virtual void Changed();
    virtual void Assign(const TkvtSettings &ASource);
    virtual const char *ClassName() const = 0;

protected:
    template <class T>
    void Store(T &AField, const T &AValue)
    {
        if (AField == AValue)
            return;
        AField = AValue;
        Changed();
    }
    // Passes the child's changes up as this object's own.
    void Adopt(TkvtSettings &AChild);
    // Copies a font without its change event, for an Assign that raises one change for the whole copy.
    static void AssignFontQuietly(Widgets::TFont &ATarget, const Widgets::TFont &ASource);
};

// Property accessors over the member F.Name of a settings class's value record.
#define KVT_SETTING(Type, Name)                                                                    \
    Type Name() const { return F.Name; }                                                           \
    void Set##Name(Type AValue) { Store(F.Name, AValue); }

// An Assign that copies the value record F of the same class as a whole and calls Changed.
#define KVT_ASSIGN_VALUES(Class)                                                                   \
    void Class::Assign(const TkvtSettings &ASource)                                                \
    {                                                                                              \
        const auto *source = dynamic_cast<const Class *>(&ASource);                                \
        if (!source)                                                                               \
            return TkvtSettings::Assign(ASource);                                                  \
        F = source->F;                                                                             \
        Changed();                                                                                 \
    }

class TkvtRenderSettings final : public TkvtSettings {
    struct TValues {
        TkvtRenderEngine Engine = TkvtRenderEngine::reAuto;
        TkvtAntialiasQuality Antialias = TkvtAntialiasQuality::aqHigh;
        TkvtAntialiasQuality TextRendering = TkvtAntialiasQuality::aqHigh;
        bool HighDPIAware = true;
    } F;

public:
    KVT_SETTING(TkvtRenderEngine, Engine)
    KVT_SETTING(TkvtAntialiasQuality, Antialias)
    KVT_SETTING(TkvtAntialiasQuality, TextRendering)
    KVT_SETTING(bool, HighDPIAware)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtRenderSettings"; }
};

class TkvtShadowSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = true;
        TkvtShadowQuality Quality = TkvtShadowQuality::sqNormal;
        int Blur = 10;
        quint8 Opacity = 60;
        int OffsetX = 0;
        int OffsetY = 3;
        TColor Color = Widgets::clBlack;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TkvtShadowQuality, Quality)
    KVT_SETTING(int, Blur)
    KVT_SETTING(quint8, Opacity)
    KVT_SETTING(int, OffsetX)
    KVT_SETTING(int, OffsetY)
    KVT_SETTING(TColor, Color)
    // Shadow layers of the quality: none 0, fast 4, normal 8, high 15.
    int GetLayerCount() const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtShadowSettings"; }
};

class TkvtAnimationSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = true;
        quint32 Duration = 200;
        bool RippleEnabled = true;
        quint32 RippleDuration = 400;
        quint32 HoverDuration = 150;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(quint32, Duration)
    KVT_SETTING(bool, RippleEnabled)
    KVT_SETTING(quint32, RippleDuration)
    KVT_SETTING(quint32, HoverDuration)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtAnimationSettings"; }
};

// The four parts of the label style. Reset restores the defaults without a notification.
class TkvtLabelFontSettings final : public TkvtSettings {
    struct TValues {
        QString Name = QStringLiteral("Segoe UI");
        int Size = 10;
        TColor Color = Widgets::clWindowText;
        TFontStyles Style;
    } F;

public:
    KVT_SETTING(QString, Name)
    KVT_SETTING(int, Size)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(TFontStyles, Style)
    void Reset() { F = TValues(); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtLabelFontSettings"; }
};

class TkvtLabelOutlineSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        TColor Color = Widgets::clBlack;
        int Width = 2;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(int, Width)
    void Reset() { F = TValues(); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtLabelOutlineSettings"; }
};

class TkvtLabelShadowSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        TColor Color = Widgets::clBlack;
        int Blur = 3;
        int OffsetX = 2;
        int OffsetY = 2;
        quint8 Opacity = 128;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(int, Blur)
    KVT_SETTING(int, OffsetX)
    KVT_SETTING(int, OffsetY)
    KVT_SETTING(quint8, Opacity)
    void Reset() { F = TValues(); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtLabelShadowSettings"; }
};

class TkvtLabelGradientSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        TColor StartColor = 0xFF0000;
        TColor EndColor = 0x800080;
        int Angle = 0;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, StartColor)
    KVT_SETTING(TColor, EndColor)
    int Angle() const { return F.Angle; }
    // Keeps the remainder of a division by 360 with the value's sign: 370 -> 10, -400 -> -40.
    void SetAngle(int AValue) { Store(F.Angle, AValue % 360); }
    void Reset() { F = TValues(); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtLabelGradientSettings"; }
};

class TkvtLabelSettings final : public TkvtSettings {
public:
    TkvtLabelSettings();

    TkvtLabelFontSettings &Font() { return FFont; }
    const TkvtLabelFontSettings &Font() const { return FFont; }
    void SetFont(const TkvtLabelFontSettings &AValue) { FFont.Assign(AValue); }
    TkvtLabelOutlineSettings &Outline() { return FOutline; }
    const TkvtLabelOutlineSettings &Outline() const { return FOutline; }
    void SetOutline(const TkvtLabelOutlineSettings &AValue) { FOutline.Assign(AValue); }
    TkvtLabelShadowSettings &Shadow() { return FShadow; }
    const TkvtLabelShadowSettings &Shadow() const { return FShadow; }
    void SetShadow(const TkvtLabelShadowSettings &AValue) { FShadow.Assign(AValue); }
    TkvtLabelGradientSettings &Gradient() { return FGradient; }
    const TkvtLabelGradientSettings &Gradient() const { return FGradient; }
    void SetGradient(const TkvtLabelGradientSettings &AValue) { FGradient.Assign(AValue); }

    // Resets the four parts, then one Changed.
    void Reset();
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtLabelSettings"; }

private:
    TkvtLabelFontSettings FFont;
    TkvtLabelOutlineSettings FOutline;
    TkvtLabelShadowSettings FShadow;
    TkvtLabelGradientSettings FGradient;
};

// Kept, copied and broadcast like the others; no control of the client reads it.
class TkvtCardStyleSettings final : public TkvtSettings {
    struct TValues {
        TColor CardColor = 0xFFFFFF;
        TColor CardHoverColor = 0xF5F5F5;
        int CornerRadius = 12;
        bool ShadowEnabled = true;
        TColor ShadowColor = 0x808080;
        int ShadowBlur = 8;
        int ShadowOffsetX = 0;
        int ShadowOffsetY = 4;
        TColor PriceColor = 0x000000;
        TColor OldPriceColor = 0x808080;
        TColor TitleColor = 0x000000;
        TColor SubtitleColor = 0x808080;
        TColor ButtonColor = 0xFFFFFF;
        TColor ButtonHoverColor = 0xE8E8E8;
        TColor ButtonPressedColor = 0xD0D0D0;
        TColor ButtonTextColor = 0x000000;
        int ButtonCornerRadius = 20;
        TColor BadgeColor = 0x7A5FFF;
        TColor BadgeTextColor = 0xFFFFFF;
    } F;

public:
    KVT_SETTING(TColor, CardColor)
    KVT_SETTING(TColor, CardHoverColor)
    int CornerRadius() const { return F.CornerRadius; }
    void SetCornerRadius(int AValue) { Store(F.CornerRadius, qMax(0, AValue)); }
    KVT_SETTING(bool, ShadowEnabled)
    KVT_SETTING(TColor, ShadowColor)
    int ShadowBlur() const { return F.ShadowBlur; }
    void SetShadowBlur(int AValue) { Store(F.ShadowBlur, qMax(0, AValue)); }
    KVT_SETTING(int, ShadowOffsetX)
    KVT_SETTING(int, ShadowOffsetY)
    KVT_SETTING(TColor, PriceColor)
    KVT_SETTING(TColor, OldPriceColor)
    KVT_SETTING(TColor, TitleColor)
    KVT_SETTING(TColor, SubtitleColor)
    KVT_SETTING(TColor, ButtonColor)
    KVT_SETTING(TColor, ButtonHoverColor)
    KVT_SETTING(TColor, ButtonPressedColor)
    KVT_SETTING(TColor, ButtonTextColor)
    int ButtonCornerRadius() const { return F.ButtonCornerRadius; }
    void SetButtonCornerRadius(int AValue) { Store(F.ButtonCornerRadius, qMax(0, AValue)); }
    KVT_SETTING(TColor, BadgeColor)
    KVT_SETTING(TColor, BadgeTextColor)
    void Reset() { F = TValues(); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtCardStyleSettings"; }
};

// Font of a toast's title or message; sizes are pixel heights.
class TkvtToastFontSettings final : public TkvtSettings {
    struct TValues {
        QString Name = QStringLiteral("Segoe UI");
        int Size = 12;
        TColor Color = Widgets::clWhite;
        TFontStyles Style;
    } F;

public:
    TkvtToastFontSettings() = default;
    TkvtToastFontSettings(int ASize, TFontStyles AStyle);
    KVT_SETTING(QString, Name)
    KVT_SETTING(int, Size)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(TFontStyles, Style)
    // The em size in pixels; underline and strike-out are not drawn on toasts.
    QFont ToQFont() const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastFontSettings"; }
};

class TkvtToastTypeColors final : public TkvtSettings {
    struct TValues {
        TColor Background;
        TColor Shadow;
    } F;

public:
    TkvtToastTypeColors(TColor ABackground, TColor AShadow) : F{ABackground, AShadow} {}
    KVT_SETTING(TColor, Background)
    KVT_SETTING(TColor, Shadow)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastTypeColors"; }
};

class TkvtToastColors final : public TkvtSettings {
public:
    TkvtToastColors();
    TkvtToastTypeColors &Success() { return FSuccess; }
    TkvtToastTypeColors &Info() { return FInfo; }
    TkvtToastTypeColors &Error() { return FError; }
    TkvtToastTypeColors &Warning() { return FWarning; }
    TkvtToastTypeColors &Progress() { return FProgress; }
    // The colours of the type; Info for a value outside the enumeration.
    const TkvtToastTypeColors &GetColors(TkvtToastType AType) const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastColors"; }

private:
    TkvtToastTypeColors FSuccess{0x2ECC71, 0x1E8449};
    TkvtToastTypeColors FInfo{0x3498DB, 0x2471A3};
    TkvtToastTypeColors FError{0x4F4FFF, 0x2424FF};
    TkvtToastTypeColors FWarning{0xF1C40F, 0xB7950B};
    TkvtToastTypeColors FProgress{0x9B59B6, 0x7D3C98};
};

class TkvtToastDurations final : public TkvtSettings {
    struct TValues {
        quint32 Success = 3000;
        quint32 Info = 3000;
        quint32 Error = 5000;
        quint32 Warning = 4000;
    } F;

public:
    KVT_SETTING(quint32, Success)
    KVT_SETTING(quint32, Info)
    KVT_SETTING(quint32, Error)
    KVT_SETTING(quint32, Warning)
    // Milliseconds a toast of the type stays; 0 (no automatic close) for ttProgress, Info for a
    // value outside the enumeration.
    quint32 GetDuration(TkvtToastType AType) const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastDurations"; }
};

class TkvtToastQueueSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = true;
        int MaxVisible = 5;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(int, MaxVisible)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastQueueSettings"; }
};

class TkvtToastSoundSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        bool UseSystemSounds = true;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(bool, UseSystemSounds)
    // Sound names per type; plain fields, writing them raises no notification.
    QString Success, Info, Error, Warning, Progress;

    // The type's sound: nothing while disabled; a named sound cannot be played here (a warning
    // says so); without a name and with system sounds, the desktop's beep for info, error and
    // warning.
    void PlaySound(TkvtToastType AType) const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastSoundSettings"; }
};

class TkvtToastProgressBar final : public TkvtSettings {
    struct TValues {
        bool Visible = true;
        int Height = 5;
        TColor Color = Widgets::clWhite;
        quint8 Opacity = 80;
    } F;

public:
    KVT_SETTING(bool, Visible)
    KVT_SETTING(int, Height)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(quint8, Opacity)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastProgressBar"; }
};

class TkvtToastSettings final : public TkvtSettings {
    struct TValues {
        TkvtToastPosition Position = TkvtToastPosition::tpTopRight;
        TkvtToastAnimation Animation = TkvtToastAnimation::taSlideAndFade;
        quint32 AnimationDuration = 400;
        int Width = 350;
        int MinHeight = 80;
        int MaxHeight = 200;
        int CornerRadius = 8;
        int ShadowSize = 15;
        int Margin = 20;
        int SpaceBetween = 10;
        bool PauseOnHover = true;
    } F;

public:
    TkvtToastSettings();
    KVT_SETTING(TkvtToastPosition, Position)
    KVT_SETTING(TkvtToastAnimation, Animation)
    KVT_SETTING(quint32, AnimationDuration)
    KVT_SETTING(int, Width)
    KVT_SETTING(int, MinHeight)
    KVT_SETTING(int, MaxHeight)
    KVT_SETTING(int, CornerRadius)
    KVT_SETTING(int, ShadowSize)
    KVT_SETTING(int, Margin)
    KVT_SETTING(int, SpaceBetween)
    KVT_SETTING(bool, PauseOnHover)

    TkvtToastFontSettings &TitleFont() { return FTitleFont; }
    const TkvtToastFontSettings &TitleFont() const { return FTitleFont; }
    void SetTitleFont(const TkvtToastFontSettings &AValue) { FTitleFont.Assign(AValue); }
    TkvtToastFontSettings &MessageFont() { return FMessageFont; }
    const TkvtToastFontSettings &MessageFont() const { return FMessageFont; }
    void SetMessageFont(const TkvtToastFontSettings &AValue) { FMessageFont.Assign(AValue); }
    TkvtToastColors &Colors() { return FColors; }
    const TkvtToastColors &Colors() const { return FColors; }
    TkvtToastDurations &Durations() { return FDurations; }
    const TkvtToastDurations &Durations() const { return FDurations; }
    TkvtToastQueueSettings &Queue() { return FQueue; }
    const TkvtToastQueueSettings &Queue() const { return FQueue; }
    TkvtToastSoundSettings &Sound() { return FSound; }
    const TkvtToastSoundSettings &Sound() const { return FSound; }
    TkvtToastProgressBar &ProgressBar() { return FProgressBar; }
    const TkvtToastProgressBar &ProgressBar() const { return FProgressBar; }

    bool IsBottomPosition() const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtToastSettings"; }

private:
    TkvtToastFontSettings FTitleFont{14, Widgets::TFontStyle::fsBold};
    TkvtToastFontSettings FMessageFont;
    TkvtToastColors FColors;
    TkvtToastDurations FDurations;
    TkvtToastQueueSettings FQueue;
    TkvtToastSoundSettings FSound;
    TkvtToastProgressBar FProgressBar;
};
