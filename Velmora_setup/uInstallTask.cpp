/*
 * Installs the client for one user and starts it, reporting failure by exceptions. InstallTaskProc
 * reads the program from the package, makes the folders and writes the files; InstallDeployment
 * then checks and copies the deployment file, and the server it returns goes to FillServerKeys.
 * FailureText and TSetupLog::Failure turn an exception into text for the user and the log. Paths
 * are joined by plain concatenation, so the folders in TSetupFolders must end in "/".
 */
#include "Velmora_setup/uInstallTask.h"

#include "TovrinUtils/TovrinUtils.Servers.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.KeyValueFile.h"
#include "Platform/Ini/Ini.File.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/RunMarker/RunMarker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace InstallTask {

namespace {

QString WithDelimiter(const QString &APath)
{
    return APath.endsWith(u'/') ? APath : APath + u'/';
}

QString UnderLocation(QStandardPaths::StandardLocation ALocation, const QString &AName)
{
    return WithDelimiter(QDir(QStandardPaths::writableLocation(ALocation)).filePath(AName));
}

// The nearest folder of APath that exists.
QString ExistingParent(const QString &APath)
{
    QFileInfo info(QDir::cleanPath(APath));
    // Climbs one level a turn: with /home/u present and /home/u/a/b missing, it tries /home/u/a
    // and stops at /home/u. The root is its own parent, so comparing the two paths ends the loop
    // there.
    while (!info.exists() && info.absoluteFilePath() != info.absolutePath())
        info = QFileInfo(info.absolutePath());
    return info.absoluteFilePath();
}

void MakeFolder(const QString &APath)
{
    if (QDir().mkpath(APath))
        return;
    // mkpath reports no more than false, so the reason is worked out afterwards from the nearest
    // existing path: a file in the way, a folder without write permission, or else the file
    // system.
    const QFileInfo parent(ExistingParent(APath));
    const QString reason = !parent.isDir() ? QStringLiteral("на её месте есть файл %1").arg(parent.filePath())
                           : !parent.isWritable()
                               ? QStringLiteral("нет прав на запись в папку %1").arg(parent.filePath())
                               : QStringLiteral("ошибка файловой системы");
    throw TovrinUtils::ESetupError(QStringLiteral("Не удалось создать папку %1: %2").arg(APath, reason),
                                   QStringLiteral("mkpath failed below %1").arg(parent.filePath()));
}

// A server key that names a server stays: an update must not take the workstation off the
// server it works with. Empty or missing keys get AServer: the deployment's, else the build's.
void FillServerKeys(const QString &AFileName, const QString &AServer)
{
    Ini::TIniFile ini = Ini::TIniFile::Load(AFileName);
    // Values of blanks alone count as empty. The file is saved only if a key was filled, so
    // settings that already name their servers are not rewritten.
    bool changed = false;
    for (const QString &key : TovrinUtils::kServerKeys)
        if (ini.ReadString(TovrinUtils::kSetupSection, key, QString()).trimmed().isEmpty()) {
            ini.WriteString(TovrinUtils::kSetupSection, key,
                            AServer.isEmpty() ? TovrinUtils::kDefaultServerAddress : AServer);
            changed = true;
        }
    if (changed)
        ini.Save(AFileName);
}

} // namespace

TSetupLog::TSetupLog(const QString &AFileName, TMode AMode)
{
    if (AFileName.isEmpty())
        return;
    FFile.setFileName(AFileName);
    const QIODevice::OpenMode mode = AMode == TMode::lmAppend ? QIODevice::Append : QIODevice::Truncate;
    // A failed open leaves FFile closed, the state that Line and FileName test; the caller gets no
    // exception.
    if (!FFile.open(QIODevice::WriteOnly | mode))
        FFile.setFileName(QString());
}

void TSetupLog::Line(const QString &AText)
{
    if (!FFile.isOpen())
        return;
    FFile.write(
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) + AText + u'\n').toUtf8());
    // Flushing each line hands it to the system at once, so the log still shows the last step
    // reached if the process dies during an install.
    FFile.flush();
}

void TSetupLog::Failure(const std::exception &AError)
{
    QString text = QStringLiteral("Не удалось завершить установку: %1").arg(FailureText(AError));
    if (const auto *step = dynamic_cast<const TovrinUtils::ESetupError *>(&AError); step && !step->Details().isEmpty())
        text += QStringLiteral(" (%1)").arg(step->Details());
    Line(text);
}

QString WindowLogFile(const TSetupFolders &AFolders) { return AFolders.Cache + QStringLiteral("logs/setup.log"); }

