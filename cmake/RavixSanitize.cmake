# Sanitizer and fuzzing builds (clang only).
#
# RAVIX_SANITIZE: AddressSanitizer + UndefinedBehaviorSanitizer over the whole tree. Every executable
# carries its sanitizer defaults (sanitizer/SanitizerDefaults.cpp): reports go to files under
# <build>/sanitizer-reports, so a report from a daemon or a child whose environment was cleared is
# still found; scripts/test --sanitize fails the run when any report is there.
# RAVIX_THREAD_SANITIZE: ThreadSanitizer over the whole tree, for the parts that run threads or share
# state across them (scripts/build --thread-sanitize builds their tests only). Reports go to files under
# <build>/sanitizer-reports as well; sanitizer/tsan.supp holds the suppressions, each with its reason.
# RAVIX_FUZZ_INSTRUMENT: libFuzzer's coverage instrumentation on every object, for scripts/fuzz.

option(RAVIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (clang)" OFF)
option(RAVIX_THREAD_SANITIZE "Build with ThreadSanitizer (clang)" OFF)
option(RAVIX_FUZZ_INSTRUMENT "Instrument every object for libFuzzer (clang; scripts/fuzz)" OFF)

set(RAVIX_SANITIZER_REPORT_DIR ${PROJECT_BINARY_DIR}/sanitizer-reports)

if(RAVIX_SANITIZE OR RAVIX_THREAD_SANITIZE OR RAVIX_FUZZ_INSTRUMENT)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "RAVIX_SANITIZE, RAVIX_THREAD_SANITIZE and RAVIX_FUZZ_INSTRUMENT need clang (configure with CXX=clang++-14)")
    endif()
endif()
if(RAVIX_SANITIZE AND RAVIX_THREAD_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer do not go together: build them apart")
endif()

if(RAVIX_SANITIZE)
    # -fno-sanitize-recover: undefined behaviour ends the process like an ASan finding, so no test can
    # pass over it. vptr checks need RTTI, which the tree keeps. clang 14 cannot emit the function
    # check for coroutines ("Cannot represent a difference across sections"), so that one check is off.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(RAVIX_THREAD_SANITIZE)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(RAVIX_FUZZ_INSTRUMENT)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# libFuzzer drives the fuzz targets when the compiler can link it; otherwise they get a main that
# replays the files it is given, so the corpus still runs as a test.
set(RAVIX_LIBFUZZER OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
    check_cxx_source_compiles([[
        #include <cstddef>
        #include <cstdint>
        extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
    ]] RAVIX_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(RAVIX_HAVE_LIBFUZZER)
        set(RAVIX_LIBFUZZER ON)
    endif()
endif()

# Gives every executable of the tree the sanitizer defaults; call after all folders are added. Test
# and fuzz programs (target property RAVIX_LEAK_CHECK) check for leaks at exit. Daemons and helpers
# do not: they end by exiting with work still suspended (a sleep, a pending call), whose coroutine
# frames are then unreachable though nothing was lost while they ran. A program whose work is mostly a
# library's allocations under a processor-time bound of its own (target property RAVIX_SANITIZER_SMALL_
# QUARANTINE: ravix-html-bounds, whose time goes to Qt's HTML parser) keeps a quarantine of 16 MiB: the
# default 256 MiB doubles its memory and time there.
function(ravix_sanitizer_defaults_for_executables)
    if(RAVIX_THREAD_SANITIZE)
        ravix_thread_sanitizer_defaults_for_executables()
        return()
    endif()
    if(NOT RAVIX_SANITIZE)
        return()
    endif()
    # The symbolizer by path: a parent that clears the environment also clears PATH.
    find_program(RAVIX_LLVM_SYMBOLIZER NAMES llvm-symbolizer-14 llvm-symbolizer REQUIRED)
    foreach(variant IN ITEMS leaks1 leaks0 small_quarantine)
        set(defaults ravix_sanitizer_defaults_${variant})
        add_library(${defaults} OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizer/SanitizerDefaults.cpp)
        set_target_properties(${defaults} PROPERTIES AUTOMOC OFF)
        set(leaks 0)
        set(extra "")
        if(variant STREQUAL "leaks1")
            set(leaks 1)
        elseif(variant STREQUAL "small_quarantine")
            set(extra ":quarantine_size_mb=16")
        endif()
        target_compile_definitions(${defaults} PRIVATE
            RAVIX_SANITIZER_REPORT_PREFIX="${RAVIX_SANITIZER_REPORT_DIR}/report"
            RAVIX_SANITIZER_SUPPRESSIONS_DIR="${PROJECT_SOURCE_DIR}/cmake/sanitizer"
            RAVIX_LLVM_SYMBOLIZER="${RAVIX_LLVM_SYMBOLIZER}"
            RAVIX_SANITIZER_DETECT_LEAKS="${leaks}"
            RAVIX_SANITIZER_EXTRA_ASAN_OPTIONS="${extra}")
    endforeach()
    file(MAKE_DIRECTORY ${RAVIX_SANITIZER_REPORT_DIR})
    ravix_tree_folders(folders)
    foreach(dir IN LISTS folders)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                get_target_property(leakCheck ${target} RAVIX_LEAK_CHECK)
                get_target_property(smallQuarantine ${target} RAVIX_SANITIZER_SMALL_QUARANTINE)
                if(leakCheck)
                    target_link_libraries(${target} PRIVATE ravix_sanitizer_defaults_leaks1)
                elseif(smallQuarantine)
                    target_link_libraries(${target} PRIVATE ravix_sanitizer_defaults_small_quarantine)
                else()
                    target_link_libraries(${target} PRIVATE ravix_sanitizer_defaults_leaks0)
                endif()
            endif()
        endforeach()
    endforeach()
endfunction()

# The ThreadSanitizer build's defaults (sanitizer/ThreadSanitizerDefaults.cpp), in every executable.
function(ravix_thread_sanitizer_defaults_for_executables)
    find_program(RAVIX_LLVM_SYMBOLIZER NAMES llvm-symbolizer-14 llvm-symbolizer REQUIRED)
    set(defaults ravix_sanitizer_defaults_thread)
    add_library(${defaults} OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizer/ThreadSanitizerDefaults.cpp)
    set_target_properties(${defaults} PROPERTIES AUTOMOC OFF)
    target_compile_definitions(${defaults} PRIVATE
        RAVIX_SANITIZER_REPORT_PREFIX="${RAVIX_SANITIZER_REPORT_DIR}/report"
        RAVIX_SANITIZER_SUPPRESSIONS_DIR="${PROJECT_SOURCE_DIR}/cmake/sanitizer"
        RAVIX_LLVM_SYMBOLIZER="${RAVIX_LLVM_SYMBOLIZER}")
    file(MAKE_DIRECTORY ${RAVIX_SANITIZER_REPORT_DIR})
    ravix_tree_folders(folders)
    foreach(dir IN LISTS folders)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                target_link_libraries(${target} PRIVATE ${defaults})
            endif()
        endforeach()
    endforeach()
endfunction()
