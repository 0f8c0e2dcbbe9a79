# The public header for the Windows download: vexa_bitmap.h only forwards to
# <windows.h> there, so the header includes that directly and stands alone.
# cmake -DIN=tracker/include/vexa.h -DOUT=.../vexa.h -P windows-sdk-header.cmake
file(READ ${IN} text)
string(REGEX REPLACE "#include \"vexa_bitmap.h\"[^\n]*" "#include <windows.h> /* HBITMAP and the GDI calls */"
       text "${text}")
if(text MATCHES "#include \"")
  message(FATAL_ERROR "${IN} still includes a header of its own")
endif()
file(WRITE ${OUT} "${text}")
