#include "bench/face/PeakMemory.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

qint64 peakMemoryKiB()
{
    // Linux keeps ru_maxrss across fork and exec, so that it starts at the
    // parent's size; the peak of this process's own memory is VmHWM.
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long long kib = -1;
        while (std::fgets(line, sizeof(line), status)) {
            if (std::strncmp(line, "VmHWM:", 6) == 0 && std::sscanf(line + 6, "%lld", &kib) == 1)
                break;
        }
        std::fclose(status);
        if (kib >= 0)
            return kib;
    }
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
#ifdef Q_OS_MACOS
    return qint64(usage.ru_maxrss) / 1024; // bytes there
#else
    return qint64(usage.ru_maxrss);
#endif
}
