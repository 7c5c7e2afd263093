// The stand-in face services: what the face API, the face validation service,
// the face-check server and the settings server are to Tolvane, on 127.0.0.1,
// for trying the face collection and for tests.

#include "tools/facestandin/DefaultJudgement.h"
#include "tools/facestandin/DemoSiteService.h"
#include "tools/facestandin/FaceApiService.h"
#include "tools/facestandin/FaceCheckService.h"
#include "tools/facestandin/FaceMeter.h"
#include "tools/facestandin/ServiceHost.h"
#include "tools/facestandin/SettingsService.h"
#include "tools/facestandin/StandinCertificates.h"
#include "tools/facestandin/StandinOptions.h"
#include "tools/facestandin/StopSignal.h"
#include "tools/facestandin/ValidationService.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char *argv[])
{
    StopSignal stopSignal; // before any thread starts

    const QCoreApplication application(argc, argv); // for the option parser; no event loop runs
    StandinOptions options;
    std::string message;
    bool help = false;
    if (!options.parse(QCoreApplication::arguments(), &message, &help)) {
        (help ? std::cout : std::cerr) << message << std::endl;
        return help ? 0 : 2;
    }

    FaceMeter meter;
    StandinCertificates certificates;
    std::string error;
    if (!meter.load(options.faceCascade, options.eyeCascade, &error) || !certificates.make(&error)) {
        std::cerr << "facestandin: " << error << std::endl;
        return 1;
    }
    const DefaultJudgement judgement;
    FaceApiService faceApi(options, meter);
    ValidationService validation(options, meter, judgement);
    FaceCheckService faceCheck(options.checkPath, meter, judgement);
    SettingsService settings(options.settingsPath, options.settingsFile);
    DemoSiteService demoSite(options.demoDir);

    ServiceHost host(options.maxBodyBytes);
    host.add(faceApi.routes());
    host.add(validation.routes());
    host.add(faceCheck.routes());
    host.add(settings.routes());
    host.add(demoSite.routes());
    // The authority's file is written only once both ports are this stand-in's:
    // one that cannot take them (an older one still serving) must not leave an
    // authority that does not match the one that answers. It is in place
    // before "listening" is said: whoever waits for that line may read it at once.
    if (!host.start(options.httpPort, options.httpsPort, certificates, &error)
        || (!options.caOut.empty() && !certificates.writeAuthority(options.caOut, &error))) {
        std::cerr << "facestandin: " << error << std::endl;
        return 1;
    }
    std::cout << "facestandin: listening on http://127.0.0.1:" << host.httpPort()
              << " and https://127.0.0.1:" << host.httpsPort() << ", process "
              << QCoreApplication::applicationPid()
              << (options.readyToken.empty() ? std::string() : ", ready " + options.readyToken) << std::endl;

    const char *signal = stopSignal.wait();
    host.stop();
    std::cout << "facestandin: " << signal << ", stopped" << std::endl;
    return 0;
}
