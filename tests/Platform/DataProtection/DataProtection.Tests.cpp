/*
 * Checks that TDataProtector turns a text into a "dp1:" string and back, with its key held either
 * in a key file or in the desktop keyring. A protector takes an ordered list of key stores; the
 * tests build a new one over the same place whenever they want the key to be read back instead of
 * remembered. The file tests work in a temporary folder. The keyring test first starts a bus and a
 * keyring daemon of its own, points the process at them, and is skipped where they cannot run.
 */
#include "Platform/DataProtection/DataProtection.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include "tests/support/ChildProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace DataProtection;

namespace {

// The protector owns its single store, so two calls with the same path share nothing but the file
// on disk.
std::unique_ptr<TDataProtector> OverKeyFile(const QString &APath)
{
    std::vector<std::unique_ptr<IKeyStore>> stores;
    stores.push_back(std::make_unique<TKeyFileStore>(APath));
    return std::make_unique<TDataProtector>(std::move(stores));
}

// GoogleTest builds the fixture anew for each test, so every test starts with an empty folder. The
// "config" subfolder is not created here; Protect has to succeed without it.
class KeyFileProtection : public ::testing::Test {
protected:
    QString KeyPath() const { return FDir.filePath(QStringLiteral("config/authcode.key")); }
    QTemporaryDir FDir;
};

TEST_F(KeyFileProtection, Protect_RoundTripsUnderAKeyFileOnlyTheUserReads)
{
    auto protector = OverKeyFile(KeyPath());
    const QString sealed = protector->Protect(QStringLiteral("1111-2222"));
    EXPECT_FALSE(sealed.contains(QStringLiteral("1111")));
    EXPECT_TRUE(sealed.startsWith(QStringLiteral("dp1:")));
    EXPECT_NE(protector->Protect(QStringLiteral("1111-2222")), sealed) << "every text gets its own nonce";
    // Owner bits are left out of the mask, so the check does not depend on which of them the store
    // sets.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(KeyPath()).permissions() & others, QFileDevice::Permissions());
    // Another process of the same user reads the same key from the file.
    EXPECT_EQ(OverKeyFile(KeyPath())->Unprotect(sealed), QStringLiteral("1111-2222"));
    // Cyrillic text shows that characters outside Latin-1 survive the way to bytes and back.
    EXPECT_EQ(OverKeyFile(KeyPath())->Unprotect(protector->Protect(QStringLiteral("код"))), QStringLiteral("код"));
}

TEST_F(KeyFileProtection, Unprotect_RefusesWhatItDidNotProtect)
{
    auto protector = OverKeyFile(KeyPath());
    // Nothing protected yet: a plain code makes no key.
    EXPECT_EQ(protector->Unprotect(QStringLiteral("1111-2222")), std::nullopt);
    // Has to come before the first Protect, which creates the key file.
    EXPECT_FALSE(QFileInfo::exists(KeyPath()));

    const QString sealed = protector->Protect(QStringLiteral("1111-2222"));
    // The prefix takes indexes 0 to 3, so index 20 is the seventeenth Base64 character. Swapping A
    // for B, or anything else for A, guarantees a changed character that is still valid Base64.
    QString tampered = sealed;
    // A character inside the cipher text, not in the padding bits.
    tampered[20] = tampered[20] == u'A' ? u'B' : u'A';
    // "Truncated" keeps the prefix and 16 Base64 characters, which decode to 12 whole bytes, so
    // its refusal cannot come from the decoding.
    const std::vector<std::pair<const char *, QString>> cases = {
        {"Plain", QStringLiteral("1111-2222")},
        {"Empty", QString()},
        {"PrefixOnly", QStringLiteral("dp1:")},
        {"BadBase64", QStringLiteral("dp1:***")},
        {"Truncated", sealed.left(20)},
        {"Tampered", tampered},
    };
    for (const auto &[name, text] : cases)
        EXPECT_EQ(protector->Unprotect(text), std::nullopt) << name;
}

TEST_F(KeyFileProtection, Unprotect_FailsUnderAnotherKey)
{
    const QString sealed = OverKeyFile(KeyPath())->Protect(QStringLiteral("1111-2222"));
    ASSERT_TRUE(QFile::remove(KeyPath()));
    auto other = OverKeyFile(KeyPath());
    // Creates the new key. Unprotect makes none itself, so without this call the refusal would
    // show a missing key and not a wrong one.
    other->Protect(QStringLiteral("x"));
    EXPECT_EQ(other->Unprotect(sealed), std::nullopt);
}

TEST_F(KeyFileProtection, Protect_WithoutAnyPlaceForTheKeyRaises)
{
    // A regular file stands where the key's folder should be, so the folder cannot be made
    // whatever rights the user running the tests has.
    QFile blocker(FDir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto protector = OverKeyFile(FDir.filePath(QStringLiteral("file/authcode.key")));
    EXPECT_THROW(protector->Protect(QStringLiteral("1111")), Rtl::Exception);
}

// A private session bus with an unlocked keyring, started for the test and stopped after it.
class SecretServiceProtection : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || keyring.isEmpty())
            GTEST_SKIP() << "no Secret Service here: dbus-daemon or gnome-keyring-daemon is not installed";
        QByteArray address;
        if (!FBus.Start(dbus, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")})
            || !FBus.NextLine(address, 10000))
            GTEST_SKIP() << "no Secret Service here: the session bus did not start";
        // Must precede the first sessionBus() call: Qt opens that connection once per process,
        // from this address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
        qputenv("XDG_RUNTIME_DIR", FDir.path().toUtf8());
        qputenv("XDG_DATA_HOME", FDir.filePath(QStringLiteral("data")).toUtf8());
        if (!FKeyring.Start(keyring, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                      QStringLiteral("--components=secrets")}))
            GTEST_SKIP() << "no Secret Service here: gnome-keyring-daemon did not start";
        // With --unlock the daemon reads the password from its standard input up to the end, hence
        // the close right after the write.
        FKeyring.Write("velmora-test-password");
        FKeyring.CloseInput();
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const QDeadlineTimer deadline(20000);
        // Polls about every 100 ms for at most 20 seconds, and gives up early if the daemon exits.
        // A null interface also ends in the skip.
        while (!(bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))) {
            if (deadline.hasExpired() || !FKeyring.Running())
                GTEST_SKIP() << "no Secret Service here: the keyring did not register on the session bus";
            FKeyring.WaitForOutput(100);
        }
    }

    // Runs even when SetUp skipped, so Stop is also called for children that were not started. The
    // keyring goes before the bus it is connected to.
    void TearDown() override
    {
        FKeyring.Stop(10000);
        FBus.Stop(10000);
    }

    QTemporaryDir FDir;
    TestSupport::TChildProcess FBus;
    TestSupport::TChildProcess FKeyring;
};

