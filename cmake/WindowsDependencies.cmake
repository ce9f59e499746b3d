# Windows cross build (tools/windows/build.sh): what Debian's JUCE leaves to the system.
# hidapi's Windows backend comes from Debian's hidapi source package and is compiled into the
# updater; zlib is Debian's mingw package; libpng and libjpeg-turbo were cross-built from
# Debian's source packages into QHZEL_WINDOWS_PREFIX.

set(QHZEL_HIDAPI_SOURCE_DIR "" CACHE PATH "Unpacked Debian hidapi source package (apt-get source hidapi)")

if(NOT EXISTS "${QHZEL_HIDAPI_SOURCE_DIR}/windows/hid.c")
    message(FATAL_ERROR "QHZEL_HIDAPI_SOURCE_DIR must name Debian's hidapi source; tools/windows/build.sh fetches it")
endif()

# hid.c loads hid.dll and cfgmgr32.dll at run time, so it needs no import libraries.
# An object library, so its code is in the updater whether or not a function is referenced.
add_library(qhzel_hidapi_windows OBJECT "${CMAKE_CURRENT_SOURCE_DIR}/app/windows/hid_windows.c")
target_include_directories(qhzel_hidapi_windows
    PUBLIC "${QHZEL_HIDAPI_SOURCE_DIR}/hidapi"
    PRIVATE "${QHZEL_HIDAPI_SOURCE_DIR}/windows")

set(HIDAPI_INCLUDE_DIRS "${QHZEL_HIDAPI_SOURCE_DIR}/hidapi")
set(QHZEL_HIDAPI qhzel_hidapi_windows)

# The stand-in takes hidapi's prototypes from the same header as the real backend.
set(ZEL_DEVICESIM_HIDAPI_INCLUDE_DIR "${QHZEL_HIDAPI_SOURCE_DIR}/hidapi" CACHE PATH "" FORCE)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

foreach(lib IN LISTS ZLIB_LIBRARIES PNG_LIBRARIES JPEG_LIBRARIES)
    if(lib MATCHES "\\.dll\\.a$")
        message(FATAL_ERROR "Found an import library, not a static one: ${lib}")
    endif()
endforeach()
