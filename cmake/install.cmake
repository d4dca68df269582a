# Install rules and the Debian packages. Two components, one per package:
# "tools" (kelvo-ctrl, kelvo-exporter, kelvo-top with their manuals,
# completions, systemd units, udev and sysusers files, the exporter's
# defaults, the alerting rules and the JSON schemas) and "sim" (kelvo-sim,
# its manual and the example scenarios). kelvo-exporter and kelvo-top, their
# pages, completions and units are included when their targets exist.
#
# Everything goes under the install prefix; the package build
# (packaging/build-debs.sh) moves what Debian 12 keeps outside /usr (units
# and udev rules under /lib, the defaults file under /etc) to its place.
include(GNUInstallDirs)

set(KELVO_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(KELVO_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
set(KELVO_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
set(KELVO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units go, under the prefix")
set(KELVO_UDEV_RULES_DIR lib/udev/rules.d)
set(KELVO_SYSUSERS_DIR lib/sysusers.d)
set(KELVO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/kelvo-ctrl)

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
install(TARGETS kelvo-ctrl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
kelvo_gzip(${CMAKE_BINARY_DIR}/man/kelvo-ctrl.1 ${CMAKE_BINARY_DIR}/man/kelvo-ctrl.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/man/kelvo-ctrl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${CMAKE_BINARY_DIR}/completions/kelvo-ctrl DESTINATION ${KELVO_BASH_COMPLETION_DIR} COMPONENT tools)
install(FILES ${CMAKE_BINARY_DIR}/completions/_kelvo-ctrl DESTINATION ${KELVO_ZSH_COMPLETION_DIR} COMPONENT tools)
install(FILES ${CMAKE_BINARY_DIR}/completions/kelvo-ctrl.fish DESTINATION ${KELVO_FISH_COMPLETION_DIR}
        COMPONENT tools)

# kelvo-exporter and kelvo-top: their generated pages and completions.
foreach(prog kelvo-exporter kelvo-top)
  if(NOT TARGET ${prog})
    continue()
  endif()
  kelvo_gzip(${CMAKE_BINARY_DIR}/man/${prog}.1 ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${prog}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES ${CMAKE_BINARY_DIR}/completions/${prog} DESTINATION ${KELVO_BASH_COMPLETION_DIR} COMPONENT tools)
  install(FILES ${CMAKE_BINARY_DIR}/completions/_${prog} DESTINATION ${KELVO_ZSH_COMPLETION_DIR} COMPONENT tools)
  install(FILES ${CMAKE_BINARY_DIR}/completions/${prog}.fish DESTINATION ${KELVO_FISH_COMPLETION_DIR}
          COMPONENT tools)
endforeach()

# The other programs: their pages (man/NAME.1), completions
# (completions/NAME.{bash,zsh,fish}) and units (systemd/NAME*.{service,...}).
foreach(prog kelvo-sim kelvo-exporter kelvo-top)
  if(NOT TARGET ${prog})
    continue()
  endif()
  if(prog STREQUAL "kelvo-sim")
    set(comp sim)
  else()
    set(comp tools)
  endif()
  install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${comp})
  if(EXISTS ${CMAKE_SOURCE_DIR}/man/${prog}.1)
    kelvo_gzip(${CMAKE_SOURCE_DIR}/man/${prog}.1 ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${prog}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${comp})
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/completions/${prog}.bash)
    install(FILES ${CMAKE_SOURCE_DIR}/completions/${prog}.bash DESTINATION ${KELVO_BASH_COMPLETION_DIR}
            RENAME ${prog} COMPONENT ${comp})
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/completions/${prog}.zsh)
    install(FILES ${CMAKE_SOURCE_DIR}/completions/${prog}.zsh DESTINATION ${KELVO_ZSH_COMPLETION_DIR}
            RENAME _${prog} COMPONENT ${comp})
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/completions/${prog}.fish)
    install(FILES ${CMAKE_SOURCE_DIR}/completions/${prog}.fish DESTINATION ${KELVO_FISH_COMPLETION_DIR}
            COMPONENT ${comp})
  endif()
  file(GLOB units ${CMAKE_SOURCE_DIR}/systemd/${prog}*.service ${CMAKE_SOURCE_DIR}/systemd/${prog}*.socket
       ${CMAKE_SOURCE_DIR}/systemd/${prog}*.timer)
  if(units)
    install(FILES ${units} DESTINATION ${KELVO_SYSTEMD_UNIT_DIR} COMPONENT ${comp})
  endif()
endforeach()
add_custom_target(kelvo_man_gz ALL DEPENDS ${KELVO_MAN_GZ})
add_dependencies(kelvo_man_gz kelvo_docs)

# The host's set-up: the group kelvo, /dev/kelvo given to it, the exporter's
# flags (a conffile in the package).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelvo.sysusers DESTINATION ${KELVO_SYSUSERS_DIR} RENAME kelvo.conf
        COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/60-kelvo.rules DESTINATION ${KELVO_UDEV_RULES_DIR} COMPONENT tools)