QString FailureText(const std::exception &AError)
{
    if (const auto *rtl = dynamic_cast<const Rtl::Exception *>(&AError))
        return rtl->Message();
    return QString::fromUtf8(AError.what());
}

TSetupFolders TSetupFolders::Default()
{
    const QString appName = QString::fromLatin1(TovrinUtils::kAppFolderName);
    TSetupFolders folders;
    folders.Install = UnderLocation(QStandardPaths::GenericDataLocation, appName);
    folders.Cache = UnderLocation(QStandardPaths::GenericCacheLocation, appName);
    folders.Config = UnderLocation(QStandardPaths::GenericConfigLocation, appName);
    folders.Applications = WithDelimiter(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation));
    folders.Desktop = WithDelimiter(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    return folders;
}

bool IsClientRunning()
{
    return RunMarker::IsMarkerHeld(RunMarker::kClientMarker);
}

QString FindSettingsFile(const QString &AFolder)
{
    const QDir folder(AFolder);
    if (QFileInfo(folder.filePath(kSettingsFile)).isFile())
        return folder.filePath(kSettingsFile);
    // Hidden files are looked at too, and the first match in name order wins if several spellings
    // exist.
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        if (file.fileName().compare(kSettingsFile, Qt::CaseInsensitive) == 0)
            return file.filePath();
    return QString();
}

// The order limits what a failure leaves behind: the package is read before the disk changes, and
// the menu and desktop entries come last, so an earlier step that throws adds no entry for an
// unfinished installation. TfrmMAIN runs this on a pool thread, so it must not touch widgets.
void InstallTaskProc(const TSetupFolders &AFolders, const TovrinUtils::TResourceSource &ASource)
{
    const QByteArray client = TovrinUtils::LoadResource(ASource, QStringLiteral("VELMORA"));
    const QString images = AFolders.Cache + QStringLiteral("images/");
    for (const QString &folder : {AFolders.Install, images, AFolders.Cache + QStringLiteral("logs/"),
                                  AFolders.Cache + QStringLiteral("mail_cache/"), AFolders.Cache + QStringLiteral("updates/"),
                                  AFolders.Config, AFolders.Applications, AFolders.Desktop})
        MakeFolder(folder);

    // A client started since the window checked would keep running the old program.
    if (IsClientRunning())
        throw Rtl::Exception(QStringLiteral("Программа Velmora запущена"));
    TovrinUtils::SaveBytesToFile(client, AFolders.Install + kProgramFile, true);
    TovrinUtils::SaveResourceToFile(ASource, QStringLiteral("HISTORY"), AFolders.Install, QStringLiteral("History.txt"));
    TovrinUtils::SaveResourceToFile(ASource, QStringLiteral("ICON"), AFolders.Install, kIconFile);
    TovrinUtils::SaveResourceToFile(ASource, QStringLiteral("IMAGE_MEN"), images, QStringLiteral("img_men_avatar.png"));
    TovrinUtils::SaveResourceToFile(ASource, QStringLiteral("IMAGE_WOMEN"), images, QStringLiteral("img_women_avatar.png"));

    // An existing settings file keeps its values; the packaged one is written only when none is
    // found. FillServerKeys then works on whichever of the two is there.
    QString settings = FindSettingsFile(AFolders.Config);
    if (settings.isEmpty()) {
        settings = AFolders.Config + kSettingsFile;
        TovrinUtils::SaveResourceToFile(ASource, QStringLiteral("SETTINGS"), AFolders.Config, kSettingsFile);
    }
    // A deployment file that would be refused stops the install before the settings change.
    const QString server =
        ASource.DeploymentFile.isEmpty() ? QString() : InstallDeployment(ASource.DeploymentFile, AFolders.Config);
    FillServerKeys(settings, server);

    const QString program = AFolders.Install + kProgramFile;
    const QString icon = AFolders.Install + kIconFile;
    TovrinUtils::CreateShortcut(program, AFolders.Applications + kProgramFile, QString(), icon);
    TovrinUtils::CreateShortcut(program, AFolders.Desktop + kProgramFile, QString(), icon);
}

QString DeploymentBeside(const QString &APackageFile)
{
    if (APackageFile.isEmpty())
        return QString();
    const QString file = QFileInfo(APackageFile).dir().filePath(kDeploymentFile);
    return QFileInfo(file).isFile() ? file : QString();
}

