#pragma once

#include <utility>

// Stores a property's new value and emits its change signal, but only when the value
// differs: every emission re-runs the QML bindings that watch the property.
template <typename Owner, typename Field, typename Value>
void updateProperty(Owner *owner, Field &field, Value &&value, void (Owner::*changed)())
{
    if (field == value)
        return;
    field = std::forward<Value>(value);
    emit (owner->*changed)();
}
