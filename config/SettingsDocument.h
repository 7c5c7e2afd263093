#ifndef TOLVANE_SETTINGSDOCUMENT_H
#define TOLVANE_SETTINGSDOCUMENT_H

#include <QString>

// What documents Setup.ini, written from its one table of keys (Settings.h).
namespace Settings {

// The README's table of every key, Markdown, one line a key after its header.
QString readmeTable();

// The package's sample Setup.ini: every key in its group, commented out at its
// default, under a comment saying what it does.
QString sampleFile();

// `readme` with its table of keys (from the line starting "| Key |" to the
// last table line after it) replaced by readmeTable(); empty when it has none.
QString withReadmeTable(const QString &readme);

} // namespace Settings

#endif
