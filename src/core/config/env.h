#pragma once

#include <QString>

// The build flavour an environment names. Nothing in the client depends on it.
enum class Flavor { production };

// The build environment. Start-up fixes it once; reading it before then is a bug.
class Env
{
public:
    enum Value { prod };

    constexpr Env(Value value) : _value(value) {}

    [[nodiscard]] static Env current();
    static void setCurrent(Env env);
    [[nodiscard]] static bool isSet();

    [[nodiscard]] Value value() const { return _value; }
    [[nodiscard]] QString label() const;
    [[nodiscard]] Flavor flavor() const;

    friend bool operator==(Env, Env) = default;

private:
    Value _value;
};
