/*
 * Implements both ends of a SCRAM-SHA-256 log-on with Qt's hash, HMAC and PBKDF2 functions, plus
 * the text form of a verifier and an in-memory credential store. A ScramClient is driven through
 * clientFirst, clientFinal and then verifyServerFinal; a ScramServer through serverFirst and then
 * serverFinal. Each side keeps its nonce and earlier messages in members, because the AuthMessage
 * that both sign is built from them in a later step. A failed step returns nothing and leaves its
 * reason in error_.
 */
#include "rpc/Scram.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>
#include <stdexcept>

namespace rpc {

namespace {

// 18 random bytes encode to 24 base64 characters with no padding.
constexpr int NonceBytes = 18;
constexpr int SaltBytes = 16;
// A server asking for fewer would make a captured proof cheap to crack.
constexpr int MinIterations = 4096;
// The upper bound keeps a peer's iteration count from tying up a thread in key derivation.
constexpr int MaxIterations = 10'000'000;

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // Whole 32-bit words come from fillRange and the tail bytes one at a time: 18 bytes are four
    // words (16 bytes) plus two bytes, each the low byte of generate().
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    for (int i = count / 4 * 4; i < count; ++i)
        bytes[i] = char(QRandomGenerator::system()->generate());
    return bytes;
}

QByteArray hmac(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// b must be at least as long as a; the callers pass two 32-byte values.
QByteArray xorBytes(const QByteArray& a, const QByteArray& b) {
    QByteArray out(a.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < a.size(); ++i)
        out[i] = char(a[i] ^ b[i]);
    return out;
}

// Every byte is compared instead of stopping at the first difference, so the time taken does not
// show how many leading bytes matched; only a length mismatch returns early.
bool equalConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// PBKDF2-HMAC-SHA-256 with a 32-byte output, which is SCRAM's SaltedPassword.
QByteArray saltedPassword(const QByteArray& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, 32);
}

QByteArray encodeName(const QString& name) {
    QByteArray utf8 = name.toUtf8();
    // "=" is escaped before ",", so the "=" of a newly written "=2C" is not escaped again; "a,b"
    // becomes "a=2Cb".
    utf8.replace("=", "=3D");
    utf8.replace(",", "=2C");
    return utf8;
}

std::optional<QString> decodeName(QByteArray text) {
    // "=" may only start one of the two escapes.
    for (qsizetype i = text.indexOf('='); i >= 0; i = text.indexOf('=', i + 1)) {
        const QByteArray escape = text.mid(i, 3);
        if (escape != "=3D" && escape != "=2C")
            return std::nullopt;
    }
    // "=2C" is replaced before "=3D": "=3D2C" must decode to "=2C", but the other order would turn
    // it into ",".
    text.replace("=2C", ",");
    text.replace("=3D", "=");
    return QString::fromUtf8(text);
}

// "a=1,b=2" -> attribute values in order; nothing if any part is not "x=...".
std::optional<QList<QPair<char, QByteArray>>> attributes(const QByteArray& message) {
    QList<QPair<char, QByteArray>> result;
    // An empty message splits into one empty part and is rejected. A value may itself contain "=",
    // since only the second character of each part is checked.
    for (const QByteArray& part : message.split(',')) {
        if (part.size() < 2 || part[1] != '=')
            return std::nullopt;
        result.append({part[0], part.mid(2)});
    }
    return result;
}

std::optional<QByteArray> fromBase64(const QByteArray& text) {
    // Invalid characters make the decode fail instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QString ScramVerifier::toString() const {
    return QStringLiteral("SCRAM-SHA-256$%1:%2$%3:%4")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(storedKey.toBase64()),
             QString::fromLatin1(serverKey.toBase64()));
}

// Only the shape is checked here: iterations need only be positive, unlike the MinIterations floor
// in makeVerifier and the client, while both keys must be 32 bytes, the SHA-256 size.
std::optional<ScramVerifier> ScramVerifier::fromString(QStringView text) {
    const QStringList parts = text.toString().split(u'$');
    if (parts.size() != 3 || parts[0] != u"SCRAM-SHA-256")
        return std::nullopt;
    const QStringList head = parts[1].split(u':');
    const QStringList keys = parts[2].split(u':');
    if (head.size() != 2 || keys.size() != 2)
        return std::nullopt;
    bool ok = false;
    ScramVerifier v;
    v.iterations = head[0].toInt(&ok);
    const auto salt = fromBase64(head[1].toLatin1());
    const auto stored = fromBase64(keys[0].toLatin1());
    const auto server = fromBase64(keys[1].toLatin1());
    if (!ok || v.iterations < 1 || !salt || salt->isEmpty() || !stored || stored->size() != 32 ||
        !server || server->size() != 32)
        return std::nullopt;
    v.salt = *salt;
    v.storedKey = *stored;
    v.serverKey = *server;
    return v;
}

