#pragma once

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QString>
#include <optional>

namespace rpc {

// What the server keeps instead of a password (SCRAM-SHA-256, RFC 5802 / RFC 7677).
struct ScramVerifier {
    QByteArray salt;
    int iterations = 0;
    QByteArray storedKey; // H(HMAC(SaltedPassword, "Client Key"))
    QByteArray serverKey; // HMAC(SaltedPassword, "Server Key")

    // "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>", base64 parts.
    QString toString() const;
    static std::optional<ScramVerifier> fromString(QStringView text);
};

constexpr int DefaultScramIterations = 4096;

// A fresh random salt unless one is given (tests pass a fixed one).
ScramVerifier makeVerifier(const QString& password, int iterations = DefaultScramIterations,
                           const QByteArray& salt = {});

// Looked up by the server's connection threads, possibly at the same time.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<ScramVerifier> find(const QString& userName) const = 0;
};

class MemoryCredentialStore final : public CredentialStore {
public:
    void set(const QString& userName, const ScramVerifier& verifier);
    void remove(const QString& userName);
    std::optional<ScramVerifier> find(const QString& userName) const override;

private:
    mutable QReadWriteLock lock_;
    QHash<QString, ScramVerifier> verifiers_;
};

// What a client may keep after a log-on in place of the password: the keys for the salt and
// iteration count the server gave (RFC 5802, 5.1). They log on as the user: memory only.
struct ScramClientKeys {
    QByteArray salt;
    int iterations = 0;
    QByteArray clientKey; // HMAC(SaltedPassword, "Client Key")
    QByteArray serverKey; // HMAC(SaltedPassword, "Server Key")
};

// The two ends of one exchange. Each step returns the next message to send,
// or nothing when the exchange failed (error() then says why).
class ScramClient {
public:
    // The nonce is random unless given (for known-answer tests only).
    ScramClient(const QString& userName, const QString& password, const QByteArray& nonce = {});
    // Logs on again with the keys of an earlier log-on. A server that gives another salt or
    // iteration count is refused: that needs the password.
    ScramClient(const QString& userName, const ScramClientKeys& keys, const QByteArray& nonce = {});
    ~ScramClient();
    ScramClient(const ScramClient&) = delete;
    ScramClient& operator=(const ScramClient&) = delete;
    QByteArray clientFirst();
    std::optional<QByteArray> clientFinal(const QByteArray& serverFirst);
    bool verifyServerFinal(const QByteArray& serverFinal);
    QString error() const { return error_; }
    // The keys this exchange used; worth keeping once verifyServerFinal has succeeded.
    const ScramClientKeys& keys() const { return keys_; }

private:
    QString userName_;
    QByteArray password_;
    bool fromKeys_ = false;
    ScramClientKeys keys_;
    QByteArray nonce_;
    QByteArray clientFirstBare_;
    QByteArray authMessage_;
    QString error_;
};

class ScramServer {
public:
    // Unknown users get a challenge like anyone else (salt derived from
    // mockSecret) so that the answer does not reveal which users exist.
    ScramServer(const CredentialStore& store, const QByteArray& mockSecret);
    std::optional<QByteArray> serverFirst(const QByteArray& clientFirst);
    std::optional<QByteArray> serverFinal(const QByteArray& clientFinal);
    QString userName() const { return userName_; }
    QString error() const { return error_; }

private:
    const CredentialStore& store_;
    QByteArray mockSecret_;
    std::optional<ScramVerifier> verifier_;
    QString userName_;
    QByteArray nonce_;
    QByteArray clientFirstBare_;
    QByteArray serverFirst_;
    QString error_;
};

} // namespace rpc
