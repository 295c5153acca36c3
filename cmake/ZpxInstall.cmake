# Installation (cmake --install): the programs, the libraries, the public C headers, the manuals
# and a pkg-config file for each library applications use. Programs and libraries are installed
# when they are part of the build (if(TARGET)), so that the list names those still to come.
set(ZPX_INSTALL_PROGRAMS r4t zpxc-tool zpxdump zpx-kbdsim zpxkbd zpxpos)
set(ZPX_INSTALL_LIBRARIES zpxplatform zpxvkbd zpxc32 zpxi32 zpxirs232 zpxfunc zpxusb zpxkeyhook)
# Name, description of the pkg-config file of each library an application builds against.
set(ZPX_PC_zpxc32 "Keytable compiler: compiles ZPF sources into ZPX keytables")
set(ZPX_PC_zpxi32 "Keyboard interface library: download, upload, keyboard commands")
set(ZPX_PC_zpxirs232 "Keyboard interface library, serial variant: the same entry points for COM ports")
set(ZPX_PC_zpxfunc "Service function library: peripheral data, device commands, display")

foreach(_target IN LISTS ZPX_INSTALL_PROGRAMS)
  if(TARGET ${_target})
    install(TARGETS ${_target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(_target IN LISTS ZPX_INSTALL_LIBRARIES)
  if(TARGET ${_target})
    install(TARGETS ${_target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

file(GLOB ZPX_INSTALL_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ZPX_INSTALL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
file(GLOB ZPX_INSTALL_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${ZPX_INSTALL_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/pos_example.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The pkg-config files are written at install time, so that they name the prefix installed to
# (cmake --install --prefix), not the one configured.
foreach(_lib zpxc32 zpxi32 zpxirs232 zpxfunc)
  if(TARGET ${_lib})
    install(CODE "
      set(ZPX_PC_NAME ${_lib})
      set(ZPX_PC_DESCRIPTION \"${ZPX_PC_${_lib}}\")
      set(PROJECT_VERSION ${PROJECT_VERSION})
      set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
      set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
      set(_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${_lib}.pc\")
      message(STATUS \"Installing: \${_pc}\")
      configure_file(${PROJECT_SOURCE_DIR}/cmake/zpx.pc.in \${_pc} @ONLY)")
  endif()
endforeach()

# A test installs into a folder of the build and checks the installed tree.
if(ZPX_BUILD_TESTS AND NOT ZPX_FUZZ)
  add_test(NAME install_tree
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                   -DPREFIX=${CMAKE_BINARY_DIR}/install-test -DSOURCE=${PROJECT_SOURCE_DIR}
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -P ${PROJECT_SOURCE_DIR}/cmake/InstallCheck.cmake)
endif()
