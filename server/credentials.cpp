/*
 * Turns passwords and device tokens into the forms the database keeps, and checks a password
 * against its stored form. Passwords go through salted PBKDF2 with SHA-256, computed by libcrypto
 * where it loads and by Qt otherwise; both give the same key, so a hash made by one verifies under
 * the other. Tokens are long random values rather than guessable words, so one plain SHA-256 does
 * for them.
 */
#include "credentials.h"

#include <QCryptographicHash>
#include <QLibrary>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {
// Applies to new hashes only: verifyPassword reads the count from the stored string, so changing
// this leaves existing passwords working.
constexpr int iterations = 100000;
// In bytes, the size of one SHA-256 output. It is not part of the stored string, so another value
// would make existing hashes fail on length.
constexpr int keyLength = 32;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    auto *generator = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        bytes[i] = char(generator->bounded(256));
    return bytes;
}

// OpenSSL's PBKDF2 gives the same keys about five times faster than Qt's, and every sign-in
// pays for one. Qt's own TLS support already needs libcrypto, so it is loaded where it is
// found and Qt's derivation serves where it is not.
struct OpenSslPbkdf2 {
    using Derive = int (*)(const char *password, int passwordLength, const unsigned char *salt, int saltLength,
                           int rounds, const void *digest, int keyLength, unsigned char *key);
    using Digest = const void *(*)();
    Derive derive = nullptr;
    Digest sha256 = nullptr;
};

const OpenSslPbkdf2 &openSsl()
{
    // Runs once, even with several threads calling; a failed load is remembered too and not tried
    // again.
    static const OpenSslPbkdf2 functions = [] {
        OpenSslPbkdf2 found;
        // QLibrary's destructor does not unload the library, so the resolved pointers outlive this
        // local.
        QLibrary library(QStringLiteral("crypto"), 3);
        if (!library.load())
            return found;
        found.derive = reinterpret_cast<OpenSslPbkdf2::Derive>(library.resolve("PKCS5_PBKDF2_HMAC"));
        found.sha256 = reinterpret_cast<OpenSslPbkdf2::Digest>(library.resolve("EVP_sha256"));
        // Both or neither: derive() tests only one pointer before it calls the two.
        if (!found.derive || !found.sha256)
            found = {};
        return found;
    }();
    return functions;
}

QByteArray derive(const QString &password, const QByteArray &salt, int rounds)
{
    const QByteArray secret = password.toUtf8();
    if (const OpenSslPbkdf2 &fast = openSsl(); fast.derive) {
        QByteArray key(keyLength, Qt::Uninitialized);
        if (fast.derive(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                        int(salt.size()), rounds, fast.sha256(), keyLength, reinterpret_cast<unsigned char *>(key.data()))
            == 1)
            return key;
    }
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret, salt, rounds, keyLength);
}

bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of all bytes with no early exit, so the time taken does not tell
    // where the first mismatch lies.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
} // namespace

namespace Credentials {

QString hashPassword(const QString &password)
{
    const QByteArray salt = randomBytes(16);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(derive(password, salt, iterations).toBase64()));
}

bool verifyPassword(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 has no '$', so a well-formed value splits into exactly four parts.
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool numeric = false;
    const int rounds = parts[1].toInt(&numeric);
    if (!numeric || rounds < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    return equalInConstantTime(derive(password, salt, rounds), expected);
}

QByteArray newToken()
{
    return randomBytes(32).toHex();
}

QString tokenHash(const QByteArray &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}

} // namespace Credentials
