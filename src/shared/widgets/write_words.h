#pragma once

#include <QDateTime>
#include <QString>

// The words every place that names writes uses, so a write reads the same on its card,
// on This device, in the refused list and in every question about it.
namespace WriteWords {

// "1 change", "2 changes".
[[nodiscard]] QString changes(int count);

// The beginning of a note as its label quotes it: the first words up to about 32
// characters, "…" when more follows; white space folded to single blanks.
[[nodiscard]] QString beginning(const QString &text);

// When something happened, the way a person reads it on a shared tablet: "18:07"
// today, "yesterday 18:07", else "2026-12-14 18:07". Both in local time.
[[nodiscard]] QString when(const QDateTime &at, const QDateTime &now);

} // namespace WriteWords
