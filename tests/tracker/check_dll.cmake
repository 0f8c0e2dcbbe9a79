# SPDX-License-Identifier: MIT
# Reads vexa.dll's PE tables with objdump -p: the export table must hold
# exactly the names of vexa.def at their ordinals, and the DLL may import from
# Windows' own DLLs only (no mingw runtime beside it).
# cmake -DOBJDUMP=... -DDLL=vexa.dll -DDEF=vexa.def -P check_dll.cmake
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
# Only the export part is walked line by line; the imports are picked out whole.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
string(FIND "${dump}" "There is an export table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export table")
endif()
string(SUBSTRING "${dump}" ${at} -1 exports)
foreach(next IN ITEMS "\nThe Function Table" "\nPE File Base Relocations")
  string(FIND "${exports}" "${next}" end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${exports}" 0 ${end} exports)
  endif()
endforeach()
string(REPLACE "\n" ";" lines "${exports}")

# Wanted: "<ordinal> <name>" from the .def.
file(STRINGS ${DEF} def_lines REGEX "@[0-9]+")
set(wanted)
foreach(line IN LISTS def_lines)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*) +@([0-9]+)" _ "${line}")
  list(APPEND wanted "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
endforeach()

set(base "")
set(addresses 0)
set(section "")
set(found)
set(imports)
foreach(line IN LISTS lines)
  if(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
    set(base ${CMAKE_MATCH_1})
  elseif(line MATCHES "^Export Address Table")
    set(section addresses)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^[^ \t]")
    set(section "")
  elseif(section STREQUAL "addresses" AND line MATCHES "^\t\\[ *[0-9]+\\] \\+base")
    math(EXPR addresses "${addresses} + 1")
  elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *([0-9]+)\\] ([^ ]+)$")
    math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
    list(APPEND found "${ordinal} ${CMAKE_MATCH_2}")
  endif()
endforeach()
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  list(APPEND imports ${dll})
endforeach()

# The 28 of the design at ordinals 1-28, then the calls for new players.
list(LENGTH wanted wanted_count)
if(wanted_count LESS 28)
  message(FATAL_ERROR "${DEF} lists ${wanted_count} exports, fewer than 28")
endif()
set(design VexaCreate VexaDestroy VexaInitializeWebcam VexaCaptureFrame VexaGetFrameSize VexaGetPicture
           VexaGetWindowsPicture VexaSaveImageToFile VexaManipulateImage VexaConvertBGRToRGB VexaSourceDlgProperties
           VexaFormatDlgProperties VexaResetCapture VexaGetColorPosition VexaCalculateColorBackground
           VexaSetNoiseThreshold VexaCreateHistogram VexaSaveHistFile VexaGetPixelsNoZero VexaCalculateMovement
           VexaSetMoveThreshold VexaPaintLines VexaWriteNumbers VexaDrawCircle VexaWritePoints VexaSaveParameters
           VexaGetParameters VexaFreeWebcam)
set(ordinal 0)
foreach(name IN LISTS design)
  math(EXPR ordinal "${ordinal} + 1")
  if(NOT "${ordinal} ${name}" IN_LIST wanted)
    message(FATAL_ERROR "${DEF} does not give ${name} ordinal ${ordinal}")
  endif()
endforeach()
list(SORT wanted COMPARE NATURAL)
list(SORT found COMPARE NATURAL)
if(NOT found STREQUAL wanted)
  string(REPLACE ";" "\n  " f "${found}")
  message(FATAL_ERROR "exports by ordinal:\n  ${f}\nwanted those of ${DEF}")
endif()
if(NOT addresses EQUAL wanted_count)
  message(FATAL_ERROR "${addresses} entries in the export address table, not ${wanted_count}")
endif()

# Windows' own DLLs (and the API sets that stand for them).
set(system kernel32.dll user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll msvcrt.dll
           comdlg32.dll shell32.dll ws2_32.dll)
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST system AND NOT dll MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${DLL} needs ${dll}, which Windows does not have")
  endif()
endforeach()
list(JOIN imports " " shown)
message(STATUS "${wanted_count} exports, the 28 of the design at ordinals 1-28; imports: ${shown}")
