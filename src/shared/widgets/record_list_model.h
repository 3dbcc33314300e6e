#pragma once

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QQmlEngine>
#include <QVariantList>

// The records of a list screen, one row each, as the delegates see them: the role
// "record" is the server's object as a map. A new result changes the rows in place,
// matching records by their "name".
class RecordListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A list's records come from its AsyncListController.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { RecordRole = Qt::UserRole + 1 };

    explicit RecordListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(_records.size()); }
    // Every record as a map, in the rows' order.
    [[nodiscard]] QVariantList records() const;
    Q_INVOKABLE [[nodiscard]] QVariantMap get(int row) const;

    void setRecords(QList<QJsonObject> records);
    void setRecords(const QVariantList &records);

signals:
    void countChanged();

private:
    // The server's objects as they came: a reload compares them as they are, and only
    // the rows a delegate asks for are turned into maps, so an unchanged record costs
    // a reload one comparison and nothing else.
    QList<QJsonObject> _records;
};
