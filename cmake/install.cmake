# What `cmake --install` puts where, the man pages, and the Debian package
# (cpack -G DEB, from the build folder). Included last by the top
# CMakeLists.txt, once every program's target exists.
include(GNUInstallDirs)

# The programs this configuration builds (qsf needs QSF_BUILD_GUI).
set(qsf_programs)
foreach(program qsf qsf-batch qsf-fit qsf-import)
  if(TARGET ${program})
    list(APPEND qsf_programs ${program})
  endif()
endforeach()
install(TARGETS ${qsf_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# share/qsf: the parameter library and the examples. The urban example's
# parameter file is a link to the library in the source tree; installed, it
# is a copy, as the link's target lies elsewhere there.
set(qsf_share ${CMAKE_INSTALL_DATADIR}/qsf)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/parameters DESTINATION ${qsf_share})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${qsf_share}
  PATTERN urban.prm.txt EXCLUDE
  PATTERN __pycache__ EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/share/parameters/literature.prm.txt
  DESTINATION ${qsf_share}/examples/urban-year RENAME urban.prm.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CITATION.cff
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/docs/formats.md ${PROJECT_SOURCE_DIR}/docs/provenance.md
  ${PROJECT_SOURCE_DIR}/docs/provenance.schema.json
  ${PROJECT_SOURCE_DIR}/docs/checks.md ${PROJECT_SOURCE_DIR}/docs/import-fluxnet.md
  ${PROJECT_SOURCE_DIR}/docs/import-toa5.md ${PROJECT_SOURCE_DIR}/docs/import-delimited.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages: the command-line programs' from their own --help and --version
# (help2man), so a page never disagrees with the program; the desktop
# program takes no options and has a page written by hand.
set(qsf_man_pages)
find_program(QSF_HELP2MAN help2man)
find_program(QSF_GZIP gzip)
# Installed compressed, as Debian keeps man pages; -n leaves out the time,
# so the same page gives the same bytes.
function(qsf_man_page program page)
  if(QSF_GZIP)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${QSF_GZIP} -9nkf ${page}
      DEPENDS ${page}
      VERBATIM)
    set(page ${page}.gz)
  endif()
  add_custom_target(${program}-man ALL DEPENDS ${page})
  set_property(GLOBAL APPEND PROPERTY QSF_MAN_PAGES ${page})
endfunction()
if(TARGET qsf)
  set(page ${PROJECT_BINARY_DIR}/man/qsf.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/qsf.1 ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/qsf.1
    VERBATIM)
  qsf_man_page(qsf ${page})
endif()
set(qsf_man_names
  "qsf-batch=one run of the storage heat flux model from the command line"
  "qsf-fit=coefficient sets for the storage heat flux model from measurements"
  "qsf-import=input files for the storage heat flux model from other tables")
# Not in a cross build (its programs do not run here) nor a sanitized one
# (a sanitizer's report at exit would fail the build, not a test).
if(NOT CMAKE_CROSSCOMPILING AND NOT QSF_SANITIZE)
  if(NOT QSF_HELP2MAN)
    message(WARNING "help2man not found (scripts/install-deps core): no man pages for the "
                    "command-line programs")
  endif()
  foreach(entry ${qsf_man_names})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 program)
    list(GET parts 1 description)
    if(TARGET ${program} AND QSF_HELP2MAN)
      set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${QSF_HELP2MAN} --no-info --section=1 "--name=${description}"
                --source=QSF "--manual=QSF manual" --output=${page} $<TARGET_FILE:${program}>
        DEPENDS ${program}
        COMMENT "Man page of ${program}"
        VERBATIM)
      qsf_man_page(${program} ${page})
    endif()
  endforeach()
endif()
get_property(qsf_man_pages GLOBAL PROPERTY QSF_MAN_PAGES)
install(FILES ${qsf_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: qsf_<version>_amd64.deb. Library dependencies come
# from dpkg-shlibdeps; the desktop program also needs a font with the
# Japanese glyphs of its texts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qsf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the QSF authors")
set(CPACK_PACKAGE_CONTACT "the QSF authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "storage heat flux of a site from its driving flux, as a bootstrap ensemble")
set(CPACK_PACKAGE_DESCRIPTION
  "QSF models the heat flux stored in a site's surfaces from a time series of net radiation, for up to eight land-cover classes with published coefficient sets, as a bootstrap ensemble over the sets. It ships the desktop program qsf (when built with it), qsf-batch for scripts and clusters, qsf-fit for coefficients from measurements, a parameter library with the source of every set, and examples.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_FILE_NAME "qsf_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET qsf)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")
endif()
# The Python package (python/CMakeLists.txt) is for one python3 version.
if(QSF_PYTHON_VERSION)
  string(REGEX REPLACE "^3\\." "" qsf_minor ${QSF_PYTHON_VERSION})
  math(EXPR qsf_next "${qsf_minor} + 1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "python3 (>= ${QSF_PYTHON_VERSION}), python3 (<< 3.${qsf_next}), python3-numpy, python3-pandas")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)

# Build the package, unpack it in a scratch root, run its qsf-batch on its
# example and compare with this build's; then remove it (tests/check-package).
if(QSF_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT QSF_SANITIZE)
  add_test(NAME package
    COMMAND ${PROJECT_SOURCE_DIR}/tests/check-package ${PROJECT_BINARY_DIR})
  set_tests_properties(package PROPERTIES LABELS package TIMEOUT 300 RUN_SERIAL ON)
endif()
