# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (POSIX threads, so std::thread works).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MARBEK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MARBEK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARBEK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MARBEK_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MARBEK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Wine runs the built programs where CMake needs to (test discovery, try_run).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# The libraries built by cmake/windows/build-deps.sh live in a prefix outside the MinGW root,
# named by MARBEK_WINDOWS_PREFIX (environment or cache); pkg-config looks only there.
if(DEFINED ENV{MARBEK_WINDOWS_PREFIX})
  set(MARBEK_WINDOWS_PREFIX $ENV{MARBEK_WINDOWS_PREFIX} CACHE PATH "Prefix of the Windows libraries" FORCE)
endif()
if(MARBEK_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MARBEK_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} ${MARBEK_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
