#include "Velmora_setup/TovrinUtils.Setup.h"

#include "Velmora_setup/uPayload.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace TovrinUtils {

namespace {

inline const QString kClientResource = QStringLiteral("VELMORA");
constexpr int kGioTimeoutMs = 5000;

// A value of a desktop entry's Exec key: quoted, with the characters the format reserves escaped.
QString ExecArgument(const QString &AText)
{
    QString quoted;
    for (const QChar c : AText) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

} // namespace

QByteArray LoadResource(const TResourceSource &ASource, const QString &AName)
{
    if (AName == kClientResource)
        return Payload::ReadProgram(ASource.PackageFile);
    QFile file(QStringLiteral(":/setup/") + AName);
    if (!file.open(QIODevice::ReadOnly))
        throw Rtl::Exception(QStringLiteral("Ресурс %1 не найден").arg(AName));
    return file.readAll();
}

void SaveBytesToFile(const QByteArray &ABytes, const QString &AFileName, bool AExecutable)
{
    QSaveFile file(AFileName);
    const auto fail = [&]() {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Rtl::EInOutError(QStringLiteral("Не удалось записать файл %1: %2").arg(AFileName, reason));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    if (file.write(ABytes) != ABytes.size())
        fail();
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther;
    if (AExecutable)
        mode |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    file.setPermissions(mode);
    if (gFailFileWrite && gFailFileWrite(AFileName)) {
        file.cancelWriting();
        throw Rtl::EInOutError(QStringLiteral("Не удалось записать файл %1: нет места на диске").arg(AFileName));
    }
    if (!file.commit())
        throw Rtl::EInOutError(QStringLiteral("Не удалось записать файл %1: %2").arg(AFileName, file.errorString()));
}

void SaveResourceToFile(const TResourceSource &ASource, const QString &AName, const QString &AFolder,
                        const QString &AFileName, bool AExecutable)
{
    SaveBytesToFile(LoadResource(ASource, AName), AFolder + AFileName, AExecutable);
}

void CreateShortcut(const QString &ATarget, const QString &ALink, const QString &AArguments, const QString &AIcon)
{
    const QFileInfo target(ATarget);
    const QFileInfo link(ALink);
    const QString linkFile = link.path() + u'/' + link.completeBaseName() + QStringLiteral(".desktop");
    QString exec = ExecArgument(target.absoluteFilePath());
    if (!AArguments.isEmpty())
        exec += u' ' + AArguments;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Version=1.0\n"
                                         "Name=Velmora\n"
                                         "Comment=Управление типографией\n"
                                         "Exec=%1\n"
                                         "Path=%2\n"
                                         "Icon=%3\n"
                                         "Terminal=false\n"
                                         "Categories=Office;\n")
                              .arg(exec, target.absolutePath(), AIcon);
    SaveBytesToFile(entry.toUtf8(), linkFile, true);
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        return;
    QProcess process;
    process.start(gio, {QStringLiteral("set"), linkFile, QStringLiteral("metadata::trusted"), QStringLiteral("true")});
    if (!process.waitForFinished(kGioTimeoutMs))
        process.kill();
    process.waitForFinished(kGioTimeoutMs);
}

QMessageBox::StandardButton LocalizedMessageDlg(QWidget *AOwner, const QString &ACaption, const QString &AText,
                                                QMessageBox::Icon AType, QMessageBox::StandardButtons AButtons)
{
    QMessageBox box(AType, ACaption, AText, AButtons, AOwner ? AOwner->window() : nullptr);
    const std::pair<QMessageBox::StandardButton, QString> captions[] = {
        {QMessageBox::Yes, QStringLiteral("Да")},
        {QMessageBox::No, QStringLiteral("Нет")},
        {QMessageBox::Cancel, QStringLiteral("Отмена")},
    };
    for (const auto &[button, caption] : captions)
        if (QAbstractButton *b = box.button(button))
            b->setText(caption);
    if (AOwner)
        AOwner->window()->activateWindow();
    QApplication::beep();
    return QMessageBox::StandardButton(box.exec());
}

} // namespace TovrinUtils
