# Installs the Firefox driver's npm packages, as package-lock.json pins them,
# into DESTINATION/node_modules with `npm ci`; does nothing when they are
# there already from the same package.json and lock file. No package runs an
# install script (so none fetches a browser), and npm takes what its cache
# holds before it asks the registry.
# Arguments: NPM (the npm program), SOURCE (this folder), DESTINATION.
if(NOT SOURCE OR NOT DESTINATION)
    message(FATAL_ERROR "usage: cmake -DNPM=<npm> -DSOURCE=<folder> -DDESTINATION=<folder> -P InstallModules.cmake")
endif()
if(NOT NPM)
    message(FATAL_ERROR "npm was not found when the build was configured: scripts/install-deps.sh installs "
        "it (Debian's npm package); configure the build again afterwards")
endif()

set(stamp ${DESTINATION}/node_modules/.installed-from)
file(SHA256 ${SOURCE}/package.json manifest_hash)
file(SHA256 ${SOURCE}/package-lock.json lock_hash)
set(wanted "package.json ${manifest_hash}\npackage-lock.json ${lock_hash}\n")
if(EXISTS ${stamp} AND EXISTS ${DESTINATION}/node_modules/puppeteer-core/package.json)
    file(READ ${stamp} installed)
    if(installed STREQUAL wanted)
        message(STATUS "${DESTINATION}/node_modules is up to date")
        return()
    endif()
endif()

file(MAKE_DIRECTORY ${DESTINATION})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json ${SOURCE}/.npmrc DESTINATION ${DESTINATION})
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --prefer-offline
    WORKING_DIRECTORY ${DESTINATION} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci in ${DESTINATION} failed (${result}): the registry or npm's cache must "
        "hold the packages of ${SOURCE}/package-lock.json")
endif()
file(WRITE ${stamp} "${wanted}")
