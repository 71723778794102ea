# Precompiled JUCE headers. Parsing JUCE's module headers is most of the time it takes to compile a
# source of ours that uses JUCE's GUI, audio or plug-in classes (about 5 of 10 s with gcc, 3 of 7
# with clang under the sanitizers), and some 130 of our sources do. Those sources read their JUCE
# flavour's module headers from one precompiled header, made once per flavour (a compiler takes a
# precompiled header only with the settings it was made with: executables' sources are compiled
# position-independent, as libraries' are, and every reader warns of variable-length arrays, as JUCE's
# recommended warnings do).
#
# Which targets read it is said where each target is defined: brevant_juce_pch(<target>...). Every C++
# source of such a target reads it, but generated ones and those given JUCE options of their own with
# brevant_juce_source_options(). A header read before the source's own lines cannot see an option the
# source defines itself, so JUCE options are never defined in sources: they are compile definitions
# of a JUCE flavour (cmake/BrevantJuce.cmake) or of one source (brevant_juce_source_options), and every
# build checks the sources for a definition of a JUCE_ macro (cmake/CheckJuceOptions.cmake) before it
# compiles anything that reads the header.
#
# Include this before the targets are made, and call brevant_precompile_juce_headers() once every
# target exists (the end of the top-level list).

# clang's readers take the precompiled header alone. CMake's default adds an -include of the generated
# header (a no-op after the precompiled one) through -Xclang, with its absolute path in the build
# folder, which the compiler cache cannot make relative: no other clone of the commit would hit.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()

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

# Sets out to the target holding flavour's precompiled header, made on first use.
function(_brevant_juce_pch_donor flavour out)
    set(donor ${flavour}_pch)
    if(NOT TARGET ${donor})
        set(source "${CMAKE_BINARY_DIR}/juce-pch/empty.cpp")
        if(NOT EXISTS "${source}")
            file(WRITE "${source}" "// The precompiled JUCE headers are made beside this empty source.\n")
        endif()
        add_library(${donor} OBJECT "${source}")
        target_link_libraries(${donor} PRIVATE ${flavour})
        target_compile_options(${donor} PRIVATE -Wvla)
        _brevant_juce_module_headers(${flavour} headers)
        target_precompile_headers(${donor} PRIVATE ${headers})
        # clang records the headers' times in its precompiled header and refuses it when a header is
        # newer; a fresh clone's build folder is, while the compiler cache hands out the one made before.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            target_compile_options(${donor} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
        endif()
        if(BREVANT_PCH_COMPILER_LAUNCHER)
            set_target_properties(${donor} PROPERTIES CXX_COMPILER_LAUNCHER "${BREVANT_PCH_COMPILER_LAUNCHER}")
        endif()
    endif()
    set(${out} ${donor} PARENT_SCOPE)
endfunction()

# brevant_juce_pch(<target>...): the targets' C++ sources read their JUCE flavour's precompiled
# header. Meant for targets whose sources mostly use JUCE beyond juce_core: gcc reads the header whole
# (about 2 s), a loss for a source that uses no JUCE.
function(brevant_juce_pch)
    foreach(target IN LISTS ARGN)
        if(NOT TARGET ${target})
            message(FATAL_ERROR "brevant_juce_pch: no target ${target}")
        endif()
        set_property(GLOBAL APPEND PROPERTY _brevant_juce_pch_readers ${target})
    endforeach()
endfunction()

# brevant_juce_source_options(<target> <source> <definition>...): JUCE options for one source of
# target (JUCE_GUI_BASICS_INCLUDE_XHEADERS=1, say), given on its command line, where the module
# headers see them; the source reads JUCE's headers itself rather than the precompiled ones.
function(brevant_juce_source_options target source)
    get_target_property(target_source_dir ${target} SOURCE_DIR)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${target_source_dir}")
    set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${ARGN})
    set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(brevant_precompile_juce_headers)
    # Runs at every build, before any reader compiles: a source that defines a JUCE option itself
    # would have it silently ignored under a precompiled header.
    add_custom_target(brevant_juce_option_check ALL
        COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/CheckJuceOptions.cmake
        COMMENT "Checking that no source defines a JUCE option"
        VERBATIM)

    get_property(readers GLOBAL PROPERTY _brevant_juce_pch_readers)
    list(REMOVE_DUPLICATES readers)
    foreach(target IN LISTS readers)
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
            message(FATAL_ERROR "brevant_juce_pch: ${target} sees no JUCE flavour, or both")
        endif()
        # -pthread (glib's compile flags) defines a macro the precompiled header must agree on, and
        # options of the target's own would be missing from it.
        foreach(link IN LISTS used)
            if(TARGET "${link}")
                get_target_property(options "${link}" INTERFACE_COMPILE_OPTIONS)
                if("-pthread" IN_LIST options)
                    message(FATAL_ERROR "brevant_juce_pch: ${target} is compiled with -pthread (through ${link}); "
                                        "its sources read JUCE's headers themselves")
                endif()
            endif()
        endforeach()
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        if(definitions MATCHES "(^|;)JUCE_")
            message(FATAL_ERROR "brevant_juce_pch: ${target} sets JUCE options of its own (${definitions}); "
                                "give them to one source with brevant_juce_source_options, or to the flavour")
        endif()

        get_target_property(sources ${target} SOURCES)
        get_target_property(target_source_dir ${target} SOURCE_DIR)
        set(count 0)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.(cpp|cc|cxx)$")
                get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${target_source_dir}")
                cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
                get_source_file_property(skipped "${path}" TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
                if(generated)
                    set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
                elseif(NOT skipped)
                    math(EXPR count "${count} + 1")
                endif()
            endif()
        endforeach()
        add_dependencies(${target} brevant_juce_option_check)

        set_property(TARGET ${target} PROPERTY _BREVANT_JUCE_FLAVOUR ${flavour})
        get_property(sum GLOBAL PROPERTY _brevant_juce_pch_sources_${flavour})
        if(NOT sum)
            set(sum 0)
        endif()
        math(EXPR sum "${sum} + ${count}")
        set_property(GLOBAL PROPERTY _brevant_juce_pch_sources_${flavour} ${sum})
    endforeach()

    # Making a precompiled header costs gcc about what five sources gain from it.
    foreach(target IN LISTS readers)
        get_target_property(flavour ${target} _BREVANT_JUCE_FLAVOUR)
        get_property(sum GLOBAL PROPERTY _brevant_juce_pch_sources_${flavour})
        if(sum GREATER_EQUAL 5)
            _brevant_juce_pch_donor(${flavour} donor)
            target_precompile_headers(${target} REUSE_FROM ${donor})
            # An executable's sources are compiled position-independent like a library's (a PIE
            # links them all the same), so that both read one header. -Wvla (variable-length arrays
            # are not C++) is part of JUCE's recommended warnings through -Wpedantic; given to every
            # reader, it makes the predefined macros of targets with and without those warnings agree.
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                target_compile_options(${target} PRIVATE -fPIC)
            endif()
            target_compile_options(${target} PRIVATE -Wvla)
        endif()
    endforeach()
endfunction()
