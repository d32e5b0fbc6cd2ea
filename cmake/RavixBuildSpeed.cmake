# What makes the build cheaper without changing what it builds: lld for every link, and two shared
# precompiled headers (the standard library, Qt Core, QCoro and nlohmann-json for every library and
# program; GoogleTest on top for the test programs).
#
# One precompiled header serves many targets only where they are compiled alike: the same flags and
# at least the macros its own target defines (QT_CORE_LIB, and GTEST_HAS_PTHREAD for the tests).
# Every target of the tree links Qt Core and builds position-independent code (Qt asks for it), so
# the two suffice. Qt Test stays out: its headers change with QT_GUI_LIB and QT_WIDGETS_LIB.

option(RAVIX_LLD "Link with lld" ON)
option(RAVIX_PCH "Share precompiled headers between the tree's targets" ON)

if(RAVIX_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld RAVIX_HAVE_LLD)
    if(NOT RAVIX_HAVE_LLD)
        message(FATAL_ERROR "RAVIX_LLD: the compiler cannot link with lld (install lld, or configure with -DRAVIX_LLD=OFF)")
    endif()
    add_link_options(-fuse-ld=lld)
endif()

set(RAVIX_PCH_COMMON_HEADERS
    <algorithm> <array> <chrono> <cstdint> <cstring> <functional> <map> <memory> <optional> <set>
    <stdexcept> <string> <string_view> <tuple> <utility> <variant> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QList> <QObject> <QPointer>
    <QProcess> <QString> <QStringList> <QTemporaryDir> <QTimer> <QUrl> <QVariant>
    <QCoro/QCoroTask>
    <nlohmann/json.hpp>)
set(RAVIX_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# The targets that compile the headers once: ravix_pch_common and ravix_pch_test.
function(ravix_pch_targets)
    if(NOT RAVIX_PCH)
        return()
    endif()
    set(source ${PROJECT_BINARY_DIR}/ravix_pch.cpp)
    file(GENERATE OUTPUT ${source} CONTENT "// The precompiled headers' own object.\n")
    set(kinds common)
    if(RAVIX_BUILD_TESTS)
        find_package(GTest REQUIRED)
        list(APPEND kinds test)
    endif()
    foreach(kind IN LISTS kinds)
        add_library(ravix_pch_${kind} STATIC ${source})
        set_target_properties(ravix_pch_${kind} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
        target_link_libraries(ravix_pch_${kind} PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
        target_precompile_headers(ravix_pch_${kind} PRIVATE ${RAVIX_PCH_COMMON_HEADERS})
    endforeach()
    if(TARGET ravix_pch_test)
        target_link_libraries(ravix_pch_test PRIVATE GTest::gtest GTest::gmock)
        target_precompile_headers(ravix_pch_test PRIVATE ${RAVIX_PCH_TEST_HEADERS})
    endif()
endfunction()

# ravix_use_pch(<target> common|test)
function(ravix_use_pch target kind)
    if(RAVIX_PCH)
        target_precompile_headers(${target} REUSE_FROM ravix_pch_${kind})
    endif()
endfunction()

# Gives every library and program of the tree its precompiled header; call after all folders are
# added. Test programs (they link ravix_test_main) take the one with GoogleTest. The fuzz targets keep
# their own flags (libFuzzer's instrumentation) and so no shared header.
function(ravix_pch_for_all_targets)
    if(NOT RAVIX_PCH)
        return()
    endif()
    ravix_tree_folders(folders)
    foreach(dir IN LISTS folders)
        if(dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/fuzz(/|$)")
            continue()
        endif()
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$" OR target MATCHES "^ravix_pch_")
                continue()
            endif()
            get_target_property(links ${target} LINK_LIBRARIES)
            # What it links itself (not the sanitizer's defaults, nor the markers of links made from
            # another folder).
            list(FILTER links EXCLUDE REGEX "^(ravix_sanitizer_defaults_|::@)")
            if(NOT links)
                continue() # links nothing, so neither Qt's flags: a header built with them would not fit
            elseif(ravix_test_main IN_LIST links)
                ravix_use_pch(${target} test)
            else()
                ravix_use_pch(${target} common)
            endif()
        endforeach()
    endforeach()
endfunction()

# The sanitizer build (CI's) compiles each target's sources in batches (CMAKE_UNITY_BUILD). These files
# keep an object of their own: their file-local names meet another file's in a batch, or (LinkNetworks)
# a program that takes only the rest of its library must not need the libraries the file calls.
set(RAVIX_UNITY_OWN_OBJECT
    platform/crypto/Ed25519.cpp
    platform/netmon/RtnetlinkNetworkMonitor.cpp
    tools/backend_sim/AnswerBody.cpp
    tools/backend_sim/ControlServer.cpp
    testbed/hosts/OpenVPNServer.cpp
    tests/Design/ComponentTest.cpp
    tests/Design/popups/PopupTest.cpp
    tests/RAVIX/app/ServiceUiTest.cpp
    tests/platform/files/UnixSocketTest.cpp
    tests/platform/netext/netd/dns/ResolvConfDnsBackendTest.cpp
    tests/platform/netext/netd/integration/NetdMembersTest.cpp
    tests/platform/netext/netd/integration/NetdOneTunnelTest.cpp
    tests/tools/backend_sim/BackendSimProcessTest.cpp
    tests/vpn_control/scenario/ExtensionApprovalScenarioTest.cpp
    tests/platform/files/PeerCredentialsTest.cpp
    tests/Design/text_fields/TextFieldTest.cpp
    tests/e2e/connect/ConnectCrashTest.cpp
    tests/e2e/netd/NetworkJournalTest.cpp
    tests/openvpn_adapter/EngineFilterTest.cpp
    tunnel_provider/OpenVPNMessageResponse.cpp
    tunnel_provider/provider/PacketTunnelProviderConnectLoop.cpp
    RAVIX/core/Storage/CoreDataManager.cpp
    RAVIX/core/Services/VPNDetailViewModelSwitch.cpp
    platform/netmon/LinkNetworks.cpp)

function(ravix_unity_exclusions)
    if(NOT CMAKE_UNITY_BUILD)
        return()
    endif()
    list(TRANSFORM RAVIX_UNITY_OWN_OBJECT PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE own)
    ravix_tree_folders(folders)
    foreach(dir IN LISTS folders)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(sources ${target} SOURCES)
            if(NOT sources)
                continue()
            endif()
            foreach(source IN LISTS sources)
                get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
                # A QML module's generated type registration keeps its own object as well: in a batch, any
                # program or library that takes one of the batch's functions would register the module again.
                if(path IN_LIST own OR source MATCHES "_qmltyperegistrations\\.cpp$")
                    set_source_files_properties(${path} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()
