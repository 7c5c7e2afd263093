#ifndef TOLVANE_SETTINGSKEYCASE_H
#define TOLVANE_SETTINGSKEYCASE_H

#include <Qt>

namespace tolvane {

// How Setup.ini's group and key names compare, as Qt's settings compare them
// on this platform: regardless of case on Windows, exactly elsewhere. A file
// written by hand on Windows as "[BASE] ServerIp=" then reads as Qt would.
Qt::CaseSensitivity settingsKeyCase();

} // namespace tolvane

#endif