ScramVerifier makeVerifier(const QString& password, int iterations, const QByteArray& salt) {
    // Throws std::invalid_argument for any count outside 4096 to 10,000,000.
    if (iterations < MinIterations || iterations > MaxIterations)
        throw std::invalid_argument("SCRAM iteration count out of range");
    ScramVerifier v;
    v.salt = salt.isEmpty() ? randomBytes(SaltBytes) : salt;
    v.iterations = iterations;
    const QByteArray salted = saltedPassword(password.toUtf8(), v.salt, iterations);
    // Only the SHA-256 of the client key is stored; serverFinal recovers the client key from a
    // proof and compares its hash with this.
    v.storedKey = sha256(hmac(salted, "Client Key"));
    v.serverKey = hmac(salted, "Server Key");
    return v;
}

void MemoryCredentialStore::set(const QString& userName, const ScramVerifier& verifier) {
    QWriteLocker locker(&lock_);
    verifiers_.insert(userName, verifier);
}

void MemoryCredentialStore::remove(const QString& userName) {
    QWriteLocker locker(&lock_);
    verifiers_.remove(userName);
}

// Returns a copy taken under the read lock, so the caller holds nothing inside the hash once the
// lock is released.
std::optional<ScramVerifier> MemoryCredentialStore::find(const QString& userName) const {
    QReadLocker locker(&lock_);
    const auto it = verifiers_.constFind(userName);
    if (it == verifiers_.cend())
        return std::nullopt;
    return *it;
}

ScramClient::ScramClient(const QString& userName, const QString& password, const QByteArray& nonce)
    : userName_(userName)
    , password_(password.toUtf8())
    , nonce_(nonce) {}

ScramClient::ScramClient(const QString& userName, const ScramClientKeys& keys,
                         const QByteArray& nonce)
    : userName_(userName)
    , fromKeys_(true)
    , keys_(keys)
    , nonce_(nonce) {}

// Overwrites the password and both keys with zero bytes before the members are destroyed.
ScramClient::~ScramClient() {
    password_.fill('\0');
    keys_.clientKey.fill('\0');
    keys_.serverKey.fill('\0');
}

QByteArray ScramClient::clientFirst() {
    // The nonce is fixed at the first call; a second call reuses it and rebuilds the same bare
    // message.
    if (nonce_.isEmpty())
        nonce_ = randomBytes(NonceBytes).toBase64();
    clientFirstBare_ = "n=" + encodeName(userName_) + ",r=" + nonce_;
    // The "n,," header means no channel binding and no authorisation identity; besides "y,,", it
    // is the only header ScramServer accepts.
    return "n,," + clientFirstBare_;
}

std::optional<QByteArray> ScramClient::clientFinal(const QByteArray& serverFirst) {
    const auto attrs = attributes(serverFirst);
    // The server's message must open with r, s and i in that order; any further attributes are
    // ignored.
    if (!attrs || attrs->size() < 3 || (*attrs)[0].first != 'r' || (*attrs)[1].first != 's' ||
        (*attrs)[2].first != 'i') {
        error_ = QStringLiteral("Malformed log-on challenge from the server.");
        return std::nullopt;
    }
    const QByteArray nonce = (*attrs)[0].second;
    const auto salt = fromBase64((*attrs)[1].second);
    bool ok = false;
    const int iterations = (*attrs)[2].second.toInt(&ok);
    // The server nonce must strictly extend ours: a nonce equal to ours would carry nothing from
    // the server.
    if (!nonce.startsWith(nonce_) || nonce.size() <= nonce_.size() || !salt || salt->isEmpty() ||
        !ok || iterations < MinIterations || iterations > MaxIterations) {
        error_ = QStringLiteral("Unacceptable log-on challenge from the server.");
        return std::nullopt;
    }
    // Kept keys fit only the salt and iteration count they were derived with, and no password is
    // held to derive new ones.
    if (fromKeys_ && (*salt != keys_.salt || iterations != keys_.iterations)) {
        error_ = QStringLiteral(
            "The server's log-on parameters have changed; start the client again to log on.");
        return std::nullopt;
    }
    if (!fromKeys_) {
        const QByteArray salted = saltedPassword(password_, *salt, iterations);
        keys_ = {*salt, iterations, hmac(salted, "Client Key"), hmac(salted, "Server Key")};
    }
    const QByteArray withoutProof = "c=biws,r=" + nonce;
    authMessage_ = clientFirstBare_ + ',' + serverFirst + ',' + withoutProof;
    // The proof is ClientKey XOR HMAC(StoredKey, AuthMessage), where StoredKey =
    // SHA-256(ClientKey); the server undoes the XOR with its own StoredKey.
    const QByteArray proof = xorBytes(keys_.clientKey, hmac(sha256(keys_.clientKey), authMessage_));
    return withoutProof + ",p=" + proof.toBase64();
}

