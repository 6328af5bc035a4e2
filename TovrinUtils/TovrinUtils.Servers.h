#pragma once

#include <QString>

// Where the client and the installer look for the data server.
namespace TovrinUtils {

// The section of settings.ini that names the data servers, and its three server keys.
inline const QString kSetupSection = QStringLiteral("SETUP");
inline const QString kServerKeys[] = {QStringLiteral("Common_Server"), QStringLiteral("ERP_Server"),
                                      QStringLiteral("CRM_Server")};
// The data server of an installation, used when settings.ini names none: the build's
// VELMORA_SERVER_ADDRESS.
inline const QString kDefaultServerAddress = QStringLiteral(VELMORA_SERVER_ADDRESS);

} // namespace TovrinUtils
