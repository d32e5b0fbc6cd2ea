# Debian's hardening on every program and library of the tree: what dpkg-buildflags gives a package built
# with DEB_BUILD_MAINT_OPTIONS=hardening=+all on Debian 12: the strong stack protector, format checks
# (format-security an error), _FORTIFY_SOURCE=2, and full RELRO (relro with immediate binding, -z now).
# Debian's clang makes position-independent executables by default, so that flag is not repeated;
# tests/tooling's Tooling.Hardening checks all of it on the package's programs.
#
# _FORTIFY_SOURCE needs the optimizer (without it glibc turns it off and warns in every file), so a build
# type without optimization leaves it out; so do the sanitizer and fuzz builds, where glibc's checked
# functions would hide the calls from AddressSanitizer's interceptors.

option(RAVIX_HARDEN "Build with Debian's hardening flags" ON)

set(RAVIX_FORTIFY OFF)
if(RAVIX_HARDEN)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
    if(NOT RAVIX_SANITIZE AND NOT RAVIX_FUZZ_INSTRUMENT
            AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        add_compile_definitions(_FORTIFY_SOURCE=2)
        set(RAVIX_FORTIFY ON)
    endif()
endif()
