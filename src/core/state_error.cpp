#include "core/state_error.h"

StateError::StateError(const QString &message)
    : std::runtime_error(QStringLiteral("Bad state: %1").arg(message).toStdString())
    , _message(message)
{
}

PlatformError::PlatformError(const QString &description)
    : std::runtime_error(description.toStdString())
{
}

QString describeFailure(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}
