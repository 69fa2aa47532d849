# The same cross build with the -posix compilers, whose std::mutex GoogleTest
# needs: for the Windows unit tests and the checks of the shipped .exe files.
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
