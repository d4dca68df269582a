# The hardening Debian builds its packages with (dpkg-buildflags with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all): format checks, fortified libc
# calls, the strong stack protector, position-independent executables, full
# RELRO and immediate binding. hardening-check's control-flow check is not
# among them: Debian 12 does not build for it, and its own programs fail it.
# On by default in every build that is not instrumented: the sanitizers and
# libFuzzer bring their own runtime and checks, and fortified calls would
# hide accesses from them.
if(KELVO_SANITIZE OR KELVO_BUILD_FUZZ)
  set(kelvo_harden_default OFF)
else()
  set(kelvo_harden_default ON)
endif()
option(KELVO_HARDEN "Build with Debian's hardening flags" ${kelvo_harden_default})

if(KELVO_HARDEN)
  # PIE as Debian's compiler makes it, for the static libraries too: not
  # CMAKE_POSITION_INDEPENDENT_CODE, whose -fPIC would make the libraries'
  # thread-local variables go through the dynamic loader (__tls_get_addr),
  # which kelvo-ctrl would then link beside the C library.
  add_compile_options(-fPIE)
  add_link_options(-pie)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # Fortified calls need the optimizer; glibc warns (an error here) without it.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
