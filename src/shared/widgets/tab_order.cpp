/*
 * Follows the scope item to whichever window holds it and filters that window's key presses,
 * handing Tab moves to the page's step function. Scope changes and the item's own window changes
 * both end in _watch, which keeps the filter on one window at a time.
 */
#include "tab_order.h"

#include <QKeyEvent>
#include <QQuickWindow>

TabOrder::TabOrder(QObject *parent)
    : QObject(parent)
{
}

void TabOrder::setScope(QQuickItem *scope)
{
    if (_scope == scope)
        return;
    if (_scope)
        disconnect(_scope, nullptr, this, nullptr);
    _scope = scope;
    if (_scope)
        connect(_scope, &QQuickItem::windowChanged, this, &TabOrder::_watch);
    _watch(_scope ? _scope->window() : nullptr);
    emit scopeChanged();
}

void TabOrder::setStep(const QJSValue &step)
{
    if (step.strictlyEquals(_step))
        return;
    _step = step;
    emit stepChanged();
}

void TabOrder::_watch(QQuickWindow *window)
{
    if (_window == window)
        return;
    if (_window)
        _window->removeEventFilter(this);
    _window = window;
    if (_window)
        _window->installEventFilter(this);
}

bool TabOrder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _window || event->type() != QEvent::KeyPress || !_scope || !_scope->isVisible()
        || !_step.isCallable())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Ctrl+Tab and Alt+Tab belong to the desktop, as Qt Quick leaves them.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    bool forward = true;
    // Shift+Tab can arrive as Backtab or as Tab with Shift held; both mean backwards.
    if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier)))
        forward = false;
    else if (key->key() != Qt::Key_Tab)
        return false;
    const QJSValue moved = _step.call({QJSValue(forward)});
    // Only a boolean true consumes the key; undefined, say from a step without a return, leaves it
    // to Qt Quick.
    return moved.isBool() && moved.toBool();
}