TEST_F(SecretServiceProtection, KeyLivesInTheKeyringAndNotInAFile)
{
    const QString keyFile = FDir.filePath(QStringLiteral("config/authcode.key"));
    const auto protector = [&] {
        std::vector<std::unique_ptr<IKeyStore>> stores;
        stores.push_back(std::make_unique<TSecretServiceStore>(QStringLiteral("Velmora_2 test"), QStringLiteral("AuthCode")));
        stores.push_back(std::make_unique<TKeyFileStore>(keyFile));
        return std::make_unique<TDataProtector>(std::move(stores));
    };
    QByteArray key;
    // Proves the keyring starts without this key, so the one found after Protect was put there by
    // it.
    ASSERT_EQ(TSecretServiceStore(QStringLiteral("Velmora_2 test"), QStringLiteral("AuthCode")).ReadKey(key),
              TKeyLookup::klNotFound);
    const QString sealed = protector()->Protect(QStringLiteral("1111-2222"));
    EXPECT_FALSE(QFileInfo::exists(keyFile));
    EXPECT_EQ(TSecretServiceStore(QStringLiteral("Velmora_2 test"), QStringLiteral("AuthCode")).ReadKey(key),
              TKeyLookup::klFound);
    EXPECT_EQ(key.size(), kKeySize);
    EXPECT_EQ(protector()->Unprotect(sealed), QStringLiteral("1111-2222"));
}

} // namespace
