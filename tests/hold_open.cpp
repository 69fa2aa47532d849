// Holds a file open as a running game holds its archive, until its standard
// input ends. "hold_open FILE read" lets other programs read the file too;
// "hold_open FILE none" shares it with nobody; "hold_open FILE every" reads
// it sharing reading, writing and deletion; "hold_open FILE write" may write
// it, sharing the same, and writes "by game!" over its first 8 bytes when
// its input ends, as a game saving into its archive would. Prints "held"
// once it holds the file.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

struct mode {
    const char* name;
    DWORD access, sharing;
};

constexpr DWORD every_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr mode modes[] = {{"read", GENERIC_READ, FILE_SHARE_READ},
                          {"none", GENERIC_READ, 0},
                          {"every", GENERIC_READ, every_share},
                          {"write", GENERIC_READ | GENERIC_WRITE, every_share}};

bool write_start(HANDLE file)
{
    DWORD done = 0;
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
           WriteFile(file, "by game!", 8, &done, nullptr) && done == 8;
}

} // namespace

int main(int argc, char** argv)
{
    const mode* chosen = nullptr;
    for (const mode& m : modes)
        if (argc == 3 && std::strcmp(argv[2], m.name) == 0)
            chosen = &m;
    if (chosen == nullptr)
        return 2;
    HANDLE file = CreateFileA(argv[1], chosen->access, chosen->sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    if (std::puts("held") < 0 || std::fflush(stdout) != 0)
        return 1;
    while (std::getchar() != EOF) {
    }
    const bool written = (chosen->access & GENERIC_WRITE) == 0 || write_start(file);
    return CloseHandle(file) && written ? 0 : 1;
}
