# cmake -D MODULE=<plug-in .so> -P CheckPluginExports.cmake
#
# A plug-in module must define exactly the VST3 entry points in its dynamic symbol table: anything
# more is shared with every other plug-in in the host's process (STB_GNU_UNIQUE symbols even keep
# the module from unloading).
find_program(NM nm REQUIRED)
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm could not read ${MODULE}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(unique "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]* *([A-Za-z]) (.+)$")
        list(APPEND names "${CMAKE_MATCH_2}")
        if(CMAKE_MATCH_1 STREQUAL "u")
            list(APPEND unique "${CMAKE_MATCH_2}")
        endif()
    endif()
endforeach()
list(SORT names)
list(LENGTH names count)
message(STATUS "${count} defined dynamic symbol(s): ${names}")

set(expected GetPluginFactory ModuleEntry ModuleExit)
if(unique)
    message(FATAL_ERROR "STB_GNU_UNIQUE symbols exported: ${unique}")
endif()
if(NOT names STREQUAL expected)
    list(REMOVE_ITEM names ${expected})
    list(LENGTH names extra)
    list(SUBLIST names 0 10 first)
    message(FATAL_ERROR "expected exactly ${expected}; ${extra} other(s), the first: ${first}")
endif()
