#pragma once

#include <QString>

// The program's one diagnostic channel: a line prefixed with "Wrenhaven: ".
// Never pass a token, key or password to it.
void debugLog(const QString &line);
