/* Starts a program under Wine with the environment CMake's tests give it.
 *
 * Wine keeps variables whose names start with QT_ from the Windows programs it
 * starts, and the tests need theirs (QT_QPA_PLATFORM, QT_FORCE_STDERR_LOGGING).
 * scripts/wine-run.sh passes each as TOLVANE_WINE_ENV_<name>; this program sets
 * them under their own names, runs the rest of its command line with the same
 * standard handles and returns its exit code.
 */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static const wchar_t prefix[] = L"TOLVANE_WINE_ENV_";

/* The command line after this program's own name. */
static wchar_t *restOfCommandLine(wchar_t *line)
{
    int quoted = 0;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"')
            quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

int main(void)
{
    wchar_t *block = GetEnvironmentStringsW();
    const size_t prefixLength = wcslen(prefix);
    for (wchar_t *entry = block; *entry; entry += wcslen(entry) + 1) {
        if (wcsncmp(entry, prefix, prefixLength) != 0)
            continue;
        wchar_t *name = entry + prefixLength;
        wchar_t *equals = wcschr(name, L'=');
        if (!equals)
            continue;
        *equals = L'\0';
        SetEnvironmentVariableW(name, equals + 1);
        *equals = L'=';
    }
    FreeEnvironmentStringsW(block);

    wchar_t *command = restOfCommandLine(GetCommandLineW());
    if (!*command) {
        fputws(L"WineEnvironment: no program to run\n", stderr);
        return 2;
    }
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"WineEnvironment: cannot start %ls (error %lu)\n", command, GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}
