# Windows cross build: the updater's image libraries, static linking, its own resource script
# and the Windows names of the two executables.

target_link_libraries(qhzel_gui PUBLIC PNG::PNG JPEG::JPEG)

# Repaints under Wine, which lacks the vertical-blank wait JUCE paints on; idle on real Windows.
target_sources(qhzel_gui PRIVATE app/WineRepaintDriver.cpp)

# Without a test suite (GoogleTest and X11 are Linux-only here) the stand-in build is still wanted,
# for running the updater under Wine.
if(NOT TARGET QHZELUpdaterStandIn)
    add_subdirectory(devicesim)
    qhzel_add_app(QHZELUpdaterStandIn "QH ZEL Updater (stand-in)" zel_devicesim)
endif()

set(QHZEL_WINDOWS_RESOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/app/windows")
set(QHZEL_ICO "${CMAKE_CURRENT_BINARY_DIR}/windows/QHZELUpdater.ico")

add_custom_command(OUTPUT "${QHZEL_ICO}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/windows"
    COMMAND /usr/bin/python3 "${QHZEL_WINDOWS_RESOURCE_DIR}/make_ico.py"
        "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon.png" "${QHZEL_ICO}"
    DEPENDS "${QHZEL_WINDOWS_RESOURCE_DIR}/make_ico.py" "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon.png"
    VERBATIM)

# The version block takes the project's version; the fixed file version has four numbers.
set(QHZEL_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(QHZEL_RC "${CMAKE_CURRENT_BINARY_DIR}/windows/QHZELUpdater.rc")
configure_file("${QHZEL_WINDOWS_RESOURCE_DIR}/QHZELUpdater.rc.in" "${QHZEL_RC}" @ONLY)
set_source_files_properties("${QHZEL_RC}" PROPERTIES
    # windres looks up the icon and the manifest named in the script along the include path.
    INCLUDE_DIRECTORIES "${QHZEL_WINDOWS_RESOURCE_DIR};${CMAKE_CURRENT_BINARY_DIR}/windows"
    OBJECT_DEPENDS "${QHZEL_ICO};${QHZEL_WINDOWS_RESOURCE_DIR}/QHZELUpdater.manifest")

foreach(app IN ITEMS QHZELUpdater QHZELUpdaterStandIn)
    # JUCE's generated resource script gives way to the project's own.
    get_target_property(sources ${app} SOURCES)
    list(FILTER sources EXCLUDE REGEX "/resources\\.rc$")
    set_property(TARGET ${app} PROPERTY SOURCES ${sources} "${QHZEL_RC}")

    # One file that imports only Windows system DLLs.
    target_link_options(${app} PRIVATE -static $<$<CONFIG:Release>:-s>)
endforeach()

set_target_properties(QHZELUpdater PROPERTIES OUTPUT_NAME "QH ZEL Updater 1_1")

# The updater exports hidapi's functions by name, as the hidapi.dll it replaces would.
target_link_options(QHZELUpdater PRIVATE "${QHZEL_WINDOWS_RESOURCE_DIR}/hidapi_exports.def")
set_property(TARGET QHZELUpdater APPEND PROPERTY LINK_DEPENDS "${QHZEL_WINDOWS_RESOURCE_DIR}/hidapi_exports.def")
set_target_properties(QHZELUpdaterStandIn PROPERTIES OUTPUT_NAME "QH ZEL Updater 1_1 (stand-in)")
