# tolvane_shared_library(<target> <file name>)
# A library of ours built shared so that the program and the face library it
# loads share one copy of its state (the settings, the run log, the exit
# deadline, the TLS policy). It lies in the program's folder, found there by
# the program's RUNPATH ($ORIGIN).
function(tolvane_shared_library target output_name)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
    # Windows: functions and, through MinGW's auto-import, the settings'
    # globals are exported without annotations.
    set_target_properties(${target} PROPERTIES WINDOWS_EXPORT_ALL_SYMBOLS ON)
    if(WIN32)
        # TolvaneBase.dll, as Windows names its libraries, not libTolvaneBase.dll.
        set_target_properties(${target} PROPERTIES PREFIX "")
    endif()
endfunction()
