# How a folder declares its targets: ravix_library, ravix_executable and (cmake/RavixTesting.cmake)
# ravix_add_gtest. Every target they name as a link must exist once all folders are added:
# ravix_check_links() fails the configure otherwise, rather than leaving it out.

# ravix_add_subfolders([EXCEPT name ...])
# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order.
function(ravix_add_subfolders)
    cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
    file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(child IN LISTS children)
        get_filename_component(name ${child} NAME)
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT name IN_LIST ARG_EXCEPT)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# ravix_link(<target> PUBLIC|PRIVATE|INTERFACE <link> ...)
# target_link_libraries that records each link for ravix_check_links(). Imported targets (Qt6::Core)
# belong to the folder that found them, so they are checked here; the tree's own at the end.
function(ravix_link target)
    set(scope "")
    foreach(item IN LISTS ARGN)
        if(item MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$")
            set(scope ${item})
            continue()
        endif()
        if(TARGET ${item})
            # declared already, or imported by this folder
        elseif(item MATCHES "::")
            message(FATAL_ERROR "${target} (${CMAKE_CURRENT_SOURCE_DIR}) links ${item}, which no find_package "
                                "in reach provides: is its package installed (scripts/setup)?")
        else()
            set_property(GLOBAL APPEND PROPERTY RAVIX_DECLARED_LINKS "${target}|${item}|${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
        target_link_libraries(${target} ${scope} ${item})
    endforeach()
endfunction()

# Called once at the end of the top-level list.
function(ravix_check_links)
    get_property(links GLOBAL PROPERTY RAVIX_DECLARED_LINKS)
    set(missing "")
    foreach(entry IN LISTS links)
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 target)
        list(GET parts 1 dep)
        list(GET parts 2 dir)
        if(NOT TARGET ${dep})
            string(APPEND missing "\n  ${target} (${dir}) links ${dep}")
        endif()
    endforeach()
    if(missing)
        message(FATAL_ERROR "Links to targets that no folder declares:${missing}")
    endif()
endfunction()

# ravix_library(<name> [SOURCES file ...] [PUBLIC link ...] [PRIVATE link ...]
#               [QML_URI uri QML_FILES file ... [QML_DEPENDENCIES module ...]])
# A static library: the given sources, or every .cpp/.h of the current folder; the tree's include root
# (public); its links. QML_URI makes it a static QML module of that URI (version 1.0) with plugin
# <name>plugin.
function(ravix_library name)
    cmake_parse_arguments(ARG "" "QML_URI" "SOURCES;PUBLIC;PRIVATE;QML_FILES;QML_DEPENDENCIES" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ravix_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(sources ${ARG_SOURCES})
    if(NOT sources)
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    if(NOT sources)
        message(FATAL_ERROR "ravix_library(${name}): no sources in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    if(ARG_QML_URI)
        qt_add_library(${name} STATIC)
        set(dependencies "")
        if(ARG_QML_DEPENDENCIES)
            set(dependencies DEPENDENCIES ${ARG_QML_DEPENDENCIES})
        endif()
        qt_add_qml_module(${name}
            URI ${ARG_QML_URI}
            VERSION 1.0
            ${dependencies}
            QML_FILES ${ARG_QML_FILES}
            SOURCES ${sources})
    else()
        add_library(${name} STATIC ${sources})
    endif()
    target_include_directories(${name} PUBLIC ${RAVIX_SOURCE_ROOT})
    ravix_link(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# ravix_executable(<name> SOURCES file ... [LINKS link ...] [QT])
# A program of the tree in the build's bin folder. QT makes it with qt_add_executable (the application,
# whose QML plugins Qt's finalizer imports).
function(ravix_executable name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;LINKS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCES)
        message(FATAL_ERROR "ravix_executable(${name}): give SOURCES (and LINKS); got ${ARGN}")
    endif()
    if(ARG_QT)
        qt_add_executable(${name} ${ARG_SOURCES})
    else()
        add_executable(${name} ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PRIVATE ${RAVIX_SOURCE_ROOT})
    ravix_link(${name} PRIVATE ${ARG_LINKS})
endfunction()
