# How the layers' libraries are made, written once for the project's own build and for the
# fuzzers' instrumented copies.

set(QHZEL_ENGINE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../device/FrameCodec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../device/DeviceLock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../device/HidPort.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../device/HidSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../device/RealEngineTime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../device/BootLoader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../device/UdevRule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../firmware/HexImageReader.cpp)

# qhzel_add_engine_library(NAME [COMPILE_OPTION...]): the engine with juce_core and juce_events
# compiled into it, and nothing of the GUI. Which hidapi it talks to is chosen where it is linked.
function(qhzel_add_engine_library name)
    add_library(${name} STATIC ${QHZEL_ENGINE_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${HIDAPI_INCLUDE_DIRS})
    target_compile_definitions(${name} PUBLIC ${QHZEL_JUCE_DEFINITIONS})

    # Linked privately, so that the modules' sources compile here only; their include paths and
    # settings are handed on below.
    target_link_libraries(${name}
        PRIVATE juce::juce_core juce::juce_events
        PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)

    if(ARGN)
        target_compile_options(${name} PUBLIC ${ARGN})
        target_link_options(${name} INTERFACE ${ARGN})
    endif()

    # JUCE's compilation date (__DATE__ and __TIME__ in juce_core) follows SOURCE_DATE_EPOCH, which
    # the build scripts take from the last commit: naming it here rebuilds juce_core when it moves,
    # so that a build folder used again gives what a fresh one would.
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        get_target_property(core_sources juce::juce_core INTERFACE_SOURCES)
        set_property(SOURCE ${core_sources} APPEND PROPERTY
            COMPILE_DEFINITIONS QHZEL_SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH})
    endif()

    # GCC 12 misreads JUCE's ListenerList iterator as a dangling pointer.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PUBLIC -Wno-dangling-pointer)
    endif()
endfunction()

# qhzel_compile_juce_modules(TARGET MODULE...): compiles these JUCE modules' own sources into
# TARGET, with their settings and system libraries, but not the modules they build on, which
# TARGET gets from a library it links (the engine's juce_core and juce_events).
function(qhzel_compile_juce_modules target)
    foreach(module IN LISTS ARGN)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        target_sources(${target} PRIVATE ${sources})
        target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)

        get_target_property(options ${module} INTERFACE_COMPILE_OPTIONS)
        if(options)
            target_compile_options(${target} PRIVATE ${options})
        endif()

        get_target_property(libraries ${module} INTERFACE_LINK_LIBRARIES)
        foreach(library IN LISTS libraries)
            # Other modules come from elsewhere; system libraries and pkg-config targets stay.
            if(library AND NOT library MATCHES "^juce_[a-z_]+$")
                target_link_libraries(${target} PUBLIC ${library})
            endif()
        endforeach()
    endforeach()
endfunction()
