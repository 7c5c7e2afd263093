#ifndef TOLVANE_BENCH_PEAKMEMORY_H
#define TOLVANE_BENCH_PEAKMEMORY_H

#include <QtGlobal>

// The most memory this process has held at once so far (its peak resident
// set), in KiB.
qint64 peakMemoryKiB();

#endif
