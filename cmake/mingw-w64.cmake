# Cross build for Windows with Debian's mingw-w64 (posix threads, so that std::thread and
# std::mutex are available): 64-bit unless VEXA_MINGW_ARCH is i686 (cmake/mingw-w64-i686.cmake).
if(NOT VEXA_MINGW_ARCH)
  set(VEXA_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VEXA_MINGW_ARCH})
set(VEXA_MINGW ${VEXA_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${VEXA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXA_MINGW}-windres)
set(CMAKE_AR ${VEXA_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VEXA_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# The sysroot, then the cross-built libraries (VEXA_WINDOWS_PREFIX, from scripts/windows-deps).
set(CMAKE_FIND_ROOT_PATH /usr/${VEXA_MINGW})
if(DEFINED ENV{VEXA_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{VEXA_WINDOWS_PREFIX})
endif()
if(VEXA_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VEXA_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(VEXA_MINGW_ARCH STREQUAL "i686")
  # SSE2 arithmetic instead of the x87 unit, whose 80-bit intermediates round differently: the
  # library's column picking must give the same pixels on both architectures.
  set(vexa_arch_flags "-msse2 -mfpmath=sse")
else()
  # Windows keeps its stack 16-byte aligned and GCC does not realign it for the 32-byte AVX values
  # it spills: the assembler turns aligned moves into unaligned ones, which never fault. Set here so
  # that OpenCV's own AVX2 paths, built with this file, get it too.
  set(vexa_arch_flags "-Wa,-muse-unaligned-vector-move")
endif()
set(CMAKE_C_FLAGS_INIT "${vexa_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${vexa_arch_flags}")

# No runtime DLLs beside the programs: libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here (tests, tools) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