if(TARGET kelvo-exporter)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelvo-exporter.default DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/default
          RENAME kelvo-exporter COMPONENT tools)
endif()

# What the tools' users build on: the alerting rules and the JSON documents'
# schemas; the exporter's web configuration example where the tree has one.
install(FILES ${CMAKE_SOURCE_DIR}/monitoring/kelvo-alerts.yml DESTINATION ${KELVO_DATA_DIR}/prometheus COMPONENT tools)
file(GLOB json_schemas ${CMAKE_SOURCE_DIR}/docs/json/*.schema.json)
install(FILES ${json_schemas} DESTINATION ${KELVO_DATA_DIR}/json COMPONENT tools)
if(EXISTS ${CMAKE_SOURCE_DIR}/monitoring/web-config.example.yml)
  install(FILES ${CMAKE_SOURCE_DIR}/monitoring/web-config.example.yml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvo-ctrl/examples COMPONENT tools)
endif()

# The simulator's example scenarios and their description.
install(FILES ${CMAKE_SOURCE_DIR}/scenarios/demo.json ${CMAKE_SOURCE_DIR}/scenarios/bench.json
              ${CMAKE_SOURCE_DIR}/scenarios/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvo-sim/examples COMPONENT sim)

# Each package's licence and history, where Debian keeps them.
kelvo_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(kelvo_changelog_gz ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
foreach(pkg_comp "kelvo-ctrl;tools" "kelvo-sim;sim")
  list(GET pkg_comp 0 pkg)
  list(GET pkg_comp 1 comp)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${comp})
endforeach()

# The Debian packages, kelvo-ctrl_<version>_<arch>.deb and
# kelvo-sim_<version>_<arch>.deb in build/package: `cmake --build build -t deb`.
set(KELVO_DEB_PROGRAMS kelvo-ctrl kelvo-sim)
foreach(prog kelvo-exporter kelvo-top)
  if(TARGET ${prog})
    list(APPEND KELVO_DEB_PROGRAMS ${prog})
  endif()
endforeach()
add_custom_target(deb
  COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/build-debs.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/package
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Debian packages in ${CMAKE_BINARY_DIR}/package"
  VERBATIM USES_TERMINAL)
add_dependencies(deb ${KELVO_DEB_PROGRAMS} kelvo_docs kelvo_man_gz kelvo_changelog_gz)

# The package tests: build the packages from this tree and check them; then
# install, upgrade, remove and purge them on a clean Debian root.
if(KELVO_BUILD_TESTS AND NOT KELVO_SANITIZE)
  add_test(NAME package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
            ${PROJECT_VERSION} ${KELVO_DEB_PROGRAMS})
  set_tests_properties(package PROPERTIES LABELS package TIMEOUT 600 RUN_SERIAL ON)
  add_test(NAME package_clean_root
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/clean_root.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
            ${PROJECT_VERSION})
  set_tests_properties(package_clean_root PROPERTIES LABELS package TIMEOUT 900 RUN_SERIAL ON SKIP_RETURN_CODE 77)
endif()
if(KELVO_BUILD_TESTS)
  # Every program says the project's version, and so does the exporter's
  # build metric.
  add_test(NAME versions
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_versions.sh ${PROJECT_VERSION} $<TARGET_FILE:kelvo-ctrl>
            $<TARGET_FILE:kelvo-exporter> $<TARGET_FILE:kelvo-top> $<TARGET_FILE:kelvo-sim>)
  set_tests_properties(versions PROPERTIES LABELS package TIMEOUT 60)
endif()
