#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QApplication>
#include <QtDebug>

void TkvtSettings::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TkvtSettings::Assign(const TkvtSettings &ASource)
{
    throw Rtl::EConvertError(QStringLiteral("Cannot assign a %1 to a %2")
                                 .arg(QLatin1String(ASource.ClassName()), QLatin1String(ClassName())));
}

void TkvtSettings::Adopt(TkvtSettings &AChild)
{
    AChild.OnChange = [this](TkvtSettings *) { Changed(); };
}

void TkvtSettings::AssignFontQuietly(Widgets::TFont &ATarget, const Widgets::TFont &ASource)
{
    std::function<void()> change = std::move(ATarget.OnChange);
    ATarget.OnChange = nullptr;
    ATarget.Assign(ASource);
    ATarget.OnChange = std::move(change);
}

KVT_ASSIGN_VALUES(TkvtRenderSettings)
KVT_ASSIGN_VALUES(TkvtShadowSettings)
KVT_ASSIGN_VALUES(TkvtAnimationSettings)
KVT_ASSIGN_VALUES(TkvtLabelFontSettings)
KVT_ASSIGN_VALUES(TkvtLabelOutlineSettings)
KVT_ASSIGN_VALUES(TkvtLabelShadowSettings)
KVT_ASSIGN_VALUES(TkvtLabelGradientSettings)
KVT_ASSIGN_VALUES(TkvtCardStyleSettings)
KVT_ASSIGN_VALUES(TkvtToastFontSettings)
KVT_ASSIGN_VALUES(TkvtToastTypeColors)
KVT_ASSIGN_VALUES(TkvtToastDurations)
KVT_ASSIGN_VALUES(TkvtToastQueueSettings)
KVT_ASSIGN_VALUES(TkvtToastProgressBar)

int TkvtShadowSettings::GetLayerCount() const
{
    switch (F.Quality) {
    case TkvtShadowQuality::sqNone: return 0;
    case TkvtShadowQuality::sqFast: return 4;
    case TkvtShadowQuality::sqNormal: return 8;
    case TkvtShadowQuality::sqHigh: return 15;
    }
    return 0;
}

TkvtLabelSettings::TkvtLabelSettings()
{
    Adopt(FFont);
    Adopt(FOutline);
    Adopt(FShadow);
    Adopt(FGradient);
}

void TkvtLabelSettings::Reset()
{
    FFont.Reset();
    FOutline.Reset();
    FShadow.Reset();
    FGradient.Reset();
    Changed();
}

void TkvtLabelSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtLabelSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    FFont.Assign(source->FFont);
    FOutline.Assign(source->FOutline);
    FShadow.Assign(source->FShadow);
    FGradient.Assign(source->FGradient);
    Changed();
}

TkvtToastFontSettings::TkvtToastFontSettings(int ASize, TFontStyles AStyle)
{
    F.Size = ASize;
    F.Style = AStyle;
}

QFont TkvtToastFontSettings::ToQFont() const
{
    return Widgets::MakeFont(F.Name, F.Size,
                             F.Style & (Widgets::TFontStyle::fsBold | Widgets::TFontStyle::fsItalic));
}

TkvtToastColors::TkvtToastColors()
{
    Adopt(FSuccess);
    Adopt(FInfo);
    Adopt(FError);
    Adopt(FWarning);
    Adopt(FProgress);
}

const TkvtToastTypeColors &TkvtToastColors::GetColors(TkvtToastType AType) const
{
    switch (AType) {
    case TkvtToastType::ttSuccess: return FSuccess;
    case TkvtToastType::ttInfo: return FInfo;
    case TkvtToastType::ttError: return FError;
    case TkvtToastType::ttWarning: return FWarning;
    case TkvtToastType::ttProgress: return FProgress;
    }
    return FInfo;
}

void TkvtToastColors::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtToastColors *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    FSuccess.Assign(source->FSuccess);
    FInfo.Assign(source->FInfo);
    FError.Assign(source->FError);
    FWarning.Assign(source->FWarning);
    FProgress.Assign(source->FProgress);
    Changed();
}

quint32 TkvtToastDurations::GetDuration(TkvtToastType AType) const
{
    switch (AType) {
    case TkvtToastType::ttSuccess: return F.Success;
    case TkvtToastType::ttInfo: return F.Info;
    case TkvtToastType::ttError: return F.Error;
    case TkvtToastType::ttWarning: return F.Warning;
    case TkvtToastType::ttProgress: return 0;
    }
    return F.Info;
}

void TkvtToastSoundSettings::PlaySound(TkvtToastType AType) const
{
    if (!F.Enabled)
        return;
    const QString *names[] = {&Success, &Info, &Error, &Warning, &Progress};
    const QString &name = *names[int(AType)];
    if (!name.isEmpty()) {
        qWarning("toast sound \"%s\" not played: sound files and sound aliases are not supported",
                 qPrintable(name));
        return;
    }
    if (F.UseSystemSounds && AType != TkvtToastType::ttSuccess && AType != TkvtToastType::ttProgress)
        QApplication::beep();
}

void TkvtToastSoundSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtToastSoundSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    Success = source->Success;
    Info = source->Info;
    Error = source->Error;
    Warning = source->Warning;
    Progress = source->Progress;
    Changed();
}

TkvtToastSettings::TkvtToastSettings()
{
    Adopt(FTitleFont);
    Adopt(FMessageFont);
    Adopt(FColors);
    Adopt(FDurations);
    Adopt(FQueue);
    Adopt(FSound);
    Adopt(FProgressBar);
}

bool TkvtToastSettings::IsBottomPosition() const
{
    return F.Position == TkvtToastPosition::tpBottomLeft || F.Position == TkvtToastPosition::tpBottomCenter ||
           F.Position == TkvtToastPosition::tpBottomRight;
}

void TkvtToastSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtToastSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    FTitleFont.Assign(source->FTitleFont);
    FMessageFont.Assign(source->FMessageFont);
    FColors.Assign(source->FColors);
    FDurations.Assign(source->FDurations);
    FQueue.Assign(source->FQueue);
    FSound.Assign(source->FSound);
    FProgressBar.Assign(source->FProgressBar);
    Changed();
}
