#include "features/arrival/plate_search.h"

#include "app/property_change.h"
#include "app/qml_task.h"
#include "core/network/api_error.h"
#include "core/network/wrenhaven_client.h"
#include "features/arrival/arrival_format.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>

PlateSearch::PlateSearch(QObject *parent)
    : QObject(parent)
{
}

void PlateSearch::setServices(Services *services)
{
    if (_services == services)
        return;
    _services = services;
    emit servicesChanged();
}

void PlateSearch::setClient(WrenhavenClient *client)
{
    _ownClient = client;
}

WrenhavenClient *PlateSearch::_client() const
{
    if (_ownClient)
        return _ownClient;
    return _services ? &_services->sync().client() : nullptr;
}

QCoro::QmlTask PlateSearch::run(const QString &text)
{
    return toQml(search(text));
}

void PlateSearch::close()
{
    _closed = true;
}

QCoro::Task<> PlateSearch::search(QString text)
{
    const QString query = text.trimmed();
    WrenhavenClient *client = _client();
    if (_busy || _closed || !client)
        co_return;
    // What an earlier text found, or did not find, is not an answer to this one.
    if (!_results.isEmpty()) {
        _results.clear();
        emit resultsChanged();
    }
    // Too short a text would match half the garage: say what it takes instead of
    // staying silent.
    if (query.size() < ArrivalFormat::minimumQuery) {
        _setMessage(tr("Type at least %1 characters to search.").arg(ArrivalFormat::minimumQuery));
        co_return;
    }
    _setMessage(QString());

    QPointer<PlateSearch> self(this);
    _setBusy(true);
    // However the search ends, the field is free again (unless the screen has gone).
    const auto idle = qScopeGuard([&self] {
        if (self)
            self->_setBusy(false);
    });
    // Built before the co_await: g++ 12 cannot keep a string literal of the awaited
    // expression in the coroutine's frame.
    const QJsonObject arguments{{QString::fromLatin1("query"), query}};
    try {
        const QJsonValue answer = co_await client->call(QString::fromLatin1(method), arguments);
        if (!self || _closed)
            co_return;
        // Null is no hits; the elements are taken to be objects.
        _results = answer.toArray().toVariantList();
        emit resultsChanged();
        _setMessage(_results.isEmpty() ? tr("No car matches that.") : QString());
    } catch (const ApiOffline &) {
        if (self && !_closed)
            _setMessage(tr("No connection — a search needs the server, so this one cannot be saved for later."));
    } catch (const ApiError &failure) {
        if (self && !_closed)
            _setMessage(failure.message());
    }
}

void PlateSearch::_setBusy(bool busy)
{
    updateProperty(this, _busy, busy, &PlateSearch::busyChanged);
}

void PlateSearch::_setMessage(const QString &message)
{
    updateProperty(this, _message, message, &PlateSearch::messageChanged);
}
