# Installation (cmake --install): the programs, the libraries, the public C headers, the manuals,
# the man pages, the shell completions and a pkg-config file for each library applications use.
# Programs and libraries are installed when they are part of the build (if(TARGET)), so that the
# list names those still to come. Everything belongs to one of two components, which the Debian
# packages follow (cmake/ZpxPackage.cmake): "runtime" (programs, libraries under their versioned
# names, man pages, completions, manuals) and "dev" (headers, the libraries' development links,
# pkg-config files, the example).
set(ZPX_INSTALL_PROGRAMS r4t zpxc-tool zpxdump zpx-kbdsim zpxkbd zpxpos)
set(ZPX_INSTALL_LIBRARIES zpxplatform zpxvkbd zpxc32 zpxi32 zpxirs232 zpxfunc zpxusb zpxkeyhook)
# Description of the pkg-config file of each library an application builds against.
set(ZPX_PC_zpxplatform "Platform layer: the message queue an application dispatches")
set(ZPX_PC_zpxvkbd "Virtual keyboard: types peripheral data for trying an application out")
set(ZPX_PC_zpxc32 "Keytable compiler: compiles ZPF sources into ZPX keytables")
set(ZPX_PC_zpxi32 "Keyboard interface library: download, upload, keyboard commands")
set(ZPX_PC_zpxirs232 "Keyboard interface library, serial variant: the same entry points for COM ports")
set(ZPX_PC_zpxfunc "Service function library: peripheral data, device commands, display")
set(ZPX_PC_zpxusb "USB device library: keys, cards, keylock and TCO data of a USB keyboard")
# What each needs beyond itself. An application of the service library dispatches the platform's
# message queue itself (zpxplatform.h), so the platform is a public requirement there.
set(ZPX_PC_REQUIRES_zpxfunc "zpxplatform")
set(ZPX_PC_LIBS_PRIVATE_zpxplatform "-lpthread -ldl -lrt")
set(ZPX_PC_LIBS_PRIVATE_zpxusb "-lcrypto")

# Every library carries the major version in its file name and SONAME (libzpxfunc.so.3 ->
# libzpxfunc.so.3.0.0); the platform's loader looks for that name first (platform/library.cpp).
foreach(_target IN LISTS ZPX_INSTALL_LIBRARIES)
  if(TARGET ${_target})
    set_target_properties(${_target} PROPERTIES VERSION ${PROJECT_VERSION}
                                                SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endforeach()

foreach(_target IN LISTS ZPX_INSTALL_PROGRAMS)
  if(TARGET ${_target})
    install(TARGETS ${_target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()
foreach(_target IN LISTS ZPX_INSTALL_LIBRARIES)
  if(TARGET ${_target})
    install(TARGETS ${_target}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

file(GLOB ZPX_INSTALL_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ZPX_INSTALL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
file(GLOB ZPX_INSTALL_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${ZPX_INSTALL_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/examples/pos_example.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)

# Man pages, compressed as the system's man pages are.
file(GLOB ZPX_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
set(ZPX_MAN_BUILT)
foreach(_page IN LISTS ZPX_MAN_PAGES)
  get_filename_component(_name ${_page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" _section ${_name})
  set(_gz ${CMAKE_BINARY_DIR}/man/${_name}.gz)
  add_custom_command(OUTPUT ${_gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${_page} ${_gz}
                     DEPENDS ${_page} VERBATIM)
  list(APPEND ZPX_MAN_BUILT ${_gz})
  install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT runtime)
endforeach()
add_custom_target(zpx_man_pages ALL DEPENDS ${ZPX_MAN_BUILT})

# Bash completion, where bash-completion looks for it by the program's name.
install(FILES ${PROJECT_SOURCE_DIR}/completions/zpxkbd ${PROJECT_SOURCE_DIR}/completions/zpxpos
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)

# The pkg-config files are written at install time, so that they name the prefix installed to
# (cmake --install --prefix), not the one configured. Outside the system's own prefix the
# libraries are not where the system's loader looks, so the link flags give the program a
# RUNPATH to them: it then runs without LD_LIBRARY_PATH.
foreach(_lib zpxplatform zpxvkbd zpxc32 zpxi32 zpxirs232 zpxfunc zpxusb)
  if(NOT TARGET ${_lib})
    continue()
  endif()
  set(_requires_private "")
  if(NOT _lib STREQUAL "zpxplatform" AND NOT ZPX_PC_REQUIRES_${_lib})
    set(_requires_private "zpxplatform")
  endif()
  install(CODE "
    set(ZPX_PC_NAME ${_lib})
    set(ZPX_PC_DESCRIPTION \"${ZPX_PC_${_lib}}\")
    set(ZPX_PC_REQUIRES \"${ZPX_PC_REQUIRES_${_lib}}\")
    set(ZPX_PC_REQUIRES_PRIVATE \"${_requires_private}\")
    set(ZPX_PC_LIBS_PRIVATE \"${ZPX_PC_LIBS_PRIVATE_${_lib}}\")
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
    set(ZPX_PC_RPATH \"\")
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(ZPX_PC_RPATH \" -Wl,-rpath,\\\${libdir}\")
    endif()
    set(_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${_lib}.pc\")
    message(STATUS \"Installing: \${_pc}\")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/zpx.pc.in \${_pc} @ONLY)"
    COMPONENT dev)
endforeach()

include(ZpxPackage)

# A test installs into a folder of the build and checks the installed tree; another builds the
# Debian packages and checks them (cmake/PackageCheck.cmake).
if(ZPX_BUILD_TESTS AND NOT ZPX_FUZZ)
  set(_cc ${CMAKE_C_COMPILER})
  if(ZPX_SANITIZE)
    set(_cc "")
  endif()
  add_test(NAME install_tree
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DCC=${_cc}
                   -DPREFIX=${CMAKE_BINARY_DIR}/install-test -DSOURCE=${PROJECT_SOURCE_DIR}
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DMAJOR=${PROJECT_VERSION_MAJOR}
                   -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/InstallCheck.cmake)
  set_tests_properties(install_tree PROPERTIES ENVIRONMENT "ZPX_VKBD_STATE=;ZPX_TIME_SCALE=0.01"
                                               RESOURCE_LOCK install_tree)
  add_test(NAME completion COMMAND bash ${PROJECT_SOURCE_DIR}/completions/tests/completion_test.sh
                                   ${PROJECT_SOURCE_DIR}/completions)
  if(NOT ZPX_SANITIZE)
    add_test(NAME debian_packages
             COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
                     -DVERSION=${PROJECT_VERSION} -DMAJOR=${PROJECT_VERSION_MAJOR}
                     -DGUI=${ZPX_BUILD_GUI} -P ${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake)
    set_tests_properties(debian_packages PROPERTIES LABELS Package TIMEOUT 600
                         ENVIRONMENT "ZPX_VKBD_STATE=;ZPX_TIME_SCALE=0.01"
                         RESOURCE_LOCK install_tree)
  endif()
endif()
