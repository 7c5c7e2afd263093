/*
 * Reads a random run's settings from the environment: which seeds to play, one for each
 * comma-separated entry, and how many events each run plays.
 */
#include "tests/testlib/RandomRun.h"

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

QList<quint32> RandomRun::seeds()
{
    QString text = qEnvironmentVariable("TOLVANE_FACE_SEEDS");
    if (text.isEmpty())
        text = qEnvironmentVariable("TOLVANE_FACE_SEEDS_DEFAULT", QStringLiteral("1"));
    QList<quint32> seeds;
    for (const QString &entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        seeds << (entry == QLatin1String("random") ? QRandomGenerator::global()->generate() : entry.toUInt());
    return seeds;
}

int RandomRun::eventCount(int fallback)
{
    const int count = qEnvironmentVariableIntValue("TOLVANE_FACE_EVENTS");
    return count > 0 ? count : fallback;
}
