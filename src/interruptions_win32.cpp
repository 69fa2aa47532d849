#include "interruptions.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

BOOL WINAPI finish_the_run_first(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // A closed window, a logoff or a shutdown ends the process as soon as a
    // handler returns, or about 5 seconds later. Not returning lets the run
    // finish and exit with its own status within that time.
    Sleep(INFINITE);
    return TRUE;
}

} // namespace

void hold_off_interruptions()
{
    SetConsoleCtrlHandler(finish_the_run_first, TRUE);
}
