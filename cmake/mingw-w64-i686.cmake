# Cross build for 32-bit Windows: the 32-bit players load only a 32-bit vexa.dll.
set(VEXA_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
