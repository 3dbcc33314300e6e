#include "shared/widgets/confirm.h"

#include <QCoro/QCoroSignal>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <stdexcept>

namespace {

// Consent only from the confirming button; any other way of closing is a no.
class Answer : public QObject
{
    Q_OBJECT

public:
    bool consent = false;

public slots:
    void agree()
    {
        consent = true;
        QMetaObject::invokeMethod(this, &Answer::finished, Qt::QueuedConnection);
    }

signals:
    void finished();
};

} // namespace

QCoro::Task<bool> askToConfirm(QPointer<QQuickItem> screen, Confirmation question)
{
    if (!screen || !screen->window())
        co_return false;
    QQmlEngine *qml = qmlEngine(screen);
    if (!qml)
        co_return false;
    QQuickItem *host = screen->window()->contentItem();
    QVariantMap properties{{QStringLiteral("name"), question.name},
                           {QStringLiteral("title"), question.title},
                           {QStringLiteral("text"), question.text},
                           {QStringLiteral("confirmText"), question.confirmText},
                           {QStringLiteral("parent"), QVariant::fromValue(host)}};
    if (!question.cancelText.isEmpty())
        properties.insert(QStringLiteral("cancelText"), question.cancelText);
    if (!question.confirmName.isEmpty())
        properties.insert(QStringLiteral("confirmName"), question.confirmName);
    if (!question.cancelName.isEmpty())
        properties.insert(QStringLiteral("cancelName"), question.cancelName);
    QQmlComponent component(qml, QUrl(QStringLiteral("qrc:/Wrenhaven/shared/widgets/ConfirmDialog.qml")));
    QPointer<QObject> dialog = component.createWithInitialProperties(properties);
    if (!dialog)
        throw std::runtime_error("a confirmation could not be made: " + component.errorString().toStdString());
    // Owned by the window: a screen that goes while it is open leaves a no behind.
    dialog->setParent(host);

    Answer answer;
    QObject::connect(dialog, SIGNAL(confirmed()), &answer, SLOT(agree()));
    // Queued, so the one awaiting the answer goes on from the event loop, never inside
    // the dialog's own signals: it may end this frame, and the answer with it.
    QObject::connect(dialog, SIGNAL(closed()), &answer, SIGNAL(finished()), Qt::QueuedConnection);
    QObject::connect(dialog, &QObject::destroyed, &answer, &Answer::finished, Qt::QueuedConnection);
    QMetaObject::invokeMethod(dialog, "open");
    co_await qCoro(&answer, &Answer::finished);
    if (dialog)
        dialog->deleteLater();
    co_return answer.consent;
}

#include "confirm.moc"
