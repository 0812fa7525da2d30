# Cross-compiling QSF for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix: the posix thread model has std::thread).
# The `windows` preset (CMakePresets.json) configures with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QSF_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QSF_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QSF_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QSF_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QSF_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QSF_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# The floating-point flags (SSE2, no fused multiply-add) come from the
# project's qsf_build_flags, as on Linux: the same bits. Never 32-bit.
# One self-contained .exe each: no libstdc++, libgcc or winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# -O2 as the Linux build has it (GCC 12 at -O3 warns falsely on this target).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")

set(CMAKE_FIND_ROOT_PATH /usr/${QSF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under wine (label wine); a build needs no
# wine.
find_program(QSF_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QSF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QSF_WINE})
endif()
