// Stands in for archive_patcher.exe beside the double-click helper: it leaves
// a file named "stand-in ran" in its folder, so that a test sees whether the
// helper started it, and ends with the exit code that STAND_IN_EXIT_CODE
// gives (decimal or 0x hex, negative allowed), 0 when unset.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    std::FILE* mark = std::fopen("stand-in ran", "wb");
    if (mark == nullptr || std::fclose(mark) != 0)
        return 3;
    const char* code = std::getenv("STAND_IN_EXIT_CODE");
    ExitProcess(code == nullptr ? 0u : static_cast<UINT>(std::strtoll(code, nullptr, 0)));
}
