#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The signed-in user as the screens see it. Immutable; a new sign-in makes a new one.
class Session
{
public:
    Session(QString displayName, QStringList roles);

    // No user stored means nobody is signed in, whatever else is stored.
    [[nodiscard]] static std::optional<Session> derive(const std::optional<QString> &user,
                                                       const std::optional<QString> &fullName,
                                                       const QStringList &roles);

    [[nodiscard]] const QString &displayName() const { return _displayName; }
    [[nodiscard]] const QStringList &roles() const { return _roles; }

    // Whole role names, letter case included: "technician" is not "Technician".
    [[nodiscard]] bool hasAny(const QStringList &roles) const;

    friend bool operator==(const Session &, const Session &) = default;

private:
    QString _displayName;
    QStringList _roles;
};
