/*
 * Keeps the fixed table of the shell's destinations and narrows it to the rows a session's roles
 * allow. Table order survives both the filtering and readMethods, so the first visible row is also
 * the one whose list Services::build requests early. The remaining functions keep a selection
 * within the list and pick a layout from the width.
 */
#include "app/navigation.h"

#include <QCoreApplication>

QString Destination::translatedLabel() const
{
    // The context must match the one in the table's QT_TRANSLATE_NOOP marks, or the lookup returns
    // the untranslated label.
    return QCoreApplication::translate("HomeShell", label);
}

const QList<Destination> &allDestinations()
{
    // Keys must stay distinct: ShellController compares keys alone to decide whether its
    // destinations changed.
    static const QList<Destination> destinations{
        {QStringLiteral("arrival"), QStringLiteral("door"), QT_TRANSLATE_NOOP("HomeShell", "Arrival"),
         {QStringLiteral("Service Advisor"), QStringLiteral("Branch Manager"), QStringLiteral("Garage Owner"),
          QStringLiteral("Workshop Supervisor"), QStringLiteral("System Manager")},
         QStringLiteral("wrenhaven.garage_reception.arrival.queue")},
        {QStringLiteral("technician"), QStringLiteral("spanner"), QT_TRANSLATE_NOOP("HomeShell", "My jobs"),
         {QStringLiteral("Technician"), QStringLiteral("Workshop Supervisor"), QStringLiteral("Branch Manager"),
          QStringLiteral("Garage Owner"), QStringLiteral("System Manager")},
         QStringLiteral("wrenhaven.garage_core.technician.my_jobs")},
        {QStringLiteral("driver"), QStringLiteral("lorry"), QT_TRANSLATE_NOOP("HomeShell", "My runs"),
         {QStringLiteral("Driver"), QStringLiteral("Service Advisor"), QStringLiteral("Branch Manager"),
          QStringLiteral("Garage Owner"), QStringLiteral("System Manager")},
         QStringLiteral("wrenhaven.garage_reception.movements.my_runs")},
        {QStringLiteral("board"), QStringLiteral("grid"), QT_TRANSLATE_NOOP("HomeShell", "Board"),
         {QStringLiteral("Service Advisor"), QStringLiteral("Workshop Supervisor"), QStringLiteral("Branch Manager"),
          QStringLiteral("Garage Owner"), QStringLiteral("Storeman"), QStringLiteral("System Manager")},
         QStringLiteral("wrenhaven.api.job_board")},
        {QStringLiteral("settings"), QStringLiteral("gear"), QT_TRANSLATE_NOOP("HomeShell", "Settings"), {}},
    };
    return destinations;
}

QStringList readMethods(const QList<Destination> &destinations)
{
    QStringList methods;
    for (const Destination &destination : destinations)
        if (!destination.method.isEmpty())
            methods.append(destination.method);
    return methods;
}

QList<Destination> visibleDestinations(const Session &session)
{
    QList<Destination> visible;
    for (const Destination &destination : allDestinations()) {
        // The empty case needs its own test, because hasAny returns false for an empty list.
        if (destination.roles.isEmpty() || session.hasAny(destination.roles))
            visible.append(destination);
    }
    return visible;
}

int clampIndex(int index, int count)
{
    // Index 7 of 5 gives 4. A count of 0 gives 0, which is no valid position, so currentIndex
    // tests for an empty list first.
    return std::clamp(index, 0, std::max(count - 1, 0));
}

NavigationLayout navigationLayout(qreal width)
{
    // Widest first: 1100 would also pass the test for 720.
    if (width >= 1100)
        return NavigationLayout::extendedRail;
    if (width >= 720)
        return NavigationLayout::rail;
    return NavigationLayout::bottomBar;
}
