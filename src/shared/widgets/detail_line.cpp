/*
 * Builds one line from text parts, trimming each and dropping empty ones and a repeated leading
 * word.
 */
#include "shared/widgets/detail_line.h"

#include <QRegularExpression>

namespace DetailLine {

QString join(const QStringList &parts)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList kept;
    QStringList said;
    for (const QString &part : parts) {
        QString shown = part.trimmed();
        const QString first = shown.section(spaces, 0, 0);
        // Only one word is cut, whatever its case; a part holding nothing else disappears:
        // "Waiting", "waiting" gives "Waiting".
        if (!first.isEmpty() && said.contains(first, Qt::CaseInsensitive))
            shown = shown.mid(first.size()).trimmed();
        if (shown.isEmpty())
            continue;
        said.append(shown.split(spaces, Qt::SkipEmptyParts));
        kept.append(shown);
    }
    return kept.join(QStringLiteral(" · "));
}

} // namespace DetailLine
