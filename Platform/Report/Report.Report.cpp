#include "Platform/Report/Report.Report.h"

#include "Platform/Report/Report.Layout_p.h"

namespace Report {

TReport::TReport() = default;
TReport::~TReport() = default;

void TReport::LoadFromFile(const QString &AFileName)
{
    FTemplate.reset();
    FVariables.clear();
    FPrepared = {};
    FTemplate = TReportTemplate::LoadFromFile(AFileName);
    FVariables = FTemplate->Variables;
    if (Name.isEmpty())
        Name = FTemplate->Name;
}

void TReport::LoadFromXml(const QByteArray &AXml, const QString &ASourceName)
{
    FTemplate.reset();
    FVariables.clear();
    FPrepared = {};
    FTemplate = TReportTemplate::LoadFromXml(AXml, ASourceName);
    FVariables = FTemplate->Variables;
    if (Name.isEmpty())
        Name = FTemplate->Name;
}

TReportObject *TReport::FindObject(const QString &AName) const
{
    return FTemplate ? FTemplate->FindObject(AName) : nullptr;
}

void TReport::SetVariable(const QString &AName, const QString &AValue)
{
    for (auto &v : FVariables) {
        if (v.Name.compare(AName, Qt::CaseInsensitive) == 0) {
            v.Value = AValue;
            return;
        }
    }
    FVariables.push_back({AName, AValue});
}

QString TReport::Variable(const QString &AName) const
{
    for (const auto &v : FVariables)
        if (v.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return v.Value;
    return QString();
}

bool TReport::HasVariable(const QString &AName) const
{
    return std::any_of(FVariables.begin(), FVariables.end(),
                       [&](const TVariableDef &v) { return v.Name.compare(AName, Qt::CaseInsensitive) == 0; });
}

bool TReport::PrepareReport()
{
    FPrepared = {};
    FLastError.clear();
    if (!FTemplate) {
        FLastError = QStringLiteral("The report has no template");
        return false;
    }
    try {
        TPreparedReport pages = TLayout(*this, 0).Run();
        if (TLayout::NeedsTotalPages(*this))
            pages = TLayout(*this, int(pages.Pages.size())).Run();
        FPrepared = std::move(pages);
        return true;
    } catch (const Rtl::Exception &e) {
        FLastError = e.Message();
        return false;
    }
}

} // namespace Report
