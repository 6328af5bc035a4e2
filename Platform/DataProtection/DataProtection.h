#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Keeps small secrets (the firm's authorization code) protected for the current user in files
// that others may read: AES-256-GCM under a random key that lives in the user's keyring (Secret
// Service) or, without one, in a key file only the user may read. Main thread only.
namespace DataProtection {

inline constexpr int kKeySize = 32;

enum class TKeyLookup { klFound, klNotFound, klUnavailable };

// Where the key lives.
class IKeyStore {
public:
    virtual ~IKeyStore() = default;
    // klUnavailable when the store cannot be asked at all (no keyring running).
    virtual TKeyLookup ReadKey(QByteArray &AKey) = 0;
    virtual bool WriteKey(const QByteArray &AKey) = 0;
};

// A file of mode 0600; its folder is made when missing.
class TKeyFileStore final : public IKeyStore {
public:
    explicit TKeyFileStore(const QString &APath) : FPath(APath) {}
    TKeyLookup ReadKey(QByteArray &AKey) override;
    bool WriteKey(const QByteArray &AKey) override;

private:
    QString FPath;
};

// An entry of the user's keyring over the Secret Service. A keyring that does not answer within
// ATimeoutMs counts as unavailable.
class TSecretServiceStore final : public IKeyStore {
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    TSecretServiceStore(const QString &AService, const QString &AKey, int ATimeoutMs = kDefaultTimeoutMs)
        : FService(AService), FKey(AKey), FTimeoutMs(ATimeoutMs)
    {
    }
    TKeyLookup ReadKey(QByteArray &AKey) override;
    bool WriteKey(const QByteArray &AKey) override;

private:
    QString FService;
    QString FKey;
    int FTimeoutMs;
};

// Texts protected under one key: the first store (in order of preference) that has a key gives
// it; when none has one, a new random key goes to the first store that takes it. The key is kept
// in memory once known.
class TDataProtector {
public:
    explicit TDataProtector(std::vector<std::unique_ptr<IKeyStore>> AStores);

    // A versioned Base64 text; Rtl::Exception when no store can keep a key.
    QString Protect(const QString &APlain);
    // The plain text; nullopt for a text that is not a protected one or does not decrypt under
    // the key (tampered, or protected under another key). Never makes a key.
    std::optional<QString> Unprotect(const QString &AText);

private:
    bool FindKey();

    std::vector<std::unique_ptr<IKeyStore>> FStores;
    QByteArray FKey;
};

} // namespace DataProtection
