# SPDX-License-Identifier: MIT
# The public header for the Windows download, which must stand alone: it may
# include system headers (<windows.h>) only.
# cmake -DIN=tracker/include/vexa.h -DOUT=.../vexa.h -P sdk-header.cmake
file(READ ${IN} text)
if(text MATCHES "#include \"")
  message(FATAL_ERROR "${IN} includes a header of its own, which the download does not carry")
endif()
file(WRITE ${OUT} "${text}")
