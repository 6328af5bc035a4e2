/*
 * Helper routines for an installer: reading resources, writing files whole or not at all, creating
 * a desktop entry, placing a window and asking a question in Russian. SaveBytesToFile does the
 * writing; SaveResourceToFile feeds it from LoadResource, and CreateShortcut feeds it the text of
 * the entry. File errors leave it as ESetupError, with the user's wording as the message and the
 * system's own text as the details.
 */
#include "Velmora_setup/TovrinUtils.Setup.h"

#include "Velmora_setup/uPayload.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Widgets/Widgets.Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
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
    // The path a$b 5% comes out as "a\$b 5%%", quotes included. The percent sign is doubled
    // because a single one starts a field code in an Exec line.
    QString quoted;
    for (const QChar c : AText) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

// Why a file could not be written, in the user's words.
QString FileErrorReason(QFileDevice::FileError AError)
{
    switch (AError) {
    case QFileDevice::PermissionsError:
    case QFileDevice::OpenError: return QStringLiteral("нет прав на запись в папку или файл занят");
    case QFileDevice::ResourceError: return QStringLiteral("нет места на диске");
    case QFileDevice::WriteError: return QStringLiteral("ошибка записи на диск");
    case QFileDevice::RenameError: return QStringLiteral("старый файл не удалось заменить");
    default: return QStringLiteral("ошибка файловой системы");
    }
}

[[noreturn]] void RaiseWriteError(const QString &AFileName, QFileDevice::FileError AError, const QString &ADetails)
{
    // Both values go into one arg() call, so a "%2" in the file name is left as it is.
    throw ESetupError(QStringLiteral("Не удалось записать файл %1: %2").arg(AFileName, FileErrorReason(AError)),
                      ADetails);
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

void SaveBytesToFile(const QByteArray &ABytes, const QString &AFileName, bool AExecutable, bool AOwnerOnly)
{
    QSaveFile file(AFileName);
    const auto fail = [&]() {
        // The error is copied before cancelWriting(), which sets an error of its own and would
        // hide the real cause.
        const QFileDevice::FileError error = file.error();
        const QString details = file.errorString();
        file.cancelWriting();
        RaiseWriteError(AFileName, error, details);
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // The mode before the content: a secret is never readable by others, not even half written.
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The bits add up to 0644 for a plain file, 0755 for an executable one, 0600 for owner-only
    // and 0700 for both.
    if (!AOwnerOnly)
        mode |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (AExecutable)
        mode |= AOwnerOnly ? QFileDevice::ExeOwner : QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    file.setPermissions(mode);
    if (file.write(ABytes) != ABytes.size())
        fail();
    // The hook comes after the content is written and before the rename, so a simulated full disk
    // leaves the old file in place.
    if (gFailFileWrite && gFailFileWrite(AFileName)) {
        file.cancelWriting();
        RaiseWriteError(AFileName, QFileDevice::ResourceError, QStringLiteral("No space left on device (test)"));
    }
    if (!file.commit())
        RaiseWriteError(AFileName, file.error(), file.errorString());
}

void SaveResourceToFile(const TResourceSource &ASource, const QString &AName, const QString &AFolder,
                        const QString &AFileName, bool AExecutable)
{
    // The two names are joined as they are, so AFolder must end with a separator. The resource is
    // loaded before the target is opened, so a missing one leaves the disk untouched.
    SaveBytesToFile(LoadResource(ASource, AName), AFolder + AFileName, AExecutable);
}

void CreateShortcut(const QString &ATarget, const QString &ALink, const QString &AArguments, const QString &AIcon)
{
    const QFileInfo target(ATarget);
    const QFileInfo link(ALink);
    // Only the last extension is cut: "Velmora 2.1.lnk" becomes "Velmora 2.1.desktop".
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
    // The wait is limited so that a hanging gio cannot block the install for good. After kill()
    // the second wait collects the process before QProcess is destroyed; if it had ended by
    // itself, that wait returns at once.
    if (!process.waitForFinished(kGioTimeoutMs))
        process.kill();
    process.waitForFinished(kGioTimeoutMs);
}

void CentreOnScreen(QWidget *AWindow)
{
    const QRect area = Widgets::WorkAreaAt(QCursor::pos());
    // For a 1920 x 1080 area at 0,0 and a 400 x 300 window the position is (959 - 199, 539 - 149)
    // = (760, 390). With a null window or an invalid area nothing moves.
    if (AWindow && area.isValid())
        AWindow->move(area.center() - AWindow->rect().center());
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
    // button() gives null for a button not in AButtons, which is skipped. Only the text changes,
    // so exec() still reports the standard button.
    for (const auto &[button, caption] : captions)
        if (QAbstractButton *b = box.button(button))
            b->setText(caption);
    if (AOwner)
        AOwner->window()->activateWindow();
    QApplication::beep();
    return QMessageBox::StandardButton(box.exec());
}

} // namespace TovrinUtils
