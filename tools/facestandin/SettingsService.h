#ifndef TOLVANE_SETTINGSSERVICE_H
#define TOLVANE_SETTINGSSERVICE_H

#include "tools/facestandin/ServiceRoute.h"

// The settings server: the face settings document, read from its file afresh
// for every request, so that an edit holds for the program's next download.
class SettingsService
{
public:
    SettingsService(const std::string &path, const std::string &file);
    ~SettingsService() = default;

    ServiceRoutes routes();

private:
    ServiceReply document() const;

    const std::string path;
    const std::string file;
};

#endif
