# Cross build for 32-bit Windows with Debian's g++-mingw-w64-i686, for the
# programs a player gets. The win32 thread model's runtime calls nothing that
# Windows XP lacks, where the -posix one's winpthread imports GetTickCount64
# (Windows Vista on); our programs start no threads, so they lose nothing.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
