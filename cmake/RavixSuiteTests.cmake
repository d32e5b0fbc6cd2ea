# Run at ctest time (script mode) by the include file ravix_add_gtest writes for a program: lists the
# program's tests and registers one ctest test per test suite, running the whole suite in one process.
# A suite shares one start of the program (a sanitizer build's start costs far more than most tests),
# and its name stays what `ctest -R` selects. Inputs: EXECUTABLE, WORKING_DIR, CTEST_FILE, PROPERTIES
# (a ;-list of NAME;VALUE pairs, ';' inside a value escaped as \;), TEST_TIMEOUT (seconds per test).
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
endif()

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "  *#.*$" "" line "${line}") # "# GetParam() = ..." and "# TypeParam = ..."
    if(line STREQUAL "")
        continue()
    endif()
    if(line MATCHES "^ ")
        if(suite STREQUAL "" OR line MATCHES "^ *DISABLED_")
            continue()
        endif()
        math(EXPR count_${suite_id} "${count_${suite_id}} + 1")
    else()
        string(REGEX REPLACE "\\.$" "" suite "${line}")
        if(suite MATCHES "^DISABLED_|/DISABLED_")
            set(suite "")
            continue()
        endif()
        string(MAKE_C_IDENTIFIER "${suite}" suite_id)
        set(count_${suite_id} 0)
        set(name_${suite_id} "${suite}")
        list(APPEND suites ${suite_id})
    endif()
endforeach()

set(script "")
foreach(suite_id IN LISTS suites)
    set(count ${count_${suite_id}})
    if(count EQUAL 0)
        continue()
    endif()
    set(suite "${name_${suite_id}}")
    # Each test keeps its own limit; the suite's is their sum, bounded so one hang cannot eat the run.
    math(EXPR timeout "${TEST_TIMEOUT} * ${count}")
    if(timeout GREATER 1500)
        set(timeout 1500)
    endif()
    string(APPEND script "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
    string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] TIMEOUT ${timeout} ${PROPERTIES})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
