include(GoogleTest)

# ravix_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|e2e|slow ...]
#                 [ENVIRONMENT VAR=value ...] [TIMEOUT seconds] [RUN_SERIAL])
# Builds a GoogleTest program with the shared main (a QCoreApplication/QGuiApplication event loop)
# and registers each of its tests with ctest under the given labels.
function(ravix_add_gtest name)
    cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ravix_test_main ${ARG_LIBS})
    set(props LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;RAVIX_BIN_DIR=${RAVIX_RUNTIME_DIR};RAVIX_SOURCE_DIR=${RAVIX_SOURCE_ROOT};${ARG_ENVIRONMENT}")
    if(ARG_RUN_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
endfunction()
