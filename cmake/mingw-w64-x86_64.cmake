# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads
# variant, which std::thread and Qt's threads need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(SITEGAUGE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SITEGAUGE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SITEGAUGE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SITEGAUGE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SITEGAUGE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SITEGAUGE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from the prefixes the
# Windows build script fills (Qt, libspng); programs run on the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${SITEGAUGE_MINGW_TRIPLE} $ENV{SITEGAUGE_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
