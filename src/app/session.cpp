/*
 * Builds a session from stored values and matches its roles against a destination's.
 */
#include "app/session.h"

Session::Session(QString displayName, QStringList roles)
    : _displayName(std::move(displayName))
    , _roles(std::move(roles))
{
}

std::optional<Session> Session::derive(const std::optional<QString> &user, const std::optional<QString> &fullName,
                                       const QStringList &roles)
{
    if (!user)
        return std::nullopt;
    // Only an absent full name falls back to the user; an empty one is kept.
    return Session(fullName.value_or(*user), roles);
}

bool Session::hasAny(const QStringList &roles) const
{
    for (const QString &role : _roles) {
        if (roles.contains(role, Qt::CaseSensitive))
            return true;
    }
    return false;
}
