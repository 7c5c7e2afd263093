#ifndef TOLVANE_FUZZSUPPORT_H
#define TOLVANE_FUZZSUPPORT_H

#include <QString>

// What every fuzz target shares.
namespace FuzzSupport {

// Drops the program's log lines: a warning per refused input would make stderr
// the bottleneck. A fatal message still ends the run.
void silenceLog();

// Ends the run as a finding when `condition` is false, naming the broken property.
void require(bool condition, const char *property);

// A folder of this run's own below the system's temporary folder, removed at exit.
QString workFolder();

} // namespace FuzzSupport

#endif
