# Warnings everywhere; sanitizers on request.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra -Wshadow)
    # Warnings fail CI's build; a newer compiler on a user's machine only warns.
    # Not the sanitizer build: GCC's flow warnings see false uninitialised
    # values in the instrumented standard library (std::regex under ASan).
    if("$ENV{CI}" STREQUAL "true" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WITH_SANITIZERS)
        add_compile_options(-Werror)
    endif()
    if(WITH_SANITIZERS)
        add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=address,undefined)
    endif()
elseif(MSVC)
    add_compile_options(/W4 /utf-8)
endif()

# The program's own log lines carry no source context in any build type.
add_compile_definitions(QT_NO_MESSAGELOGCONTEXT)

# Hardened as Debian builds its own packages: fortified string and memory
# functions, the whole relocation table read-only before main runs, and no
# compiler banner in the binaries. Not with the sanitizers, which replace
# those functions themselves.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32 AND NOT APPLE AND NOT WITH_SANITIZERS)
    add_compile_options(-fno-ident)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
