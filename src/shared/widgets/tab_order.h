#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

// Lets a page decide where Tab and Shift+Tab go before Qt Quick's own chain does. Qt
// Quick follows the order in which items were made, and a list makes (and reuses) its
// rows in whatever order it scrolls to them; nor can a key handler on the list see a
// Tab that a button inside it already took. While `scope` is on show, every Tab in its
// window is offered to `step(forward)` first; a `true` answer means the page moved the
// focus itself.
class TabOrder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(QJSValue step READ step WRITE setStep NOTIFY stepChanged)

public:
    explicit TabOrder(QObject *parent = nullptr);

    [[nodiscard]] QQuickItem *scope() const { return _scope; }
    void setScope(QQuickItem *scope);
    [[nodiscard]] QJSValue step() const { return _step; }
    void setStep(const QJSValue &step);

signals:
    void scopeChanged();
    void stepChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watch(QQuickWindow *window);

    QPointer<QQuickItem> _scope;
    QPointer<QQuickWindow> _window;
    QJSValue _step;
};
