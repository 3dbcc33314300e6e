/*
 * Holds the one build environment of the process: setCurrent fills it, current throws
 * std::logic_error until then, and isSet lets a caller check without risking the exception.
 */
#include "core/config/env.h"

#include <optional>
#include <stdexcept>

namespace {
std::optional<Env> currentEnv;
}

Env Env::current()
{
    if (!currentEnv)
        throw std::logic_error("Env.current was read before start-up set it");
    return *currentEnv;
}

void Env::setCurrent(Env env)
{
    currentEnv = env;
}

bool Env::isSet()
{
    return currentEnv.has_value();
}

QString Env::label() const
{
    switch (_value) {
    case prod:
        return QStringLiteral("Production");
    }
    return {};
}

Flavor Env::flavor() const
{
    return Flavor::production;
}
