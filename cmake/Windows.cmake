# SPDX-License-Identifier: MIT
# Dependencies of the Windows build (cmake/mingw-w64.cmake, cmake/mingw-w64-i686.cmake): static
# OpenCV, wxWidgets and SDL cross-built by scripts/windows-deps into VEXA_WINDOWS_PREFIX, and
# googletest compiled here from Debian's source package.
if(NOT VEXA_WINDOWS_PREFIX AND DEFINED ENV{VEXA_WINDOWS_PREFIX})
  set(VEXA_WINDOWS_PREFIX $ENV{VEXA_WINDOWS_PREFIX})
endif()
if(NOT VEXA_WINDOWS_PREFIX OR NOT EXISTS ${VEXA_WINDOWS_PREFIX}/.complete)
  message(FATAL_ERROR "VEXA_WINDOWS_PREFIX must name the folder that scripts/windows-deps printed")
endif()

# A new prefix (a library rebuilt, so a new key, or another cache) leaves the old one's paths in this
# build's cache: whatever was found in the earlier prefix or in another folder of the library cache
# is looked for again.
get_filename_component(vexa_cache_dir ${VEXA_WINDOWS_PREFIX} DIRECTORY)
set(vexa_stale ${vexa_cache_dir}/)
if(VEXA_WINDOWS_PREFIX_FOUND_IN AND NOT VEXA_WINDOWS_PREFIX_FOUND_IN STREQUAL VEXA_WINDOWS_PREFIX)
  list(APPEND vexa_stale ${VEXA_WINDOWS_PREFIX_FOUND_IN})
endif()
get_cmake_property(cached CACHE_VARIABLES)
foreach(variable ${cached})
  get_property(value CACHE ${variable} PROPERTY VALUE)
  string(FIND "${value}" "${VEXA_WINDOWS_PREFIX}" in_prefix)
  foreach(stale ${vexa_stale})
    string(FIND "${value}" "${stale}" in_stale)
    if(in_stale GREATER_EQUAL 0 AND in_prefix LESS 0 AND NOT variable STREQUAL "VEXA_WINDOWS_PREFIX_FOUND_IN")
      unset(${variable} CACHE)
    endif()
  endforeach()
endforeach()
set(VEXA_WINDOWS_PREFIX_FOUND_IN ${VEXA_WINDOWS_PREFIX} CACHE INTERNAL "")

set(OpenCV_STATIC ON)
find_package(OpenCV REQUIRED CONFIG COMPONENTS core imgproc videoio imgcodecs
             PATHS ${VEXA_WINDOWS_PREFIX} NO_DEFAULT_PATH)

set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)

# Every program and the DLL carry their runtime: they need only Windows' own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# OpenCV's objects come in one section per function: unused ones are dropped, and the
# programs carry no symbol tables (vexa.dll's debug information goes to a file of its own,
# packaging/windows).
add_link_options(-Wl,--gc-sections $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-s>)
# No path of this machine in what is shipped: sources, build folder and the cross-built
# libraries' headers are recorded by relative names.
get_filename_component(VEXA_WINDOWS_CACHE_DIR ${VEXA_WINDOWS_PREFIX} DIRECTORY)
foreach(from ${VEXA_WINDOWS_CACHE_DIR} ${VEXA_WINDOWS_PREFIX} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${from}/=>)
endforeach()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # The 32-bit library keeps to the 128-bit tier: the 256-bit kernels use 64-bit lane extracts
  # that do not exist there, and the 32-bit players it serves run on older machines anyway.
  set(VEXA_COMPILER_HAS_AVX2 OFF CACHE BOOL "" FORCE)
endif()
# No min/max macros in the way of std::min.
add_compile_definitions(NOMINMAX)

# Tests run under Wine (cmake/wine-run), all in one Wine prefix of the build.
set(VEXA_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run)
set(CMAKE_CROSSCOMPILING_EMULATOR env VEXA_WINEPREFIX=${CMAKE_BINARY_DIR}/wine
    VEXA_WINE_ARCH=${CMAKE_SYSTEM_PROCESSOR} ${VEXA_WINE_RUN})

# Programs and vexa.dll side by side, where Windows looks for a program's DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
