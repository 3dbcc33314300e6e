/*
 * Sends prefixed lines to qDebug, unquoted so that QDebug does not escape them.
 */
#include "core/runtime/debug_log.h"

#include <QDebug>

void debugLog(const QString &line)
{
    qDebug().noquote() << QStringLiteral("Wrenhaven: ") + line;
}
