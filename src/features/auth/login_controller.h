#pragma once

#include "app/services.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

// The sign-in screen's state and its submission. The fields themselves stay in QML;
// the typed password is handed over for one submission and kept nowhere.
class LoginController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString storedServer READ storedServer NOTIFY servicesChanged)
    Q_PROPERTY(QString suggestedDeviceName READ suggestedDeviceName CONSTANT)

public:
    explicit LoginController(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] QString error() const { return _error; }
    // The stored server address, or the build's default; what the Server field starts with.
    [[nodiscard]] QString storedServer() const;
    [[nodiscard]] QString suggestedDeviceName() const;

    Q_INVOKABLE [[nodiscard]] static QString emailProblem(const QString &email);
    Q_INVOKABLE [[nodiscard]] static QString passwordProblem(const QString &password);
    Q_INVOKABLE [[nodiscard]] static QString deviceNameProblem(const QString &deviceName);

    // Signs the device in with checked fields. Does nothing while a sign-in is under way.
    Q_INVOKABLE QCoro::QmlTask submit(const QString &email, const QString &password, const QString &deviceName,
                                      const QString &server);

signals:
    void servicesChanged();
    void busyChanged();
    void errorChanged();

private:
    [[nodiscard]] QCoro::Task<> _submit(QPointer<Services> services, QString email, QString password,
                                        QString deviceName, QString server);
    void _setBusy(bool busy);
    void _setError(const QString &error);

    QPointer<Services> _services;
    bool _busy = false;
    QString _error;
};
