# Fails when a source or header of the project defines a JUCE_ macro itself. A source that reads the
# precompiled JUCE headers (cmake/BrevantJucePch.cmake) has them before its first line, so an option
# it defined would be ignored without a word; JUCE options belong in compile definitions.
# Usage: cmake -DROOT=<source folder> -P CheckJuceOptions.cmake
file(GLOB_RECURSE files
    "${ROOT}/native/*.cpp" "${ROOT}/native/*.h"
    "${ROOT}/tests/*.cpp" "${ROOT}/tests/*.h"
    "${ROOT}/bench/*.cpp" "${ROOT}/bench/*.h"
    "${ROOT}/cmake/*.cpp" "${ROOT}/cmake/*.h")
set(found "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*define[ \t]+JUCE_")
    foreach(line IN LISTS lines)
        file(RELATIVE_PATH name "${ROOT}" "${file}")
        string(APPEND found "\n  ${name}: ${line}")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "These lines define JUCE options in a source:${found}\n"
                        "Give them on the command line instead: brevant_juce_source_options() for one source "
                        "(cmake/BrevantJucePch.cmake), or the JUCE flavour's definitions (cmake/BrevantJuce.cmake).")
endif()
