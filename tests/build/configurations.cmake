# SPDX-License-Identifier: MIT
# cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -DGENERATOR=<generator> -P configurations.cmake
#
# Each case configures a fresh build folder with some packages hidden from find_package, and checks
# what a user sees: whether configuring succeeds, its message, and the targets (from CMake's file API)
# and tests it would build.
cmake_minimum_required(VERSION 3.19)

# A game that adds the checkout as a folder of its own and links the library.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/game)
file(WRITE ${WORK}/game/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.16)\nproject(game C)\nadd_subdirectory(\"${SOURCE}\" vexa)\n"
     "add_executable(game game.c)\ntarget_link_libraries(game PRIVATE vexa)\n")
file(WRITE ${WORK}/game/game.c "#include \"vexa.h\"\nint main(void) { return VexaCreate() ? 0 : 1; }\n")

set(hidden_all "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
-DCMAKE_DISABLE_FIND_PACKAGE_wxWidgets=ON")
set(no_extras "-DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_TOOLS=OFF -DVEXA_BUILD_WIZARD=OFF -DVEXA_BUILD_PLAYER=OFF \
-DVEXA_BUILD_BENCH=OFF -DVEXA_INSTALL=OFF")
set(library_targets "vexa vexa_bitmap vexa_core vexa_util vexa_video")

# name | source folder | arguments | "ok" or the start of the message configuring must fail with | the exact
# targets built ("" for any that are not tests)
set(cases
    "subproject|${WORK}/game|${hidden_all}|ok|game ${library_targets}"
    "library_only|${SOURCE}|${no_extras} ${hidden_all}|ok|${library_targets}"
    "tests_off|${SOURCE}|-DVEXA_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|ok|"
    "bench_without_benchmark|${SOURCE}|-DVEXA_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON|VEXA_BUILD_BENCH needs Google Benchmark|"
    "tests_without_gtest|${SOURCE}|-DVEXA_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|module GTest called with REQUIRED|"
    "old_sanitize_option|${SOURCE}|-DVEXA_SANITIZE=ON ${no_extras}|VEXA_SANITIZE is gone|")

set(failures 0)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$" matched "${case}")
  set(name ${CMAKE_MATCH_1})
  set(source ${CMAKE_MATCH_2})
  separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_3}")
  set(expected "${CMAKE_MATCH_4}")
  separate_arguments(targets_wanted UNIX_COMMAND "${CMAKE_MATCH_5}")
  set(build ${WORK}/${name})
  file(WRITE ${build}/.cmake/api/v1/query/codemodel-v2 "")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} ${arguments}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT expected STREQUAL "ok")
    # CMake wraps its messages at any space.
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    string(FIND "${flat}" "${expected}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "${name}: configuring should fail with \"${expected}\"; status ${status}:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
    continue()
  endif()
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${name}: configuring failed:\n${output}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()

  # The built targets: executables and libraries, not the interface-only ones, not the utility ones.
  file(GLOB index ${build}/.cmake/api/v1/reply/index-*.json)
  file(READ "${index}" text)
  string(JSON model_file GET "${text}" reply codemodel-v2 jsonFile)
  file(READ ${build}/.cmake/api/v1/reply/${model_file} model)
  string(JSON count LENGTH "${model}" configurations 0 targets)
  set(targets "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON target_file GET "${model}" configurations 0 targets ${i} jsonFile)
    file(READ ${build}/.cmake/api/v1/reply/${target_file} target)
    string(JSON type GET "${target}" type)
    string(JSON target_name GET "${target}" name)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND targets ${target_name})
    endif()
  endforeach()
  list(SORT targets)
  if(targets_wanted)
    list(SORT targets_wanted)
    if(NOT targets STREQUAL targets_wanted)
      message(SEND_ERROR "${name}: targets ${targets}, wanted ${targets_wanted}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    # Everything but the tests: no target links GoogleTest, so none may be a test program.
    foreach(target IN LISTS targets)
      if(target MATCHES "test")
        message(SEND_ERROR "${name}: ${target} is built without the tests")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endif()
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${build} OUTPUT_VARIABLE listed)
  if(NOT listed MATCHES "Total Tests: 0")
    message(SEND_ERROR "${name}: tests are registered:\n${listed}")
    math(EXPR failures "${failures} + 1")
  endif()
  message(STATUS "${name}: ${targets}")
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failures")
endif()
