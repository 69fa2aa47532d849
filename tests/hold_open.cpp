// Holds a file open as a running game holds its archive, until its standard
// input ends. "hold_open FILE read" reads it and lets other programs read it
// too; "hold_open FILE none" reads it and shares it with nobody; "hold_open
// FILE all" opens it for reading and writing and lets other programs read,
// write and delete it, as some games open their archives. Prints "held" once
// it holds it.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    DWORD access = GENERIC_READ, sharing = 0;
    if (std::strcmp(argv[2], "read") == 0) {
        sharing = FILE_SHARE_READ;
    } else if (std::strcmp(argv[2], "all") == 0) {
        access |= GENERIC_WRITE;
        sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    } else if (std::strcmp(argv[2], "none") != 0) {
        return 2;
    }
    HANDLE file =
        CreateFileA(argv[1], access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    if (std::puts("held") < 0 || std::fflush(stdout) != 0)
        return 1;
    while (std::getchar() != EOF) {
    }
    CloseHandle(file);
    return 0;
}
