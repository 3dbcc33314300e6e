#pragma once

#include "app/bootstrap.h"
#include "core/config/env.h"

#include <QTemporaryDir>

// Settings and the database of this test run in a folder of their own, so runs of
// other tests in the same session leave nothing behind for this one.
inline void useOwnDataFolders(const QTemporaryDir &dir)
{
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    configureApplication();
    Env::setCurrent(Env::prod);
}
