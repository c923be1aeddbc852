#pragma once
// The favourites of one writer generation, and whether a stored list is one of them.
#include <QString>
#include <QStringList>

namespace prooftest {

inline constexpr int kFavourites = 20;

// Sorted as the page keeps them: the fixed-width fields make text order numeric order.
inline QStringList favouritesOf(const QString &id, int generation)
{
    QStringList list;
    for (int k = 0; k < kFavourites; ++k)
        list << QStringLiteral("%1:%2:%3.example").arg(id).arg(generation, 7, 10, QChar(u'0')).arg(k, 2, 10, QChar(u'0'));
    return list;
}

// The whole list of one generation of one of the writers, or empty when it is not.
inline QString wholeGeneration(const QStringList &stored, const QStringList &writers)
{
    if (stored.isEmpty())
        return {};
    const QStringList parts = stored.first().split(u':');
    if (parts.size() != 3 || !writers.contains(parts[0]))
        return {};
    return stored == favouritesOf(parts[0], parts[1].toInt()) ? parts[0] + u':' + parts[1] : QString();
}

} // namespace prooftest
