#pragma once

#include "core/state_error.h"

#include <QString>

#include <exception>

// What a start-up failure came from, whatever the platform called it.
[[nodiscard]] FailureCause failureCauseOf(const std::exception &error);

// The folder a failure is about: the one the platform named, else the data folder.
[[nodiscard]] QString failureFolderOf(const std::exception &error, const QString &dataFolder);

// One line, shown under the failure's own description, that says what a person can do
// about it; empty where there is nothing useful to say.
[[nodiscard]] QString startupAdvice(FailureCause cause, const QString &folder);

// The failure text for local data whose key is gone from the secure storage.
[[nodiscard]] QString missingKeyMessage(const QString &dataFolder);
