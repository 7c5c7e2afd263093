/*
 * Asks Windows for this process's peak working set and returns it in KiB, or 0 if the query fails.
 */
#include "bench/face/PeakMemory.h"

#include <windows.h>

#include <psapi.h>

qint64 peakMemoryKiB()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    // PeakWorkingSetSize is in bytes.
    return qint64(counters.PeakWorkingSetSize) / 1024;
}
