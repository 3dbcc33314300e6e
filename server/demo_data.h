#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class ServerDb;

struct DemoUser {
    QString email;
    QString password;
    QString fullName;
    QString role;
};

// The garage as a demonstration needs it: one user per role and a day's work.
namespace DemoData {

[[nodiscard]] const QList<DemoUser> &users();
void seedUsers(ServerDb &db);
// Visits, search records, workshop jobs and runs, with times placed around now.
void seedGarage(ServerDb &db, const QDateTime &now);

} // namespace DemoData
