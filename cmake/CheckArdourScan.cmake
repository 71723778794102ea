# cmake -D BUNDLE=<name.vst3> -D NAME=<name> -D VENDOR=<vendor> -D CATEGORY=<category>
#       -D VERSION=<version> -P CheckArdourScan.cmake
#
# Reads a VST3 bundle with Debian's Ardour scanner, a host's own out-of-process scan: it must exit 0
# and describe the plug-in as expected. The scanner's cache and settings go to a folder of its own.
set(scanner /usr/lib/ardour7/ardour-vst3-scanner)
if(NOT EXISTS "${scanner}")
    message(FATAL_ERROR "${scanner} is missing: install the package ardour (scripts/setup.sh does)")
endif()

string(RANDOM LENGTH 12 token)
set(home "/tmp/brevant-ardour-scan-${token}")
file(MAKE_DIRECTORY "${home}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env LD_LIBRARY_PATH=/usr/lib/ardour7 "HOME=${home}"
            "XDG_CACHE_HOME=${home}/cache" "XDG_CONFIG_HOME=${home}/config"
            "${scanner}" -f -v "${BUNDLE}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
file(REMOVE_RECURSE "${home}")

message(STATUS "scanner exit: ${status}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the scanner failed:\n${out}\n${err}")
endif()

string(REGEX MATCHALL "<VST3Info [^>]*>" records "${out}\n${err}")
list(LENGTH records count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one plug-in record, found ${count}:\n${out}\n${err}")
endif()
message(STATUS "${records}")

foreach(key name vendor category version)
    string(TOUPPER "${key}" variable)
    string(FIND "${records}" " ${key}=\"${${variable}}\"" at)
    if(at LESS 0)
        message(FATAL_ERROR "expected ${key}=\"${${variable}}\" in ${records}")
    endif()
endforeach()
