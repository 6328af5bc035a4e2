#pragma once

#include <QString>
#include <QUrl>

// Where the client and the installer look for the data server.
namespace TovrinUtils {

// The section of settings.ini that names the data servers, and its three server keys.
inline const QString kSetupSection = QStringLiteral("SETUP");
inline const QString kServerKeys[] = {QStringLiteral("Common_Server"), QStringLiteral("ERP_Server"),
                                      QStringLiteral("CRM_Server")};
// The data server of an installation, used when settings.ini names none: the build's
// VELMORA_SERVER_ADDRESS.
inline const QString kDefaultServerAddress = QStringLiteral(VELMORA_SERVER_ADDRESS);

// The key of deployment.conf that names the data server of a deployment, for a workstation whose
// server is not at the build's address; the installer writes it into the server keys that name
// none, and the client takes it for them.
inline const QString kDeploymentServerKey = QStringLiteral("server");
// The keys of deployment.conf for the self-update: the release key the client trusts (the Base64
// body of its PEM public key) and the heartbeats between two update checks. The installer copies
// them; the client reads them.
inline const QString kDeploymentUpdateKeyKey = QStringLiteral("update_key");
inline const QString kDeploymentUpdateCheckKey = QStringLiteral("update_check_heartbeats");

// A data server's address as the server keys take it: "https://HOST[:PORT]/" (the path "/" or
// none), or "http://" for a loopback host, as the data server serves plain HTTP there only.
inline bool IsServerAddress(const QString &AAddress)
{
    const QUrl url(AAddress, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == u"/"))
        return false;
    if (url.scheme() == u"https")
        return true;
    const QString host = url.host();
    return url.scheme() == u"http" && (host == u"localhost" || host == u"::1" || host.startsWith(u"127."));
}

} // namespace TovrinUtils
