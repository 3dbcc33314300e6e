#pragma once

#include <QByteArray>
#include <QString>

// Passwords and device tokens are stored only in forms that cannot be turned back.
namespace Credentials {

// "pbkdf2-sha256${iterations}${salt base64}${key base64}" with a fresh random salt.
[[nodiscard]] QString hashPassword(const QString &password);
[[nodiscard]] bool verifyPassword(const QString &password, const QString &stored);

// 32 bytes from the system's secure generator, as 64 hex digits.
[[nodiscard]] QByteArray newToken();
// SHA-256 of the token in hex: what the database keeps.
[[nodiscard]] QString tokenHash(const QByteArray &token);

} // namespace Credentials
