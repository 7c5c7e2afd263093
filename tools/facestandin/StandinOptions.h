#ifndef TOLVANE_STANDINOPTIONS_H
#define TOLVANE_STANDINOPTIONS_H

#include <QStringList>

#include <cstddef>
#include <string>

// The stand-in's command line.
struct StandinOptions
{
    int httpPort = 0; // 0: chosen by the system
    int httpsPort = 0;
    // The face API account; by default the one built into the program.
    std::string apiKey = "Tq3mWzr8PLd2xNcVb7HsYe4K";
    std::string secretKey = "pZ4rK8wQm2XvB6nT9cHy3LsD5gJe7AfU";
    long long tokenLifetimeSeconds = 30LL * 24 * 3600; // 0: tokens expire at once
    // The validation service's keys; by default the program's built-in ones.
    std::string accessKey;
    std::string accessSecret;
    std::string checkPath = "/dunmere/faceCheck/baiduFaceCheck";
    std::string settingsPath = "/pravon/iccardURLTotal/facesetting.json";
    std::string settingsFile; // empty: the settings path answers 404
    std::string demoDir; // the demo page's folder, served under /demo/; empty: none
    std::string caOut; // where the HTTPS test authority's certificate goes; empty: nowhere
    // Said in the line that tells the stand-in is ready, so that whoever waits
    // for it knows the line is this start's and not one left in a log before.
    std::string readyToken;
    std::string faceCascade;
    std::string eyeCascade;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;

    // Reads the arguments (program name first). On false the caller prints
    // `message` and ends: with 0 for --help, else 2.
    bool parse(const QStringList &arguments, std::string *message, bool *help);
};

#endif
