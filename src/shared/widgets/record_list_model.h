#pragma once

#include <QAbstractListModel>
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
    [[nodiscard]] const QVariantList &records() const { return _records; }
    Q_INVOKABLE [[nodiscard]] QVariantMap get(int row) const;

    void setRecords(QVariantList records);

signals:
    void countChanged();

private:
    QVariantList _records;
};
