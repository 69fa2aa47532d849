// From the backup's link on, an interruption would leave a temporary name
// behind, or a new backup beside the old archive, so Ctrl+C, Ctrl+Break,
// a closed console window and the termination signals wait. They wait until
// the process ends, not just until the archive is in place, because the
// status must then tell what is on disk; a signal still pending at the exit
// is dropped with the process. Should holding them fail, the run goes on
// unprotected rather than end with 1 after its backup. The patcher's alone:
// interruptions_posix.cpp and interruptions_win32.cpp hold each system's way.
#pragma once

void hold_off_interruptions();
