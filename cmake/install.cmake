# Install rules and the Debian package (CPack). The programs, their manuals,
# their shell completions where bash-completion, zsh and fish look for them,
# and the systemd units, under the install prefix. kelvo-exporter and
# kelvo-top, their pages, completions and units are included when their
# targets exist.
include(GNUInstallDirs)

set(KELVO_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(KELVO_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
set(KELVO_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
set(KELVO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units go, under the prefix")
set(KELVO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelvo-ctrl)

# Manual pages are installed compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(KELVO_MAN_GZ)
function(kelvo_gzip src dst)
  add_custom_command(OUTPUT ${dst}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${src} > ${dst}
    DEPENDS ${src}
    COMMENT "Compressing ${dst}")
  set(KELVO_MAN_GZ ${KELVO_MAN_GZ} ${dst} PARENT_SCOPE)
endfunction()

# kelvo-ctrl: the program, its generated page and completions.
install(TARGETS kelvo-ctrl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
kelvo_gzip(${CMAKE_BINARY_DIR}/man/kelvo-ctrl.1 ${CMAKE_BINARY_DIR}/man/kelvo-ctrl.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/man/kelvo-ctrl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/completions/kelvo-ctrl DESTINATION ${KELVO_BASH_COMPLETION_DIR})
install(FILES ${CMAKE_BINARY_DIR}/completions/_kelvo-ctrl DESTINATION ${KELVO_ZSH_COMPLETION_DIR})
install(FILES ${CMAKE_BINARY_DIR}/completions/kelvo-ctrl.fish DESTINATION ${KELVO_FISH_COMPLETION_DIR})

# kelvo-exporter and kelvo-top: their generated pages and completions.
foreach(prog kelvo-exporter kelvo-top)
  if(NOT TARGET ${prog})
    continue()
  endif()
  kelvo_gzip(${CMAKE_BINARY_DIR}/man/${prog}.1 ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${prog}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/completions/${prog} DESTINATION ${KELVO_BASH_COMPLETION_DIR})
  install(FILES ${CMAKE_BINARY_DIR}/completions/_${prog} DESTINATION ${KELVO_ZSH_COMPLETION_DIR})
  install(FILES ${CMAKE_BINARY_DIR}/completions/${prog}.fish DESTINATION ${KELVO_FISH_COMPLETION_DIR})
endforeach()

# The other programs: their pages (man/NAME.1), completions
# (completions/NAME.{bash,zsh,fish}) and units (systemd/NAME*.{service,...}).
foreach(prog kelvo-sim kelvo-exporter kelvo-top)
  if(NOT TARGET ${prog})
    continue()
  endif()
  install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${CMAKE_SOURCE_DIR}/man/${prog}.1)
    kelvo_gzip(${CMAKE_SOURCE_DIR}/man/${prog}.1 ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${prog}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/completions/${prog}.bash)
    install(FILES ${CMAKE_SOURCE_DIR}/completions/${prog}.bash DESTINATION ${KELVO_BASH_COMPLETION_DIR}
            RENAME ${prog})
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/completions/${prog}.zsh)
    install(FILES ${CMAKE_SOURCE_DIR}/completions/${prog}.zsh DESTINATION ${KELVO_ZSH_COMPLETION_DIR}
            RENAME _${prog})
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/completions/${prog}.fish)
    install(FILES ${CMAKE_SOURCE_DIR}/completions/${prog}.fish DESTINATION ${KELVO_FISH_COMPLETION_DIR})
  endif()
  file(GLOB units ${CMAKE_SOURCE_DIR}/systemd/${prog}*.service ${CMAKE_SOURCE_DIR}/systemd/${prog}*.socket
       ${CMAKE_SOURCE_DIR}/systemd/${prog}*.timer)
  if(units)
    install(FILES ${units} DESTINATION ${KELVO_SYSTEMD_UNIT_DIR})
  endif()
endforeach()
add_custom_target(kelvo_man_gz ALL DEPENDS ${KELVO_MAN_GZ})
add_dependencies(kelvo_man_gz kelvo_docs)

# The package's licence and history, where Debian keeps them.
kelvo_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(kelvo_changelog_gz ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${KELVO_DOC_DIR})

# The Debian package: kelvo-ctrl_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo-ctrl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The kelvo-ctrl developers")
set(CPACK_PACKAGE_CONTACT "The kelvo-ctrl developers <maintainers@kelvo-ctrl.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control and monitoring tool for ZOLT6100 display-offload cards")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kelvo-ctrl reads and changes the state of the ZOLT6100 display-offload PCIe
cards of a host through their driver's device /dev/kelvo: driver and card
reports, VMs with their sessions and displays, VM properties and display
settings, live statistics, firmware collectors, card maintenance and firmware
flashing, log levels, and a register server for an external register tool.
Every command can write its result as JSON.
.
The package also holds kelvo-sim, a simulated driver and card for trying the
tool and testing scripts without a card, with the manuals and the bash, zsh
and fish completions of the programs.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jq")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)

# The package test: builds the package from this tree and checks it.
if(KELVO_BUILD_TESTS AND NOT KELVO_SANITIZE)
  set(packaged kelvo-ctrl)
  foreach(prog kelvo-sim kelvo-exporter kelvo-top)
    if(TARGET ${prog})
      list(APPEND packaged ${prog})
    endif()
  endforeach()
  add_test(NAME package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
            ${PROJECT_VERSION} ${packaged})
  set_tests_properties(package PROPERTIES LABELS package TIMEOUT 600 RUN_SERIAL ON)
endif()
