/*
 * Moves settings between an INI object in memory and TgPrimary, and translates folder paths
 * between their Windows and local forms. A caller gets the INI object from Open, passes it to the
 * read or write functions, and calls Save to put changes on disk; the write functions themselves
 * change just the object. Reading the login settings also fills the shared path map, and reading a
 * user's settings sets the flag behind WasRead. That flag, the map and the authorization code's
 * protector are plain globals without a lock, so callers on several threads must order their calls
 * themselves.
 */
#include "Velmora_2/Model/umSettingsFile.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QDir>

namespace SettingsFile {

namespace {

// Set at the end of ReadUserSettings and cleared by ResetReadState; ReadLoginSettings leaves it
// alone, so reading for the login window does not count.
bool gWasRead = false;
// Replaced whole by ReadLoginSettings and SetPathMap, so a pointer to one of its entries must not
// be kept across either call.
TPathMap gPathMap;
// Empty until AuthCodeProtector first needs it, unless SetAuthCodeProtector has put one in before.
std::unique_ptr<DataProtection::TDataProtector> gProtector;

// Prefix and number are joined with nothing between them, so the prefix brings its own underscore:
// "Cashier_" and 7 give "Cashier_7".
QString UserKey(const char *APrefix, int AUserID)
{
    return QLatin1String(APrefix) + QString::number(AUserID);
}

} // namespace

QString SettingsFilePath()
{
    return TovrinUtils::GetAppConfigFolder() + QStringLiteral("settings.ini");
}

Ini::TIniFile Open()
{
    return Ini::TIniFile::Load(SettingsFilePath());
}

void Save(const Ini::TIniFile &AIni)
{
    AIni.Save(SettingsFilePath());
}

bool WasRead()
{
    return gWasRead;
}

void ResetReadState()
{
    gWasRead = false;
}

void ReadLoginSettings(const Ini::TIniFile &AIni, TgPrimary &APrimary, const QString &ADefaultServer)
{
    const QString &s = kSetupSection;
    APrimary.LastSessionIsLocal = AIni.ReadBool(s, QStringLiteral("LastSessionIsLocal"), true);
    const QString code = AIni.ReadString(s, QStringLiteral("AuthCode"), QString());
    // An empty code skips the protector, so none is built just to find that there is nothing to
    // unprotect.
    APrimary.ConnAuthCode = code.isEmpty() ? code : AuthCodeProtector().Unprotect(code).value_or(code);
    APrimary.LastAuthUser = AIni.ReadString(s, QStringLiteral("LastAuthUser"), QString());
    APrimary.LabelsPrinter = AIni.ReadInteger(s, QStringLiteral("LabelsPrinter"), 1);
    APrimary.LabelsFormat = AIni.ReadInteger(s, QStringLiteral("LabelsFormat"), 3);
    APrimary.Opt_show_logo = AIni.ReadBool(s, QStringLiteral("OPT_SHOW_LOGO"), true);
    APrimary.Opt_show_req = AIni.ReadBool(s, QStringLiteral("OPT_SHOW_REQ"), true);
    APrimary.Opt_show_barqr_code = AIni.ReadBool(s, QStringLiteral("OPT_SHOW_BARQR_CODE"), true);
    APrimary.Opt_show_stamp = AIni.ReadBool(s, QStringLiteral("OPT_SHOW_STAMP"), true);
    APrimary.Opt_show_signature = AIni.ReadBool(s, QStringLiteral("OPT_SHOW_SIGNATURE"), true);
    // The local flag wins over the three server keys: their stored values are not looked at here,
    // but they stay in the file for a later session that is not local.
    if (APrimary.LastSessionIsLocal) {
        APrimary.Common_Server = kLocalServerAddress;
        APrimary.ERP_Server = kLocalServerAddress;
        APrimary.CRM_Server = kLocalServerAddress;
    } else {
        const auto server = [&](const QString &AKey) {
            // Trimmed first, so an address of blanks counts as missing and takes the default too.
            const QString address = AIni.ReadString(s, AKey, QString()).trimmed();
            return address.isEmpty() ? ADefaultServer : address;
        };
        APrimary.Common_Server = server(QStringLiteral("Common_Server"));
        APrimary.ERP_Server = server(QStringLiteral("ERP_Server"));
        APrimary.CRM_Server = server(QStringLiteral("CRM_Server"));
    }
    gPathMap = ReadPathMap(AIni);
}

void ReadUserSettings(const Ini::TIniFile &AIni, int AUserID, TgPrimary &APrimary)
{
    const QString &s = kSetupSection;
    const auto text = [&](const char *APrefix, const QString &ADefault) {
        return AIni.ReadString(s, UserKey(APrefix, AUserID), ADefault);
    };
    const auto flag = [&](const char *APrefix) { return AIni.ReadBool(s, UserKey(APrefix, AUserID), false); };
    const auto number = [&](const char *APrefix, int ADefault) {
        return AIni.ReadInteger(s, UserKey(APrefix, AUserID), ADefault);
    };
    APrimary.PERSSET_CashBox_vendor = text("CashBox_vendor_", QStringLiteral("Атол"));
    APrimary.PERSSET_CashBox_ffd_ver = text("CashBox_ffd_ver_", QStringLiteral("1.05"));
    APrimary.PERSSET_CashBox_kvit_ver = text("CashBox_kvit_ver_", QStringLiteral("Сокращенная"));
    APrimary.PERSSET_CashBox_is_active = flag("CashBox_is_active_");
    APrimary.PERSSET_CashBox_is_barc_check = flag("CashBox_is_barc_check_");
    APrimary.PERSSET_CashBox_is_barc_kvit = flag("CashBox_is_barc_kvit_");
    APrimary.PERSSET_Cashier = text("Cashier_", QString());
    APrimary.PERSSET_Cashier_INN = text("Cashier_INN_", QString());
    APrimary.PERSSET_OrderBlankViewID = number("OrderBlankViewID_", 1);
    APrimary.PERSSET_TechcardViewID = number("TechcardViewID_", 1);
    APrimary.PERSSET_Act_af_cr_order = number("Act_af_cr_order_", 0);
    APrimary.CurTasksFilterId = number("CurTasksFilterId_", -2);
    // Set once the user's values are in APrimary; an exit that wrote without them would put values
    // that were not loaded over the stored ones.
    gWasRead = true;
}

void WriteLoginKeys(Ini::TIniFile &AIni, const QString &AUserName, const QString &AAuthCode)
{
    AIni.WriteString(kSetupSection, QStringLiteral("LastAuthUser"), AUserName);
    QString stored;
    if (!AAuthCode.isEmpty()) {
        // Never in the clear: without a place for the key the code is not kept and is asked again.
        try {
            stored = AuthCodeProtector().Protect(AAuthCode);
        } catch (const Rtl::Exception &) {
        }
    }
    // Written even when empty, so an empty code, or one that could not be protected, also wipes
    // the value stored before.
    AIni.WriteString(kSetupSection, QStringLiteral("AuthCode"), stored);
}

// AUserID must be the user whose settings were read, or one user's choices land under another's
// keys. The label, print-form and document-filter keys carry no user number and are shared between
// the users of this file.
void WriteExitKeys(Ini::TIniFile &AIni, int AUserID, const TgPrimary &APrimary)
{
    const QString &s = kSetupSection;
    AIni.WriteInteger(s, QStringLiteral("LabelsFormat"), APrimary.LabelsFormat);
    AIni.WriteInteger(s, QStringLiteral("LabelsPrinter"), APrimary.LabelsPrinter);
    AIni.WriteInteger(s, QStringLiteral("CurBkDocFilterOurFirmId"), APrimary.CurBkDocFilterOurFirmId);
    AIni.WriteInteger(s, QStringLiteral("CurBkDocFilterStatusID"), APrimary.CurBkDocFilterStatusID);
    AIni.WriteInteger(s, QStringLiteral("CurBkDocFilterManagerID"), APrimary.CurBkDocFilterManagerID);
    AIni.WriteInteger(s, QStringLiteral("CurBkDocSchID"), APrimary.CurBkDocSchID);
    AIni.WriteInteger(s, UserKey("OrderBlankViewID_", AUserID), APrimary.PERSSET_OrderBlankViewID);
    AIni.WriteInteger(s, UserKey("TechcardViewID_", AUserID), APrimary.PERSSET_TechcardViewID);
    AIni.WriteInteger(s, UserKey("Act_af_cr_order_", AUserID), APrimary.PERSSET_Act_af_cr_order);
    AIni.WriteInteger(s, UserKey("CurTasksFilterId_", AUserID), APrimary.CurTasksFilterId);
    AIni.WriteBool(s, QStringLiteral("Opt_show_logo"), APrimary.Opt_show_logo);
    AIni.WriteBool(s, QStringLiteral("Opt_show_req"), APrimary.Opt_show_req);
    AIni.WriteBool(s, QStringLiteral("Opt_show_barqr_code"), APrimary.Opt_show_barqr_code);
    AIni.WriteBool(s, QStringLiteral("Opt_show_stamp"), APrimary.Opt_show_stamp);
    AIni.WriteBool(s, QStringLiteral("Opt_show_signature"), APrimary.Opt_show_signature);
}

// Keeps the order ReadSection gives. That order decides between matching prefixes of equal length,
// because the searches below replace a match just for a longer one.
TPathMap ReadPathMap(const Ini::TIniFile &AIni)
{
    TPathMap map;
    for (const QString &prefix : AIni.ReadSection(kPathsSection))
        map.emplace_back(prefix, AIni.ReadString(kPathsSection, prefix, QString()));
    return map;
}

QString MapWindowsPath(const TPathMap &AMap, const QString &APath)
{
    const std::pair<QString, QString> *best = nullptr;
    for (const auto &entry : AMap)
        if (!entry.first.isEmpty() && APath.startsWith(entry.first, Qt::CaseInsensitive) &&
            (!best || entry.first.size() > best->first.size()))
            best = &entry;
    // With "\\srv\docs\" mapped to "/mnt/docs/", the path "\\SRV\docs\a\b.txt" becomes
    // "/mnt/docs/a\b.txt" here and "/mnt/docs/a/b.txt" after the replacement. Without a match the
    // backslashes are still turned, so "a\b" gives "a/b".
    QString path = best ? best->second + APath.mid(best->first.size()) : APath;
    return path.replace(u'\\', u'/');
}

QString LocalFolder(const TPathMap &AMap, const QString &APath)
{
    const QString path = MapWindowsPath(AMap, APath.trimmed());
    // A drive letter left unmapped names another machine's disk, not a folder of this user.
    const bool drive = path.size() >= 2 && path.at(1) == u':';
    // The drive test is needed beside isRelativePath because a Unix system takes "D:/docs" for a
    // relative path, which would put it under the data folder.
    if (path.isEmpty() || drive || !QDir::isRelativePath(path))
        return path;
    return TovrinUtils::GetAppDataFolder() + path;
}

QString UnmapWindowsPath(const TPathMap &AMap, const QString &APath)
{
    const std::pair<QString, QString> *best = nullptr;
    // Local prefixes are compared with regard to letter case, unlike the Windows prefixes in
    // MapWindowsPath.
    for (const auto &entry : AMap)
        if (!entry.second.isEmpty() && APath.startsWith(entry.second) &&
            (!best || entry.second.size() > best->second.size()))
            best = &entry;
    if (!best)
        return APath;
    QString rest = APath.mid(best->second.size());
    return best->first + rest.replace(u'/', u'\\');
}

QString MapLocalPath(const TPathMap &AMap, const QString &APath)
{
    const std::pair<QString, QString> *best = nullptr;
    for (const auto &entry : AMap) {
        QString local = entry.second;
        if (local.isEmpty())
            continue;
        // A closing slash on both sides makes the prefix match whole folder names: "/mnt/docs"
        // fits "/mnt/docs/a" but not "/mnt/docs2".
        if (!local.endsWith(u'/'))
            local += u'/';
        const QString folder = APath.endsWith(u'/') ? APath : APath + u'/';
        if (folder.startsWith(local) && (!best || entry.second.size() > best->second.size()))
            best = &entry;
    }
    if (!best)
        return APath.endsWith(u'/') ? APath : APath + u'/';
    QString local = best->second;
    if (!local.endsWith(u'/'))
        local += u'/';
    QString windows = best->first;
    if (!windows.endsWith(u'\\'))
        windows += u'\\';
    // With "/mnt/docs" mapped to "\\srv\docs", the folder "/mnt/docs/a" leaves "a/" here and
    // returns as "\\srv\docs\a\". The folder "/mnt/docs" itself leaves nothing and returns as
    // "\\srv\docs\".
    QString rest = (APath.endsWith(u'/') ? APath : APath + u'/').mid(local.size());
    return windows + rest.replace(u'/', u'\\');
}

const TPathMap &PathMap()
{
    return gPathMap;
}

void SetPathMap(TPathMap AMap) { gPathMap = std::move(AMap); }

// Built on first use, so a protector put in earlier keeps the default stores from being created.
// The reference holds until SetAuthCodeProtector replaces the object.
DataProtection::TDataProtector &AuthCodeProtector()
{
    if (!gProtector) {
        std::vector<std::unique_ptr<DataProtection::IKeyStore>> stores;
        stores.push_back(std::make_unique<DataProtection::TSecretServiceStore>(
            QLatin1String(TovrinUtils::kAppFolderName), QStringLiteral("AuthCode key")));
        stores.push_back(std::make_unique<DataProtection::TKeyFileStore>(TovrinUtils::GetAppConfigFolder() +
                                                                         QStringLiteral("authcode.key")));
        gProtector = std::make_unique<DataProtection::TDataProtector>(std::move(stores));
    }
    return *gProtector;
}

// Takes ownership and destroys the previous protector. After a null pointer the next
// AuthCodeProtector call builds the default one again.
void SetAuthCodeProtector(std::unique_ptr<DataProtection::TDataProtector> AProtector)
{
    gProtector = std::move(AProtector);
}

} // namespace SettingsFile
