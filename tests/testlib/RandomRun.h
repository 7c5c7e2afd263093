#ifndef TOLVANE_TEST_RANDOMRUN_H
#define TOLVANE_TEST_RANDOMRUN_H

#include <QList>
#include <QtGlobal>

// What a seeded random run of events plays, from its environment, so that a
// failure's seed can be replayed.
namespace RandomRun {

// TOLVANE_FACE_SEEDS ("1,2", "random" for a fresh one); without it
// TOLVANE_FACE_SEEDS_DEFAULT, which a test's long run sets; else seed 1.
QList<quint32> seeds();
// TOLVANE_FACE_EVENTS, or `fallback`.
int eventCount(int fallback);

} // namespace RandomRun

#endif
