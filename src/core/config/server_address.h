#pragma once

#include <QString>

// The server the client offers at sign-in until somebody enters another there. The
// build fixes a default; `--server` may replace it for one run, under the same rule:
// an https origin, or http only to this computer.
namespace ServerAddress {

// Why the text cannot name a server for this client, or an empty string when it can.
[[nodiscard]] QString problem(const QString &url);
// The origin the text names, without the trailing slash people tend to type.
[[nodiscard]] QString origin(const QString &url);
// The one spelling of a server: scheme and host in lower case, no default port, no
// trailing slash, and every name for this computer (localhost, 127.x.x.x, [::1]) as
// "localhost". Two addresses name the same server exactly when their keys are equal.
// A text that is no address comes back trimmed, without its trailing slash.
[[nodiscard]] QString serverKey(const QString &url);
// Whether the host is this computer: localhost, 127.0.0.0/8 or ::1.
[[nodiscard]] bool isLoopbackHost(const QString &host);

// The build's default, or the one this run was given.
[[nodiscard]] QString defaultUrl();
// Replaces the default for this process; the URL must have passed problem().
void setDefaultUrl(const QString &url);

} // namespace ServerAddress
