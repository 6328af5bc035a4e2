// The release key the client is built with, alone in its unit: a program that defines the key
// itself (a test's client with a key of its own) links without this one.

#include "Velmora_2/Model/umUpdateManager.h"

#include "Platform/DataServer/DataServer.UpdatePackage.h"

QByteArray TUpdateManager::BuiltInPublicKey()
{
    return DataServer::PublicKeyPemFromBody(QByteArrayLiteral(VELMORA_UPDATE_PUBLIC_KEY));
}
