/*
 * Windows build: group and key names compare regardless of case.
 */
#include "config/SettingsKeyCase.h"

Qt::CaseSensitivity tolvane::settingsKeyCase()
{
    return Qt::CaseInsensitive;
}
