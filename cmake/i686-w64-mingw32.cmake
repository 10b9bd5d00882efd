# Cross-builds libKeLP as KeLP.dll, a 32-bit Windows library, with Debian's
# mingw-w64 compilers (g++-mingw-w64-i686-posix), and runs what it builds
# under Wine:
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
#
# Everything is linked statically but the C runtime, so that the DLL and the
# test programs need nothing but KERNEL32.dll and msvcrt.dll: the posix
# flavour's thread_local would otherwise pull in libwinpthread-1.dll, and C++
# code libstdc++-6.dll and libgcc_s.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_kelp_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_kelp_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kelp_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kelp_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_kelp_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Doubles in SSE2 registers, as Windows compilers do for 32-bit code: with
# x87's 80-bit intermediates exact comparisons of distances stop holding (the
# multi-hit trace would count a crossing on a leaf wall twice).
# Hosts built with another compiler may call in with a stack aligned to 4
# bytes only, so functions that need more realign it themselves.
set(_kelp_arch "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_C_FLAGS_INIT "${_kelp_arch}")
set(CMAKE_CXX_FLAGS_INIT "${_kelp_arch}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in a prefix of this build's own, quiet and
# without offering to download Mono or Gecko, through cmake/wine-run.sh. The
# prefix is made, and its server kept up, once before CTest runs
# (scripts/test-win32.sh).
find_program(KELP_WINE NAMES wine)
if(KELP_WINE)
  set(KELP_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${KELP_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      KELP_WINE=${KELP_WINE} KELP_WINE_LOG=${CMAKE_BINARY_DIR}/wine-crashes.log
      sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
