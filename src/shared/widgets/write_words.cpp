#include "shared/widgets/write_words.h"

#include <QCoreApplication>

namespace WriteWords {

QString changes(int count)
{
    return count == 1 ? QCoreApplication::translate("WriteWords", "1 change")
                      : QCoreApplication::translate("WriteWords", "%1 changes").arg(count);
}

QString beginning(const QString &text)
{
    constexpr qsizetype most = 32;
    const QString folded = text.simplified();
    if (folded.size() <= most)
        return folded;
    // Cut at the last blank inside the limit, so no word is broken off half-way; a
    // single long word is cut where the limit falls.
    qsizetype cut = folded.lastIndexOf(QLatin1Char(' '), most);
    if (cut < most / 2)
        cut = most;
    QString head = folded.left(cut);
    while (head.endsWith(QLatin1Char(',')) || head.endsWith(QLatin1Char(';')) || head.endsWith(QLatin1Char(':'))
           || head.endsWith(QLatin1Char(' ')))
        head.chop(1);
    return head + QStringLiteral("…");
}

QString when(const QDateTime &at, const QDateTime &now)
{
    const QDateTime local = at.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == today)
        return time;
    if (local.date() == today.addDays(-1))
        return QCoreApplication::translate("WriteWords", "yesterday %1").arg(time);
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace WriteWords
