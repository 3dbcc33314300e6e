#include "shared/widgets/send_write.h"

#include "app/services.h"
#include "core/network/api_error.h"
#include "core/runtime/guard.h"
#include "data/db/sqlite.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("sendWrite", text);
}

} // namespace

QPointer<BriefMessages> messageHostOf(const QQuickItem *screen)
{
    QQuickWindow *window = screen ? screen->window() : nullptr;
    return window ? window->property("briefMessages").value<BriefMessages *>() : nullptr;
}

QCoro::Task<bool> sendWrite(QQuickItem *screen, Services &services, QString method, QJsonObject args, QString label,
                            QString queuedNoun)
{
    return sendWrite(messageHostOf(screen), services.sync(), std::move(method), std::move(args), std::move(label),
                     std::move(queuedNoun));
}

QCoro::Task<bool> sendWrite(QPointer<BriefMessages> host, SyncEngine &engine, QString method, QJsonObject args,
                            QString label, QString queuedNoun)
{
    const auto show = [&host](const QString &text, BriefMessages::Tone tone = BriefMessages::Tone::Normal) {
        if (host)
            host->show(text, tone);
    };

    WriteOutcome outcome;
    try {
        outcome = co_await engine.write(std::move(method), std::move(args), std::move(label));
    } catch (const ApiRefused &refusal) {
        // Already parked by the engine for the user to send again or drop.
        show(refusal.message(), BriefMessages::Tone::Refusal);
        co_return false;
    } catch (const ApiError &failure) {
        show(failure.message());
        co_return false;
    } catch (const SqliteError &failure) {
        // The outbox could not take the write (disk full, database locked): it was not
        // kept and nothing was sent, and the user must know that at once.
        show(tr("Could not save this on this device: %1").arg(QString::fromUtf8(failure.what())),
             BriefMessages::Tone::Refusal);
        co_return false;
    }

    if (outcome.kind == WriteOutcome::Kind::queued) {
        const QString noun = queuedNoun.isEmpty() ? tr("change") : queuedNoun;
        show(tr("No connection — the %1 is saved on this device and will be sent automatically.").arg(noun));
        co_return false;
    }
    // Whatever the server answered (null, false, nothing): it took the write.
    show(tr("Saved."));
    co_return true;
}

WriteSender::WriteSender(QObject *parent)
    : QObject(parent)
{
}

namespace {
QCoro::Task<QVariant> sendForQml(QPointer<BriefMessages> host, QPointer<SyncEngine> engine, QString method,
                                 QJsonObject args, QString label, QString queuedNoun)
{
    // A failure that is none of the handled ones is a programming error: it is reported
    // like any unhandled one and QML receives undefined.
    try {
        if (engine)
            co_return QVariant(co_await sendWrite(host, *engine, std::move(method), std::move(args), std::move(label),
                                                  std::move(queuedNoun)));
    } catch (...) {
        Guard::reportUnhandled(std::current_exception());
    }
    co_return QVariant();
}
} // namespace

QCoro::QmlTask WriteSender::send(Services *services, QQuickItem *screen, const QString &method, const QVariantMap &args,
                                 const QString &label, const QString &queuedNoun)
{
    return sendForQml(messageHostOf(screen), services ? &services->sync() : nullptr, method,
                      QJsonObject::fromVariantMap(args), label, queuedNoun);
}
