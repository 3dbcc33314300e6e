#pragma once

#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// What a technician's job card and its operation rows show and send, read from the
// records as the server sent them.
namespace JobCard {

[[nodiscard]] QString plate(const QVariantMap &job);
// "is_comeback" and "is_approved" count only as the number 1: a boolean true does not.
[[nodiscard]] bool isComeback(const QVariantMap &job);
[[nodiscard]] bool isApproved(const QVariantMap &operation);
// Only the boolean true marks an operation as the signed-in user's; the number 1 does not.
[[nodiscard]] bool isMine(const QVariantMap &operation);
// The user's own operations, in the order received; null or missing "operations" is none.
[[nodiscard]] QVariantList myOperations(const QVariantMap &job);

// "{n} min so far" with n rounded half away from zero; empty for 0, null or missing.
[[nodiscard]] QString minutesText(const QVariant &actualMinutes);
// Status, minutes and "not approved", joined with " · ".
[[nodiscard]] QString detailLine(const QVariantMap &operation);

// What stands right of an operation, tested in this order.
enum class Side { completed, clock, locked };
[[nodiscard]] Side side(const QVariantMap &operation);
// "start" while the clock is stopped ("running_since" null), else "pause".
[[nodiscard]] QString clockAction(const QVariantMap &operation);

[[nodiscard]] QJsonObject clockArgs(const QVariantMap &job, const QVariantMap &operation, const QString &action);
// The clock button's word for an action: "Start", "Pause", "Done".
[[nodiscard]] QString clockWord(const QString &action);
// "Start · {description}", in the words of the operation's button.
[[nodiscard]] QString clockLabel(const QString &action, const QVariantMap &operation);
[[nodiscard]] QJsonObject noteArgs(const QVariantMap &job, const QString &note);
// What the note dialog says when nothing but blanks was typed; empty otherwise.
[[nodiscard]] QString noteProblem(const QString &typed);
// "Note on {plate} · “{the note's first words}”".
[[nodiscard]] QString noteLabel(const QVariantMap &job, const QString &note);

// The status chip's ground; `fallback` for every status without a colour of its own.
[[nodiscard]] QColor statusChipColor(const QString &status, const QColor &fallback);

} // namespace JobCard

// JobCard's decisions for the technician's screen.
class JobLogic : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit JobLogic(QObject *parent = nullptr);

    Q_INVOKABLE QString plate(const QVariantMap &job) const { return JobCard::plate(job); }
    Q_INVOKABLE bool isComeback(const QVariantMap &job) const { return JobCard::isComeback(job); }
    Q_INVOKABLE QVariantList myOperations(const QVariantMap &job) const { return JobCard::myOperations(job); }
    Q_INVOKABLE QString detailLine(const QVariantMap &operation) const { return JobCard::detailLine(operation); }
    // "completed", "clock" or "locked".
    Q_INVOKABLE QString side(const QVariantMap &operation) const;
    Q_INVOKABLE QString clockAction(const QVariantMap &operation) const { return JobCard::clockAction(operation); }
    Q_INVOKABLE QVariantMap clockArgs(const QVariantMap &job, const QVariantMap &operation, const QString &action) const
    {
        return JobCard::clockArgs(job, operation, action).toVariantMap();
    }
    Q_INVOKABLE QString clockLabel(const QString &action, const QVariantMap &operation) const
    {
        return JobCard::clockLabel(action, operation);
    }
    Q_INVOKABLE QVariantMap noteArgs(const QVariantMap &job, const QString &note) const
    {
        return JobCard::noteArgs(job, note).toVariantMap();
    }
    Q_INVOKABLE QString noteProblem(const QString &typed) const { return JobCard::noteProblem(typed); }
    Q_INVOKABLE QString noteLabel(const QVariantMap &job, const QString &note) const
    {
        return JobCard::noteLabel(job, note);
    }
    Q_INVOKABLE QColor statusChipColor(const QString &status, const QColor &fallback) const
    {
        return JobCard::statusChipColor(status, fallback);
    }
};
