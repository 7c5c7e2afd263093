# Makes the classic-script copy of tolvane.js for pages opened from the file
# system, where browsers load no ES modules: the module's code in a function,
# its exports on window.Tolvane. Only "export const|class|function <name>" is
# understood; any other export stops the build.
# Arguments: INPUT, OUTPUT.
file(READ ${INPUT} code)
string(REGEX MATCHALL "\nexport (const|class|function) [A-Za-z_$][A-Za-z0-9_$]*" exports "\n${code}")
set(names "")
foreach(export IN LISTS exports)
    string(REGEX REPLACE ".* " "" name "${export}")
    list(APPEND names "${name}")
endforeach()
string(REGEX REPLACE "(^|\n)export (const|class|function) " "\\1\\2 " code "${code}")
if(code MATCHES "(^|\n)[ \t]*(export|import)[ \t{*]")
    message(FATAL_ERROR "${INPUT}: an export or import form that the classic copy cannot take")
endif()
list(JOIN names ", " members)
file(WRITE ${OUTPUT}.tmp "// Made by the build from tolvane.js: the same client as a classic script,\n"
    "// for pages opened from the file system. Its exports are on window.Tolvane.\n"
    "(function () {\n\"use strict\";\n${code}\nwindow.Tolvane = Object.freeze({ ${members} });\n})();\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
