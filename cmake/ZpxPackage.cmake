# Debian packages (cd build/default && cpack -G DEB): "zpx", the programs, the libraries, the man
# pages, the completions and the manuals, and "zpx-dev", the headers, the development links, the
# pkg-config files and the example. Dependencies on the system's libraries are computed with
# dpkg-shlibdeps; the runtime package declares its libraries (shlibs) and asks for the ldconfig
# trigger. Each package carries its copyright file and changelog in its documentation folder.
set(ZPX_PACKAGE_MAINTAINER "Zelk POS keyboard software <support@zelk.example>"
    CACHE STRING "Maintainer of the Debian packages")

# The changelog, compressed as the system's are, one for each package.
set(ZPX_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
add_custom_command(OUTPUT ${ZPX_DEBIAN_DIR}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${ZPX_DEBIAN_DIR}
                   COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                           ${ZPX_DEBIAN_DIR}/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(zpx_debian_changelog ALL DEPENDS ${ZPX_DEBIAN_DIR}/changelog.gz)
foreach(_component runtime dev)
  set(_package zpx)
  if(_component STREQUAL "dev")
    set(_package zpx-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${ZPX_DEBIAN_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component}
          EXCLUDE_FROM_ALL)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${ZPX_DEBIAN_DIR}/triggers COPYONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zpx)
set(CPACK_PACKAGE_VENDOR Zelk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZPX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zpx)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ZPX_DEBIAN_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Zelk POS keyboard software: keytable compiler, download tools, libraries
Programs the key assignment of Zelk point-of-sale keyboards: the keytable
compiler zpxc, zpxdump, the download utility r4t, zpxkbd and zpxpos on the
command line, the keyboard interface, service and USB device libraries, and
the virtual keyboard zpx-kbdsim that stands in for a real keyboard.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME zpx-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zpx (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Zelk POS keyboard software: development files
The C headers, development links and pkg-config files of the keytable
compiler, the keyboard interface, service and USB device libraries, and an
example point-of-sale program in C.")
include(CPack)
