/*
 * Builds exceptions whose what() carries the full text, while the cause and the bare message or
 * folder stay readable separately.
 */
#include "core/state_error.h"

StateError::StateError(const QString &message, FailureCause cause)
    : std::runtime_error(QStringLiteral("Bad state: %1").arg(message).toStdString())
    , _message(message)
    , _cause(cause)
{
}

PlatformError::PlatformError(const QString &description, FailureCause cause, const QString &folder)
    : std::runtime_error(description.toStdString())
    , _cause(cause)
    , _folder(folder)
{
}

QString describeFailure(const std::exception &error)
{
    // Both constructors encode with toStdString, which is UTF-8, so non-ASCII text survives.
    return QString::fromUtf8(error.what());
}
