# Precompiled JUCE headers. Parsing JUCE's module headers is most of the time it takes to compile a
# source of ours that uses JUCE's GUI or plug-in classes (about 5 of 10 s with gcc, 3 of 7 with clang
# under the sanitizers), and some 150 of our sources do. Every target that links a JUCE flavour
# therefore reads that flavour's module headers from one precompiled header, built once per flavour
# and kind of code (library code is position-independent, executables position-independent
# executables; with JUCE's recommended warnings or without: a compiler takes a precompiled header
# only with the settings it was made with).
#
# A source that includes no JUCE header costs about 2 s more with gcc's precompiled header (it is
# read whole), so generated sources (page tables, data) are left out; the few plain sources of a
# JUCE-linked target take that cost, which is far below what the others save. Sources that define
# JUCE options before including its headers are left out too: the headers would come first.
#
# Call brevant_precompile_juce_headers() once every target exists (the end of the top-level list).

# Sets out to the targets whose usage requirements (definitions, include folders, options) reach
# target's sources: those it links, and what they pass on to whoever links them.
function(_brevant_usage_closure target out)
    get_target_property(links ${target} LINK_LIBRARIES)
    set(seen "")
    set(pending "")
    foreach(link IN LISTS links)
        list(APPEND pending "${link}")
    endforeach()
    list(LENGTH pending left)
    while(left GREATER 0)
        list(POP_FRONT pending link)
        list(LENGTH pending left)
        if(NOT TARGET "${link}")
            # JUCE's imported targets are not visible here; their names still tell.
            if(link MATCHES "^juce::" AND NOT link IN_LIST seen)
                list(APPEND seen "${link}")
            endif()
            continue()     # otherwise a file, a flag or a generator expression
        endif()
        get_target_property(aliased "${link}" ALIASED_TARGET)
        if(aliased)
            set(link "${aliased}")
        endif()
        if(link IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${link}")
        get_target_property(passed "${link}" INTERFACE_LINK_LIBRARIES)
        if(NOT passed)
            continue()
        endif()
        foreach(next IN LISTS passed)
            if(NOT next MATCHES "^\\$<LINK_ONLY:")
                list(APPEND pending "${next}")
            endif()
        endforeach()
        list(LENGTH pending left)
    endwhile()
    set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# Sets out to the module headers of flavour: its own modules and those of the flavours it builds on.
function(_brevant_juce_module_headers flavour out)
    set(headers "")
    get_target_property(links ${flavour} LINK_LIBRARIES)
    foreach(link IN LISTS links)
        if(TARGET "${link}" AND link MATCHES "^brevant_juce_")
            get_target_property(modules ${link} BREVANT_JUCE_MODULES)
            if(modules)
                _brevant_juce_module_headers(${link} below)
                list(APPEND headers ${below})
            endif()
        endif()
    endforeach()
    get_target_property(modules ${flavour} BREVANT_JUCE_MODULES)
    foreach(module IN LISTS modules)
        list(APPEND headers "<${module}/${module}.h>")
    endforeach()
    list(REMOVE_DUPLICATES headers)
    set(${out} "${headers}" PARENT_SCOPE)
endfunction()

# Sets out to the target holding flavour's precompiled header for kind ("library" or "executable"),
# with JUCE's recommended warnings or without ("pedantic" or "plain": -Wpedantic changes a predefined
# macro, which gcc's precompiled header must agree on), made on first use.
function(_brevant_juce_pch_donor flavour kind warnings out)
    set(donor ${flavour}_pch_${kind}_${warnings})
    if(NOT TARGET ${donor})
        set(source "${CMAKE_BINARY_DIR}/juce-pch/empty.cpp")
        if(NOT EXISTS "${source}")
            file(WRITE "${source}" "// The precompiled JUCE headers are made beside this empty source.\n")
        endif()
        add_library(${donor} OBJECT "${source}")
        target_link_libraries(${donor} PRIVATE ${flavour})
        if(warnings STREQUAL "pedantic")
            target_link_libraries(${donor} PRIVATE juce::juce_recommended_warning_flags)
        endif()
        _brevant_juce_module_headers(${flavour} headers)
        target_precompile_headers(${donor} PRIVATE ${headers})
        # clang records the headers' times in its precompiled header and refuses it when a header is
        # newer; a fresh clone's build folder is, while the compiler cache hands out the one made before.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            target_compile_options(${donor} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
        endif()
        if(kind STREQUAL "executable")
            set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
            target_compile_options(${donor} PRIVATE -fPIE)
        endif()
    endif()
    set(${out} ${donor} PARENT_SCOPE)
endfunction()

function(_brevant_targets_in_directory directory out)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _brevant_targets_in_directory("${subdirectory}" below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(brevant_precompile_juce_headers)
    _brevant_targets_in_directory("${PROJECT_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        # JUCE's own module sources (the flavours, and the wrapper and application targets that JUCE's
        # functions make) set options before they include the module headers.
        get_target_property(juce_modules ${target} BREVANT_JUCE_MODULES)
        get_target_property(juce_product ${target} JUCE_PRODUCT_NAME)
        get_target_property(own_headers ${target} PRECOMPILE_HEADERS)
        get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        if(juce_modules OR juce_product OR own_headers OR reused OR target MATCHES "_pch_(library|executable)_(plain|pedantic)$")
            continue()
        endif()
        # The flavour whose headers the target's sources see (cmake/BrevantJuce.cmake): the VST3 test
        # host's builds on the application's.
        _brevant_usage_closure(${target} used)
        if("brevant_juce_vst3_host" IN_LIST used)
            set(flavour brevant_juce_vst3_host)
        elseif("brevant_juce_app" IN_LIST used AND NOT "brevant_juce_plugin" IN_LIST used)
            set(flavour brevant_juce_app)
        elseif("brevant_juce_plugin" IN_LIST used AND NOT "brevant_juce_app" IN_LIST used)
            set(flavour brevant_juce_plugin)
        else()
            continue()
        endif()
        set(warnings plain)
        set(threads_flag OFF)
        foreach(link IN LISTS used)
            if(link MATCHES "juce_recommended_warning_flags$")
                set(warnings pedantic)
            elseif(TARGET "${link}")
                get_target_property(options "${link}" INTERFACE_COMPILE_OPTIONS)
                if("-pthread" IN_LIST options)
                    set(threads_flag ON)
                endif()
            endif()
        endforeach()
        # -pthread (glib's compile flags) defines a macro the precompiled header must agree on; the
        # few such targets read the headers themselves.
        if(threads_flag)
            continue()
        endif()

        get_target_property(sources ${target} SOURCES)
        get_target_property(target_source_dir ${target} SOURCE_DIR)
        set(compiled "")
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.(cpp|cc|cxx)$")
                get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${target_source_dir}")
                cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
                set(own_settings "")
                if(NOT generated)
                    # A source that sets JUCE options for its own includes (the X11 headers, say)
                    # reads the headers itself.
                    file(STRINGS "${path}" own_settings REGEX "^#define JUCE_")
                endif()
                if(generated OR own_settings)
                    set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
                else()
                    list(APPEND compiled "${source}")
                endif()
            endif()
        endforeach()
        if(NOT compiled)
            continue()
        endif()

        if(type STREQUAL "EXECUTABLE")
            _brevant_juce_pch_donor(${flavour} executable ${warnings} donor)
        else()
            _brevant_juce_pch_donor(${flavour} library ${warnings} donor)
        endif()
        target_precompile_headers(${target} REUSE_FROM ${donor})
    endforeach()
endfunction()
