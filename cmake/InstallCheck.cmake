# Installs the build into PREFIX and checks the tree: programs, libraries, headers, manuals and
# pkg-config files are where they belong, an installed program finds the libraries it loads,
# and pkg-config gives the flags to build against a library.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/zpxc bin/zpxdump bin/zpx-kbdsim bin/zpxkbd ${LIBDIR}/libzpxplatform.so
             ${LIBDIR}/libzpxc32.so ${LIBDIR}/libzpxvkbd.so ${LIBDIR}/libzpxi32.so
             ${LIBDIR}/libzpxirs232.so ${LIBDIR}/pkgconfig/zpxirs232.pc include/zpxc32.h include/zpxplatform.h
             share/doc/zpx/pos-integration.md share/doc/zpx/examples/pos_example.c
             ${LIBDIR}/pkgconfig/zpxc32.pc)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The installed compiler program loads the installed compiler library (no library path given).
execute_process(COMMAND ${PREFIX}/bin/zpxc ${SOURCE}/samples/demo.zpf -o ${PREFIX}/t.zpx
                        -l ${PREFIX}/t.out WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT EXISTS ${PREFIX}/t.zpx)
  message(FATAL_ERROR "the installed zpxc did not compile (${result}): ${out}")
endif()

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zpxc32 RESULT_VARIABLE result
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT flags STREQUAL "-I${PREFIX}/include -L${PREFIX}/${LIBDIR} -lzpxc32")
    message(FATAL_ERROR "pkg-config zpxc32 gives \"${flags}\" (${result})")
  endif()
endif()
