# dlib, compiled from the source that scripts/fetch-dlib.sh takes out of
# Debian's dlib source package, as one translation unit (dlib/all/source.cpp)
# in a static library of position-independent code: the face library takes
# only its face detector, landmark predictor and serialisation. Debian's own
# libraries do not serve: the shared one depends on libdlib-data, whose
# 68-point model's training data excludes commercial use, and the static one
# cannot go into a shared library. No BLAS, LAPACK, image files or GUI: the
# face check needs none of them.
set(TOLVANE_DLIB_SOURCE ${PROJECT_SOURCE_DIR}/.cache/dlib/dlib-19.24+dfsg CACHE PATH
    "dlib's source tree (scripts/fetch-dlib.sh)")
if(NOT EXISTS ${TOLVANE_DLIB_SOURCE}/dlib/all/source.cpp)
    message(FATAL_ERROR "dlib's source is missing from ${TOLVANE_DLIB_SOURCE}: "
        "scripts/fetch-dlib.sh takes it out of Debian's dlib source package (make deps runs it)")
endif()
add_library(tolvane_dlib STATIC ${TOLVANE_DLIB_SOURCE}/dlib/all/source.cpp)
set_target_properties(tolvane_dlib PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
target_include_directories(tolvane_dlib SYSTEM PUBLIC ${TOLVANE_DLIB_SOURCE})
target_compile_definitions(tolvane_dlib PUBLIC DLIB_NO_GUI_SUPPORT DLIB_DISABLE_ASSERTS)
# Its warnings are not ours to mend.
target_compile_options(tolvane_dlib PRIVATE -w)
target_link_libraries(tolvane_dlib PUBLIC Threads::Threads)
if(WIN32)
    # Its sockets and timers, which the face check never calls but the
    # library holds.
    target_link_libraries(tolvane_dlib PUBLIC ws2_32 winmm)
endif()
