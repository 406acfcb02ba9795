# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 tool chain (posix threads: the
# programs use std::thread and std::mutex) against Qt built by scripts/build-qt-windows.sh.
#   VELMOVPN_WINQT_PREFIX   that Qt's prefix (default: what scripts/winqt-prefix.sh prints)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT VELMOVPN_WINQT_PREFIX)
  if(DEFINED ENV{VELMOVPN_WINQT_PREFIX})
    set(VELMOVPN_WINQT_PREFIX $ENV{VELMOVPN_WINQT_PREFIX})
  else()
    set(VELMOVPN_WINQT_PREFIX $ENV{HOME}/.cache/velmovpn/qt5-win64)
  endif()
endif()
set(VELMOVPN_WINQT_PREFIX ${VELMOVPN_WINQT_PREFIX} CACHE PATH "Qt for Windows")
# Try-compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMOVPN_WINQT_PREFIX)

# Libraries, headers and packages only from the MinGW sysroot and that Qt, never the host's;
# programs (Qt's moc, rcc and uic, built for this machine) from anywhere.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VELMOVPN_WINQT_PREFIX})
set(CMAKE_PREFIX_PATH ${VELMOVPN_WINQT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
