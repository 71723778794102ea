# JUCE for the deliverables: Debian's juce-modules-source, its stripped codecs taken from the system,
# one set of JUCE_* settings for every binary. JUCE's modules are compiled as few times as possible:
# those that every binary uses once (brevant_juce_shared), and above them one library per kind of
# binary (a JUCE "flavour"): brevant_juce_app for the application and its test programs (with the
# audio devices), brevant_juce_plugin for the plug-ins and theirs (with the plug-in processors).
# Code of ours that uses JUCE is built once per flavour it is needed in, since it reads
# JUCE_STANDALONE_APPLICATION; JUCE's own module code reads neither that nor which audio modules sit
# beside it, so the shared objects serve both flavours.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
pkg_check_modules(BREVANT_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisfile vorbisenc ogg zlib libpng libjpeg)

# Settings every JUCE-built binary of the project shares.
add_library(brevant_juce_config INTERFACE)
target_compile_definitions(brevant_juce_config INTERFACE
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
target_link_libraries(brevant_juce_config INTERFACE PkgConfig::BREVANT_JUCE_SYSTEM_LIBS)

# Compiles the given JUCE modules' own sources into the static library target. Consumers get the
# module headers and settings, not the sources. JUCE's module targets carry the sources of every
# module they depend on, so they are not linked; only what a module links besides other modules
# (system libraries, the SDK headers it includes) is.
function(_brevant_add_juce_modules target)
    foreach(module IN LISTS ARGN)
        get_target_property(sources juce::${module} INTERFACE_JUCE_MODULE_SOURCES)
        target_sources(${target} PRIVATE ${sources})
        set_property(TARGET ${target} APPEND PROPERTY BREVANT_JUCE_MODULES ${module})
        # In the AddressSanitizer build JUCE's modules keep every check and instrumentation but are
        # not optimised: they were most of that build's compile time (juce_gui_basics alone 138 CPU-s
        # at -O1, 38 at -O0), while the tests spend their time in our code, which stays optimised.
        # The two the fuzz targets run through (strings, streams, JSON; the state reader) stay
        # optimised, or a fixed number of fuzz inputs would take twice as long.
        if(BREVANT_SANITIZE STREQUAL "address" AND NOT module MATCHES "^juce_(core|data_structures)$")
            set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O0)
        endif()
        target_compile_definitions(${target} PUBLIC
            $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
        target_include_directories(${target} PUBLIC
            $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
        get_target_property(dependencies juce::${module} INTERFACE_LINK_LIBRARIES)
        foreach(dependency IN LISTS dependencies)
            if(TARGET ${dependency})
                get_target_property(dependency_path ${dependency} INTERFACE_JUCE_MODULE_PATH)
                if(dependency_path)
                    continue()
                endif()
            endif()
            target_link_libraries(${target} PRIVATE ${dependency})
        endforeach()
    endforeach()
    target_link_libraries(${target}
        PUBLIC brevant_juce_config
        PRIVATE juce::juce_recommended_config_flags)
    # JUCE's own sources are not ours to warn about.
    target_compile_options(${target} PRIVATE -w)
endfunction()

# The modules every binary uses. Hidden, as the plug-ins need (an executable exports nothing anyway).
add_library(brevant_juce_shared STATIC)
_brevant_add_juce_modules(brevant_juce_shared
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats)
target_compile_options(brevant_juce_shared PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-fvisibility=hidden>
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)

# The application and every test program of it (a standalone-application build).
add_library(brevant_juce_app STATIC)
_brevant_add_juce_modules(brevant_juce_app juce_audio_devices)
target_link_libraries(brevant_juce_app PUBLIC brevant_juce_shared)
target_compile_definitions(brevant_juce_app PUBLIC JUCE_STANDALONE_APPLICATION=1)

# The plug-ins, their logic libraries and the tests of those. Everything compiled against it is
# hidden, inline functions included, so that nothing of JUCE or of ours is exported from a plug-in:
# a host loads several plug-ins into one process, and exported (above all STB_GNU_UNIQUE) symbols
# would be shared between them and would keep a module from unloading.
add_library(brevant_juce_plugin STATIC)
_brevant_add_juce_modules(brevant_juce_plugin juce_audio_processors)
target_link_libraries(brevant_juce_plugin PUBLIC brevant_juce_shared)
target_compile_definitions(brevant_juce_plugin PUBLIC
    JUCE_STANDALONE_APPLICATION=0
    # The plug-ins are VST3 only and claim no VST2 identity.
    JUCE_VST3_CAN_REPLACE_VST2=0)
target_compile_options(brevant_juce_plugin PUBLIC
    $<$<COMPILE_LANGUAGE:C,CXX>:-fvisibility=hidden>
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)

# JUCE's VST3 wrapper, mended where it reads the state a host hands over (what and why: the head of
# the patch). Debian's source is copied into the build tree with the patch applied, and every
# plug-in's VST3 target compiles that copy in place of the original; configuring fails loudly when
# the patch no longer applies exactly (another JUCE, say).
function(_brevant_patch_vst3_wrapper)
    get_target_property(modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(client "${modules}/juce_audio_plugin_client")
    set(original "${client}/VST3/juce_VST3_Wrapper.cpp")
    set(patch_file "${PROJECT_SOURCE_DIR}/cmake/patches/juce-vst3-wrapper-host-state.patch")
    set(folder "${CMAKE_BINARY_DIR}/juce-patched")
    set(patched "${folder}/juce_VST3_Wrapper.cpp")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch_file}")

    find_program(BREVANT_PATCH patch REQUIRED)
    file(MAKE_DIRECTORY "${folder}")
    # Debian ships the file with CRLF line ends; the patch is kept with plain ones.
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${folder}/original.cpp" "${text}")
    execute_process(
        COMMAND "${BREVANT_PATCH}" --batch --fuzz=0 --no-backup-if-mismatch --reject-file=-
                --input=${patch_file} --output=${folder}/candidate.cpp ${folder}/original.cpp
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "The VST3 wrapper patch ${patch_file} does not apply to ${original}:\n${output}"
                            "Rework the patch for this JUCE before building the plug-ins.")
    endif()
    # Unchanged output keeps its time stamp, so a reconfigure recompiles nothing.
    file(COPY_FILE "${folder}/candidate.cpp" "${patched}" ONLY_IF_DIFFERENT)

    set(shim "${client}/juce_audio_plugin_client_VST3.cpp")
    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FIND sources "${shim}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE's VST3 wrapper target no longer compiles ${shim}; the patched wrapper has no place")
    endif()
    list(REMOVE_AT sources ${at})
    list(APPEND sources "${patched}")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
    # The copy's own includes ("../utility/...") resolve against the original's folder; it also
    # includes the plug-ins' state check.
    target_compile_options(juce_audio_plugin_client_VST3 INTERFACE "SHELL:-iquote ${client}/VST3")
    target_link_libraries(juce_audio_plugin_client_VST3 INTERFACE bplug_state)
endfunction()
_brevant_patch_vst3_wrapper()

# The VST3 test host: the application flavour plus JUCE's plug-in hosting, which needs
# juce_audio_processors compiled with VST3 hosting on (the plug-ins' flavour must not contain it).
add_library(brevant_juce_vst3_host STATIC)
_brevant_add_juce_modules(brevant_juce_vst3_host juce_audio_processors)
target_compile_definitions(brevant_juce_vst3_host PUBLIC JUCE_PLUGINHOST_VST3=1)
target_link_libraries(brevant_juce_vst3_host PUBLIC brevant_juce_app)
# The VST3 interfaces JUCE hosts through (a test host also reads factories itself).
get_target_property(BREVANT_JUCE_MODULES_PATH juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
set(BREVANT_VST3_SDK_INCLUDE "${BREVANT_JUCE_MODULES_PATH}/juce_audio_processors/format_types/VST3_SDK"
    CACHE INTERNAL "")

# brevant_add_vst3_plugin(<target> LOGIC <library> <juce_add_plugin options...>)
#
# A VST3 plug-in whose code lives in the static library LOGIC (built against brevant_juce_plugin,
# defining createPluginFilter), which the tests link too. JUCE's plug-in targets then compile only
# JUCE's wrapper sources: <target> its client utilities, <target>_VST3 the VST3 wrapper, the module
# <bundle>.vst3/Contents/x86_64-linux/<product>.so. The browser helper goes beside that module, and
# the module exports GetPluginFactory, ModuleEntry and ModuleExit only.
#
# Also registers two tests: <target>_exports reads the module's dynamic symbols, and
# <target>_ardour_scan reads the bundle with Ardour's VST3 scanner, as a host would, expecting the
# name, vendor, category and version given to juce_add_plugin.
function(brevant_add_vst3_plugin target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOGIC" "")
    if(NOT arg_LOGIC)
        message(FATAL_ERROR "brevant_add_vst3_plugin: ${target} needs LOGIC <library>")
    endif()

    juce_add_plugin(${target} FORMATS VST3 ${arg_UNPARSED_ARGUMENTS})
    # PUBLIC, so that the wrapper target (which links ${target} privately) sees the module headers
    # and the settings the library was compiled with.
    target_link_libraries(${target} PUBLIC ${arg_LOGIC})

    # JUCE's plug-in target defines JUCE_STANDALONE_APPLICATION as well; the flavour's value holds.
    foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(definitions ${target} ${property})
        if(definitions)
            list(FILTER definitions EXCLUDE REGEX "^JUCE_STANDALONE_APPLICATION=")
            set_target_properties(${target} PROPERTIES ${property} "${definitions}")
        endif()
    endforeach()

    # Every static library's symbols stay inside the module, whatever their visibility; and the
    # wrapper's own object, whose standard-library template instances keep default visibility,
    # exports nothing but the entry points either.
    target_link_options(${target}_VST3 PRIVATE
        "LINKER:--exclude-libs,ALL"
        "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/vst3-exports.map")
    set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/vst3-exports.map")
    brevant_place_webview_helper(${target}_VST3)

    # Where the module lands, for the tests (the product name comes from juce_add_plugin).
    get_target_property(product ${target} JUCE_PRODUCT_NAME)
    set(bundle "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/$<CONFIG>/VST3/${product}.vst3")
    set_target_properties(${target} PROPERTIES BREVANT_VST3_BUNDLE "${bundle}")

    add_test(NAME ${target}_exports
        COMMAND ${CMAKE_COMMAND} -D "MODULE=$<TARGET_FILE:${target}_VST3>"
                -P "${PROJECT_SOURCE_DIR}/cmake/CheckPluginExports.cmake")
    get_target_property(name ${target} JUCE_PLUGIN_NAME)
    get_target_property(vendor ${target} JUCE_COMPANY_NAME)
    get_target_property(version ${target} JUCE_VERSION)
    _juce_get_vst3_category_string(${target} category)
    add_test(NAME ${target}_ardour_scan
        COMMAND ${CMAKE_COMMAND} -D "BUNDLE=${bundle}" -D "NAME=${name}" -D "VENDOR=${vendor}"
                -D "CATEGORY=${category}" -D "VERSION=${version}"
                -P "${PROJECT_SOURCE_DIR}/cmake/CheckArdourScan.cmake")
    set_tests_properties(${target}_exports ${target}_ardour_scan PROPERTIES TIMEOUT 120)
    # The scanner, built without a sanitizer, cannot load a module built with one.
    set_tests_properties(${target}_ardour_scan PROPERTIES LABELS no-sanitizer)
endfunction()