// Reads AFile twice: as raw lines for the copy and as parsed entries for the checks. Apart from
// ca_file lines the copy repeats the source byte for byte, comments included. refuse always
// throws, so the code after a check can rely on its having passed.
QString InstallDeployment(const QString &AFile, const QString &AConfigFolder)
{
    const auto refuse = [&](const QString &AWhy, const QString &ADetails = QString()) {
        throw TovrinUtils::ESetupError(QStringLiteral("Файл параметров развёртывания %1 не подходит: %2").arg(AFile, AWhy),
                                       ADetails);
    };
    QFile source(AFile);
    if (!source.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("он не читается"), source.errorString());
    QList<QByteArray> lines = source.readAll().split('\n');
    const DataServer::TKeyValueFile file = DataServer::ReadKeyValueFile(AFile);
    if (!file.ReadError.isEmpty())
        refuse(QStringLiteral("он не читается"), file.ReadError);
    if (file.BadLine > 0)
        refuse(QStringLiteral("в строке %1 ожидается ключ=значение").arg(file.BadLine));
    QString secret;
    QString salt;
    QString certificate;
    QString server;
    for (const DataServer::TKeyValue &entry : file.Entries) {
        if (entry.Key == u"credentials_secret")
            secret = entry.Value;
        else if (entry.Key == u"login_salt")
            salt = entry.Value;
        else if (entry.Key == TovrinUtils::kDeploymentServerKey) {
            server = entry.Value;
            if (!TovrinUtils::IsServerAddress(server))
                refuse(QStringLiteral("в строке %1 адрес сервера %2 не вида https://сервер:порт/")
                           .arg(entry.Line)
                           .arg(server));
        } else if (entry.Key == u"ca_file" && !entry.Value.isEmpty()) {
            // A relative name is taken from the deployment file's folder, an absolute one stays as
            // it is: /media/usb/deployment.conf with ca_file=certs/ca.pem reads
            // /media/usb/certs/ca.pem, and the copied line becomes ca_file=ca.pem. Entry lines
            // count from 1, the list from 0.
            certificate = QFileInfo(QFileInfo(AFile).dir(), entry.Value).absoluteFilePath();
            // The copy lies beside the installed file, which names it by its bare name.
            lines[entry.Line - 1] = "ca_file=" + QFileInfo(certificate).fileName().toUtf8();
        } else if (entry.Key != u"ca_file" && entry.Key != TovrinUtils::kDeploymentUpdateKeyKey
                   && entry.Key != TovrinUtils::kDeploymentUpdateCheckKey)
            refuse(QStringLiteral("неизвестный ключ %1 в строке %2").arg(entry.Key).arg(entry.Line));
    }
    if (!DataServer::IsValidCredentialsSecret(secret))
        refuse(QStringLiteral("в нём нет верного credentials_secret"));
    if (!DataServer::IsValidLoginSalt(salt))
        refuse(QStringLiteral("в нём нет верной login_salt"));
    QByteArray certificateBytes;
    if (!certificate.isEmpty()) {
        QFile pem(certificate);
        if (!pem.open(QIODevice::ReadOnly))
            refuse(QStringLiteral("не читается сертификат %1, который он называет").arg(certificate), pem.errorString());
        certificateBytes = pem.readAll();
        const QString name = QFileInfo(certificate).fileName();
        // The certificate keeps its own name in the configuration folder, where these two names
        // would collide with the deployment file and the settings. The settings name is compared
        // in any case because FindSettingsFile would accept "Settings.INI" too.
        if (name == kDeploymentFile || name.compare(kSettingsFile, Qt::CaseInsensitive) == 0)
            refuse(QStringLiteral("сертификат не может называться %1").arg(name));
    }
    // The first write comes after the last check, with the certificate's bytes already in memory.
    // The certificate goes before deployment.conf, so a failed copy leaves no new deployment.conf
    // naming a certificate that is not there.
    MakeFolder(AConfigFolder);
    if (!certificate.isEmpty())
        TovrinUtils::SaveBytesToFile(certificateBytes, AConfigFolder + QFileInfo(certificate).fileName(), false);
    TovrinUtils::SaveBytesToFile(lines.join('\n'), AConfigFolder + kDeploymentFile, false, true);
    return server;
}

bool StartClient(const QString &AInstallFolder, QString &AError, const QString &AUpdateFailure)
{
    QProcess process;
    process.setProgram(AInstallFolder + kProgramFile);
    process.setWorkingDirectory(AInstallFolder);
    if (!AUpdateFailure.isEmpty()) {
        // An environment set on the process replaces the inherited one, so the variable is added
        // to a full copy; alone, it would leave the client without PATH, HOME and the rest.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(TovrinUtils::kUpdateFailureVariable), AUpdateFailure);
        process.setProcessEnvironment(environment);
    }
    // The detached client outlives both the local QProcess and the installer. true means that it
    // was launched, not that it goes on running; AError is written only on failure.
    if (process.startDetached())
        return true;
    AError = process.errorString();
    return false;
}

} // namespace InstallTask
