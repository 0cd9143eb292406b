/* Starts brenvalfile from a Windows program under Wine and reads the line it leaves in
 * fdll32.txt. Wine hands a Linux program neither a standard output the Windows side can read
 * nor a process handle to wait on: the file is all there is, so the client watches it.
 *
 *   esao3-client DRIVER FOLDER MILLISECONDS COMMAND [NUMBER [NUMBER]]
 *
 * DRIVER is the Windows path of brenvalfile (Z:\usr\bin\brenvalfile). FOLDER is the folder it
 * runs in, where the file lands; "." keeps the client's own. The line goes to standard output,
 * status 0; no line within MILLISECONDS (a failed run leaves the file empty, its report going
 * to a standard error the client cannot see) gives status 1. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { PollMilliseconds = 20, LongestLine = 256 };

/* The whole line, newline included, or nothing while the file is missing, empty or partly
 * written. */
static BOOL ReadLine(const char *file, char *line) {
    HANDLE handle = CreateFileA(file, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD size = 0;
    if (handle == INVALID_HANDLE_VALUE) return FALSE;
    if (!ReadFile(handle, line, LongestLine - 1, &size, NULL)) size = 0;
    CloseHandle(handle);
    line[size] = '\0';
    return size > 0 && line[size - 1] == '\n';
}

int main(int argc, char **argv) {
    char folder[MAX_PATH], file[MAX_PATH + 16], command_line[1024], line[LongestLine];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    HANDLE handle;
    DWORD limit, waited;
    int at;

    if (argc < 5 || argc > 7) {
        fprintf(stderr, "Usage: esao3-client DRIVER FOLDER MILLISECONDS COMMAND [NUMBER [NUMBER]]\n");
        return 2;
    }
    if (strcmp(argv[2], ".") == 0)
        GetCurrentDirectoryA(sizeof folder, folder);
    else
        snprintf(folder, sizeof folder, "%s", argv[2]);
    snprintf(file, sizeof file, "%s\\fdll32.txt", folder);
    limit = strtoul(argv[3], NULL, 10);

    /* An old line must not pass for the answer to this run; a run whose number does not
     * convert leaves the file as it finds it. */
    handle = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "esao3-client: cannot empty %s (error %lu)\n", file, GetLastError());
        return 2;
    }
    CloseHandle(handle);

    snprintf(command_line, sizeof command_line, "\"%s\"", argv[1]);
    for (at = 4; at < argc; ++at) {
        strncat(command_line, " ", sizeof command_line - strlen(command_line) - 1);
        strncat(command_line, argv[at], sizeof command_line - strlen(command_line) - 1);
    }
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    ZeroMemory(&process, sizeof process);
    /* brenvalfile writes into its current folder: the one given here. */
    if (!CreateProcessA(NULL, command_line, NULL, NULL, FALSE, 0, NULL, folder, &startup,
                        &process)) {
        fprintf(stderr, "esao3-client: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    /* For a Linux program Wine gives no handle to wait on. */
    if (process.hProcess != NULL) CloseHandle(process.hProcess);
    if (process.hThread != NULL) CloseHandle(process.hThread);

    for (waited = 0; waited <= limit; waited += PollMilliseconds) {
        if (ReadLine(file, line)) {
            fputs(line, stdout);
            return 0;
        }
        Sleep(PollMilliseconds);
    }
    fprintf(stderr, "esao3-client: no line in %s after %lu ms\n", file, limit);
    return 1;
}
