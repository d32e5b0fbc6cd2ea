include(GoogleTest)

# ravix_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|e2e|slow]
#                 [ENVIRONMENT VAR=value ...] [TIMEOUT seconds] [RUN_SERIAL | RESOURCE_LOCK name]
#                 [ASAN_OPTIONS options] [PER_TEST_SUITES regex])
# Builds a GoogleTest program with the shared main (a QCoreApplication/QGuiApplication event loop)
# and registers each of its tests with ctest under the given labels. RUN_SERIAL keeps every other test
# away while one of its tests runs (it changes the machine itself); RESOURCE_LOCK only the tests that
# name the same resource (e2e tests share a machine-wide one, such as its users). The e2e tests that stay
# inside namespaces, folders, sockets and tunnel uids of their own hold no lock and run side by side: they
# spend most of their time waiting on daemons and tunnels. ASAN_OPTIONS is for a program that loads a
# library which breaks an AddressSanitizer rule by itself: the sanitizer build runs this program's tests
# with those options on top of the built-in defaults (the runtime reads them before main, so they go
# into ctest's environment rather than the compiled-in one). ctest runs each test suite in one process
# (each e2e test alone); PER_TEST_SUITES names suites whose tests each need a process of their own.
function(ravix_add_gtest name)
    cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;ASAN_OPTIONS;RESOURCE_LOCK;PER_TEST_SUITES" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # gtest_discover_tests splits list-valued properties, so the environment is compiled into the
    # program instead: the shared main puts these variables in place before any test runs.
    set(env RAVIX_BIN_DIR=${RAVIX_RUNTIME_DIR} RAVIX_SOURCE_DIR=${RAVIX_SOURCE_ROOT} ${ARG_ENVIRONMENT})
    set(entries "")
    foreach(entry IN LISTS env)
        string(REPLACE "\\" "\\\\" entry "${entry}")
        string(REPLACE "\"" "\\\"" entry "${entry}")
        string(APPEND entries "    \"${entry}\",\n")
    endforeach()
    set(env_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp)
    file(GENERATE OUTPUT ${env_source} CONTENT
        "// Generated: the test environment of ${name}.\nextern const char* const kRavixTestEnvironment[] = {\n${entries}    nullptr,\n};\n")
    add_executable(${name} ${ARG_SOURCES} ${env_source})
    ravix_link(${name} PRIVATE ravix_test_main ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RAVIX_LEAK_CHECK ON) # in the sanitizer build

    # One label per program: gtest_discover_tests cannot carry a list-valued property.
    list(LENGTH ARG_LABELS label_count)
    if(label_count GREATER 1)
        message(FATAL_ERROR "${name}: give one label (unit, integration, e2e or slow), not ${ARG_LABELS}")
    endif()
    set(props LABELS ${ARG_LABELS})
    if(ARG_RUN_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    if(ARG_RESOURCE_LOCK)
        list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    if(RAVIX_SANITIZE AND ARG_ASAN_OPTIONS)
        list(APPEND props ENVIRONMENT "ASAN_OPTIONS=${ARG_ASAN_OPTIONS}")
    endif()
    if(ARG_LABELS STREQUAL "e2e")
        # Each e2e test alone: they start daemons and tunnels of their own and last seconds each.
        list(APPEND props TIMEOUT ${ARG_TIMEOUT})
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            PROPERTIES ${props})
        return()
    endif()
    # Every other program runs one process per test suite (cmake/RavixSuiteTests.cmake): starting a
    # program costs more than most of its tests, above all in the sanitizer build.
    set(quoted "")
    while(props)
        list(POP_FRONT props property value)
        string(APPEND quoted " ${property} [==[${value}]==]")
    endwhile()
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
    file(GENERATE OUTPUT ${base}_suites_include.cmake CONTENT
"if(EXISTS \"$<TARGET_FILE:${name}>\")
  if(NOT EXISTS \"${base}_suites.cmake\" OR
     NOT \"${base}_suites.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${name}>\" OR
     NOT \"${base}_suites.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\"
        \"-DEXECUTABLE=$<TARGET_FILE:${name}>\" \"-DWORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}\"
        \"-DCTEST_FILE=${base}_suites.cmake\" \"-DTEST_TIMEOUT=${ARG_TIMEOUT}\"
        [===[-DPROPERTIES=${quoted}]===] [===[-DPER_TEST=${ARG_PER_TEST_SUITES}]===]
        -P \"${PROJECT_SOURCE_DIR}/cmake/RavixSuiteTests.cmake\" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      add_test(${name}_NOT_LISTED ${name}_NOT_LISTED)
    endif()
  endif()
  include(\"${base}_suites.cmake\" OPTIONAL)
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_suites_include.cmake)
endfunction()
