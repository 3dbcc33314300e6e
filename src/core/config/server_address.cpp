/*
 * Checks, trims and compares server addresses, and holds the default one for this process. problem
 * and serverKey both start from origin, so surrounding spaces and one trailing slash do not affect
 * either. Both also use isLoopbackHost, which decides where plain http is accepted and which hosts
 * share one key. An address given through setDefaultUrl takes precedence over the build's own.
 */
#include "core/config/server_address.h"

#include "core/config/build_info.h"

#include <QHostAddress>
#include <QUrl>

#include <optional>

namespace ServerAddress {

namespace {
std::optional<QString> givenDefault;

QString example()
{
    return QStringLiteral("https://garage.example or https://garage.example:8443");
}
} // namespace

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only a literal address parses here; other names give a null address and no lookup is made.
    // An IPv6 address is expected without brackets, as QUrl::host() returns it.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString origin(const QString &url)
{
    QString text = url.trimmed();
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString serverKey(const QString &url)
{
    const QString text = origin(url);
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return text;
    const QString scheme = parsed.scheme().toLower();
    QString host = parsed.host().toLower();
    if (isLoopbackHost(host))
        host = QStringLiteral("localhost");
    else if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // For other schemes -1 stands for "no port given", so a port that was written stays in the
    // key.
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
    const int port = parsed.port(defaultPort);
    QString key = scheme + QStringLiteral("://") + host;
    if (port != defaultPort)
        key += QLatin1Char(':') + QString::number(port);
    // Anything past the origin is kept: it is not the same server's root.
    const QString path = parsed.path(QUrl::FullyEncoded);
    if (!path.isEmpty() && path != u"/")
        key += path;
    return key;
}

QString problem(const QString &url)
{
    const QString text = origin(url);
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme();

    if (text.isEmpty() || !parsed.isValid() || scheme.isEmpty() || parsed.host().isEmpty()) {
        return QStringLiteral("\"%1\" is not a server address; give the server's origin, such as %2.")
            .arg(url, example());
    }
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return QStringLiteral("\"%1\" must start with https://, such as %2.").arg(url, example());
    // Only the origin: a path or user name would be silently dropped or sent with
    // every call, and neither is what the person meant.
    if (!parsed.path().isEmpty() || parsed.hasQuery() || parsed.hasFragment() || !parsed.userInfo().isEmpty()) {
        return QStringLiteral("\"%1\" must be the server's origin alone, without a path, query or user name, such as %2.")
            .arg(url, example());
    }
    // Tokens and passwords cross this connection; in clear text only inside this computer.
    if (scheme == QLatin1String("http") && !isLoopbackHost(parsed.host())) {
        return QStringLiteral("\"%1\" uses http, which is allowed only for this computer (localhost, 127.0.0.1 or [::1]); "
                              "use https.")
            .arg(url);
    }
    return {};
}

QString defaultUrl()
{
    // Any value given counts, even an empty one; the build's default is used only while nothing
    // was set.
    return givenDefault.value_or(QString::fromUtf8(BuildInfo::defaultServerUrl));
}

void setDefaultUrl(const QString &url)
{
    givenDefault = origin(url);
}

} // namespace ServerAddress
