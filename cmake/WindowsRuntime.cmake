# cmake -DBIN=<folder> -DPREFIX=<prefix> -DSYSTEM_LIBS=<folder> -DOBJDUMP=<objdump>
#       -DROOTS=<file;...> -P WindowsRuntime.cmake
#
# Puts beside the Windows program every DLL it loads that Windows does not
# bring: the Qt plugins it loads (the platform, image formats, the style), the
# OpenSSL libraries that Qt loads by name, and the import closure of the roots
# and of all of these, read with objdump from the files themselves. A DLL is
# taken from the prefix's bin (copied again when the prefix's changes), else
# from BIN (ours); one found in neither must be a system DLL, which MinGW knows
# by its import library in SYSTEM_LIBS. Anything else fails the build, naming
# the file that needs it.
cmake_minimum_required(VERSION 3.16)

foreach(variable BIN PREFIX SYSTEM_LIBS OBJDUMP ROOTS)
    if(NOT ${variable})
        message(FATAL_ERROR "WindowsRuntime.cmake: ${variable} is not given")
    endif()
endforeach()

# Qt finds its plugins in these folders beside the program.
set(plugins
    platforms/qwindows.dll
    imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll
    styles/qwindowsvistastyle.dll)
# Qt's network module loads these by name, not through an import.
set(loaded_by_name libssl-3.dll libcrypto-3.dll)

# file(COPY) keeps the time stamp and skips a file that is already there.
function(copy_if_newer from to)
    get_filename_component(folder ${to} DIRECTORY)
    file(COPY ${from} DESTINATION ${folder})
endfunction()

set(queue ${ROOTS})
foreach(plugin ${plugins})
    if(NOT EXISTS ${PREFIX}/plugins/${plugin})
        message(FATAL_ERROR "The Qt plugin ${plugin} is not in ${PREFIX}/plugins")
    endif()
    copy_if_newer(${PREFIX}/plugins/${plugin} ${BIN}/${plugin})
    list(APPEND queue ${BIN}/${plugin})
endforeach()
foreach(dll ${loaded_by_name})
    if(NOT EXISTS ${PREFIX}/bin/${dll})
        message(FATAL_ERROR "${dll}, which Qt loads by name, is not in ${PREFIX}/bin")
    endif()
    copy_if_newer(${PREFIX}/bin/${dll} ${BIN}/${dll})
    list(APPEND queue ${BIN}/${dll})
endforeach()

# Windows matches DLL names without regard to case; so does this walk.
file(GLOB ours RELATIVE ${BIN} ${BIN}/*.dll ${BIN}/*.DLL)
set(ours_lower)
foreach(name ${ours})
    string(TOLOWER ${name} lower)
    list(APPEND ours_lower ${lower})
    set(ours_file_${lower} ${name})
endforeach()
file(GLOB prefix_dlls RELATIVE ${PREFIX}/bin ${PREFIX}/bin/*.dll ${PREFIX}/bin/*.DLL)
foreach(name ${prefix_dlls})
    string(TOLOWER ${name} lower)
    set(prefix_file_${lower} ${name})
endforeach()

set(seen)
set(system_dlls)
set(beside ${loaded_by_name})
while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
        continue()
    endif()
    list(APPEND seen ${file})
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
    foreach(import ${imports})
        string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
        string(STRIP "${dll}" dll)
        string(TOLOWER ${dll} lower)
        if(DEFINED prefix_file_${lower})
            copy_if_newer(${PREFIX}/bin/${prefix_file_${lower}} ${BIN}/${prefix_file_${lower}})
            list(APPEND beside ${prefix_file_${lower}})
            list(APPEND queue ${BIN}/${prefix_file_${lower}})
        elseif(DEFINED ours_file_${lower})
            list(APPEND queue ${BIN}/${ours_file_${lower}})
        else()
            string(REGEX REPLACE "\\.dll$" "" stem ${lower})
            if(stem MATCHES "^api-ms-win-" OR EXISTS ${SYSTEM_LIBS}/lib${stem}.a)
                list(APPEND system_dlls ${lower})
            else()
                get_filename_component(needer ${file} NAME)
                message(FATAL_ERROR "${dll}, which ${needer} imports, is neither built here, "
                    "nor in ${PREFIX}/bin, nor a system DLL")
            endif()
        endif()
    endforeach()
endwhile()

list(REMOVE_DUPLICATES beside)
list(REMOVE_DUPLICATES system_dlls)
list(SORT beside)
list(SORT system_dlls)
list(JOIN beside " " beside_text)
list(JOIN system_dlls " " system_text)
message(STATUS "Beside the program, from ${PREFIX}/bin: ${beside_text}")
message(STATUS "From Windows: ${system_text}")
