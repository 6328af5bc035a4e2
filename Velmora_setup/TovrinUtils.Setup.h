#pragma once

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// The routines of the shared utility unit that only the installer uses.
namespace TovrinUtils {

// Where resources come from: the client program from the payload of APackage, everything else
// from the installer's own resources (":/setup/<name>").
struct TResourceSource {
    QString PackageFile;
    // The deployment file the installation takes (with the certificate file it names); empty:
    // none.
    QString DeploymentFile;
};

// A step of the install that failed: Message() says what and why in the user's words; Details()
// adds what the system reported, for the log.
class ESetupError : public Rtl::EInOutError {
public:
    ESetupError(const QString &AMessage, const QString &ADetails) : Rtl::EInOutError(AMessage), FDetails(ADetails) {}
    const QString &Details() const noexcept { return FDetails; }

private:
    QString FDetails;
};

// Test hook: called before each file is committed; true makes that write fail as a full disk
// would.
inline std::function<bool(const QString &AFileName)> gFailFileWrite;

// The content of the resource AName; Rtl::Exception "Ресурс <name> не найден" when there is none.
QByteArray LoadResource(const TResourceSource &ASource, const QString &AName);
// Writes the resource to AFolder + AFileName through a temporary file renamed over the old one,
// so a failure leaves the old file or none, never part of one; AExecutable sets mode 0755.
// Raises ESetupError naming the file and the reason on a file error.
void SaveResourceToFile(const TResourceSource &ASource, const QString &AName, const QString &AFolder,
                        const QString &AFileName, bool AExecutable = false);
// The same for bytes at hand; AOwnerOnly keeps the file from the group and others (mode 0600).
void SaveBytesToFile(const QByteArray &ABytes, const QString &AFileName, bool AExecutable, bool AOwnerOnly = false);
// A desktop entry starting ATarget (working folder its folder, AArguments after it, AIcon as its
// picture), saved as ALink with the extension replaced by ".desktop", executable, and marked
// trusted where the desktop's gio tool exists (a refusal there is not an error).
void CreateShortcut(const QString &ATarget, const QString &ALink, const QString &AArguments, const QString &AIcon);
// Places the window in the middle of the screen under the mouse pointer.
void CentreOnScreen(QWidget *AWindow);
// The message box with Russian button captions, centred over AOwner, after a beep.
QMessageBox::StandardButton LocalizedMessageDlg(QWidget *AOwner, const QString &ACaption, const QString &AText,
                                                QMessageBox::Icon AType, QMessageBox::StandardButtons AButtons);

} // namespace TovrinUtils
