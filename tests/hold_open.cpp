// Holds a file open as a running game holds its archive, until its standard
// input ends. "hold_open FILE read" lets other programs read the file too;
// "hold_open FILE none" shares it with nobody. Prints "held" once it holds it.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "read") != 0 && std::strcmp(argv[2], "none") != 0))
        return 2;
    const DWORD sharing = std::strcmp(argv[2], "read") == 0 ? FILE_SHARE_READ : 0;
    HANDLE file =
        CreateFileA(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    if (std::puts("held") < 0 || std::fflush(stdout) != 0)
        return 1;
    while (std::getchar() != EOF) {
    }
    CloseHandle(file);
    return 0;
}
