# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (posix thread model: JUCE needs
# std::mutex, which the win32 model lacks).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QHZEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QHZEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QHZEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QHZEL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QHZEL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QHZEL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries cross-built by tools/windows/build.sh are installed under QHZEL_WINDOWS_PREFIX.
set(QHZEL_WINDOWS_PREFIX "" CACHE PATH "Prefix of the libraries cross-built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QHZEL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QHZEL_MINGW_TRIPLET} ${QHZEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Reproducible executables: no link time in the PE header (the checksum follows from it).
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
