# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place for a game developer, and the Debian package made from it.
# The documentation folder is named after the package, as Debian expects.
set(CMAKE_INSTALL_DOCDIR share/doc/vexa CACHE PATH "Documentation folder")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEXA_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/vexa)
set(VEXA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vexa)

# Debian's interpreter, which has numpy and pytest from Debian; another python3 may come first on PATH.
find_program(VEXA_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VEXA_PYTHON)
  find_program(VEXA_PYTHON NAMES python3)
endif()
if(NOT DEFINED VEXA_PYTHON_INSTALL_DIR)
  # The folders Debian's python3 searches: its own for /usr, the versioned one for /usr/local.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT VEXA_PYTHON)
    set(VEXA_PYTHON_INSTALL_DIR lib/python3/dist-packages)
  else()
    execute_process(COMMAND ${VEXA_PYTHON} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                    OUTPUT_VARIABLE VEXA_PYTHON_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(VEXA_PYTHON_INSTALL_DIR lib/python${VEXA_PYTHON_VERSION}/dist-packages)
  endif()
endif()

# The public headers sit in one folder, which is all a player puts on its include path.
target_include_directories(vexa INTERFACE $<INSTALL_INTERFACE:${VEXA_INCLUDE_SUBDIR}>)
target_include_directories(vexa_bitmap_headers INTERFACE $<INSTALL_INTERFACE:${VEXA_INCLUDE_SUBDIR}>)
set(VEXA_EXPORTED vexa vexa_bitmap_headers)

if(NOT WIN32)
  # Paths relative to the library itself, so an installed copy keeps working wherever it is moved.
  file(RELATIVE_PATH VEXA_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(vexa PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                        INSTALL_RPATH "$ORIGIN")
  set_target_properties(vexa_bitmap PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                        EXPORT_NAME bitmap)
  list(APPEND VEXA_EXPORTED vexa_bitmap)
  foreach(program vexa-demo vexa-player)
    if(TARGET ${program})
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${VEXA_BIN_TO_LIB}")
    endif()
  endforeach()
endif()
set_target_properties(vexa_bitmap_headers PROPERTIES EXPORT_NAME bitmap_headers)

install(TARGETS ${VEXA_EXPORTED} EXPORT vexaTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tracker/include/vexa.h ${PROJECT_SOURCE_DIR}/platform/bitmap/include/vexa_bitmap.h
        DESTINATION ${VEXA_INCLUDE_SUBDIR})
foreach(program tovel vexa-demo vexa-player)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(NOT WIN32)
      install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()

install(EXPORT vexaTargets NAMESPACE vexa:: DESTINATION ${VEXA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vexaConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vexaConfig.cmake INSTALL_DESTINATION ${VEXA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexaConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vexaConfig.cmake ${PROJECT_BINARY_DIR}/vexaConfigVersion.cmake
        DESTINATION ${VEXA_CMAKE_DIR})

# pkg-config finds the prefix from the file's own place, so a moved install still resolves.
file(RELATIVE_PATH VEXA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VEXA_PC_TO_PREFIX "${VEXA_PC_TO_PREFIX}")
set(VEXA_PC_LIBS "-lvexa")
if(NOT WIN32)
  string(APPEND VEXA_PC_LIBS " -lvexa_bitmap")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vexa.pc.in ${PROJECT_BINARY_DIR}/vexa.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package, told where the library lies relative to itself.
if(WIN32)
  # A DLL is installed with the programs.
  file(RELATIVE_PATH VEXA_PYTHON_TO_LIB ${CMAKE_INSTALL_PREFIX}/${VEXA_PYTHON_INSTALL_DIR}/vexa
       ${CMAKE_INSTALL_FULL_BINDIR})
  set(VEXA_LIBRARY_FILE $<TARGET_FILE_NAME:vexa>)
else()
  file(RELATIVE_PATH VEXA_PYTHON_TO_LIB ${CMAKE_INSTALL_PREFIX}/${VEXA_PYTHON_INSTALL_DIR}/vexa
       ${CMAKE_INSTALL_FULL_LIBDIR})
  set(VEXA_LIBRARY_FILE libvexa.so.${PROJECT_VERSION_MAJOR})
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python/_location.py
     CONTENT "# Written at installation: the library installed with this package.\nLIBRARY = \"${VEXA_PYTHON_TO_LIB}/${VEXA_LIBRARY_FILE}\"\n")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vexa DESTINATION ${VEXA_PYTHON_INSTALL_DIR}
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/_location.py DESTINATION ${VEXA_PYTHON_INSTALL_DIR}/vexa)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/follow_colour.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The licence goes with every installed copy; the Debian packages carry debian/copyright instead.
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