bool ScramClient::verifyServerFinal(const QByteArray& serverFinal) {
    const auto signature =
        serverFinal.startsWith("v=") ? fromBase64(serverFinal.mid(2)) : std::nullopt;
    // An empty authMessage_ means clientFinal has not succeeded, so there is nothing to verify and
    // false is returned.
    if (!signature || authMessage_.isEmpty() ||
        !equalConstantTime(*signature, hmac(keys_.serverKey, authMessage_))) {
        error_ = QStringLiteral("The server could not prove that it knows the password.");
        return false;
    }
    return true;
}

ScramServer::ScramServer(const CredentialStore& store, const QByteArray& mockSecret)
    : store_(store)
    , mockSecret_(mockSecret) {}

// Must be called before serverFinal, which checks against the nonce, verifier and messages set
// here.
std::optional<QByteArray> ScramServer::serverFirst(const QByteArray& clientFirst) {
    // Only "n,," or "y,,": no channel binding and no authorisation identity.
    if (!clientFirst.startsWith("n,,") && !clientFirst.startsWith("y,,")) {
        error_ = QStringLiteral("Unsupported log-on header.");
        return std::nullopt;
    }
    // The three header characters are cut off; the rest is the client-first-bare that goes into
    // the AuthMessage.
    clientFirstBare_ = clientFirst.mid(3);
    const auto attrs = attributes(clientFirstBare_);
    if (!attrs || attrs->size() < 2 || (*attrs)[0].first != 'n' || (*attrs)[1].first != 'r' ||
        (*attrs)[1].second.isEmpty()) {
        error_ = QStringLiteral("Malformed log-on request.");
        return std::nullopt;
    }
    const auto name = decodeName((*attrs)[0].second);
    if (!name) {
        error_ = QStringLiteral("Malformed user name in the log-on request.");
        return std::nullopt;
    }
    userName_ = *name;
    verifier_ = store_.find(userName_);
    ScramVerifier challenge;
    if (verifier_) {
        challenge = *verifier_;
    } else {
        // An unknown name gets a salt derived from mockSecret and the name, together with the
        // default iteration count. Asking twice therefore shows the same salt, as it would for a
        // stored user.
        challenge.salt = hmac(mockSecret_, "salt:" + userName_.toUtf8()).left(SaltBytes);
        challenge.iterations = DefaultScramIterations;
    }
    // The client's nonce plus 24 characters of our own; serverFinal requires exactly this value
    // back.
    nonce_ = (*attrs)[1].second + randomBytes(NonceBytes).toBase64();
    serverFirst_ = "r=" + nonce_ + ",s=" + challenge.salt.toBase64() +
                   ",i=" + QByteArray::number(challenge.iterations);
    return serverFirst_;
}

std::optional<QByteArray> ScramServer::serverFinal(const QByteArray& clientFinal) {
    // The proof is whatever follows the last ",p=", and the AuthMessage uses everything before it,
    // as the client built it.
    const qsizetype proofAt = clientFinal.lastIndexOf(",p=");
    const auto attrs = attributes(clientFinal);
    if (proofAt < 0 || !attrs || attrs->size() < 3 || (*attrs)[0].first != 'c' ||
        (*attrs)[0].second != "biws" || (*attrs)[1].first != 'r' || (*attrs)[1].second != nonce_) {
        error_ = QStringLiteral("Malformed log-on proof.");
        return std::nullopt;
    }
    const auto proof = fromBase64(clientFinal.mid(proofAt + 3));
    const QByteArray authMessage =
        clientFirstBare_ + ',' + serverFirst_ + ',' + clientFinal.left(proofAt);
    // An unknown user, an undecodable proof or a proof of the wrong size fails with the same text
    // as a wrong proof, so the reply does not tell these cases apart.
    if (!verifier_ || !proof || proof->size() != 32) {
        error_ = QStringLiteral("Authentication failed.");
        return std::nullopt;
    }
    // With the right password, HMAC(StoredKey, AuthMessage) cancels the client's XOR, and SHA-256
    // of the result equals StoredKey.
    const QByteArray clientKey = xorBytes(*proof, hmac(verifier_->storedKey, authMessage));
    if (!equalConstantTime(sha256(clientKey), verifier_->storedKey)) {
        error_ = QStringLiteral("Authentication failed.");
        return std::nullopt;
    }
    // The server signature, which ScramClient::verifyServerFinal checks with its own ServerKey.
    return "v=" + hmac(verifier_->serverKey, authMessage).toBase64();
}

} // namespace rpc
