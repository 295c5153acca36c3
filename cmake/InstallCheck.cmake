# Installs the build into PREFIX and checks the tree: programs, libraries under their versioned
# names with their development links, headers, manuals, man pages, completions and pkg-config
# files are where they belong; a program built with pkg-config's flags runs without
# LD_LIBRARY_PATH; and the installed programs find the libraries they load, also in a tree
# without the development links (what the runtime package holds).
# Arguments: BUILD, PREFIX, SOURCE, LIBDIR, MAJOR, VERSION, CC (a C compiler; empty: the check of
# pkg-config's flags is left out, as in a sanitized build, whose libraries need the sanitizer's
# runtime loaded first).
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}): ${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})
set(LIBRARIES zpxplatform zpxvkbd zpxc32 zpxi32 zpxirs232 zpxfunc zpxusb zpxkeyhook)
set(PACKAGES zpxplatform zpxvkbd zpxc32 zpxi32 zpxirs232 zpxfunc zpxusb)
set(expected bin/zpxc bin/zpxdump bin/zpx-kbdsim bin/zpxkbd bin/zpxpos include/zpxc32.h
             include/zpxfunc.h include/zpxplatform.h share/doc/zpx/pos-integration.md
             share/doc/zpx/examples/pos_example.c share/bash-completion/completions/zpxkbd
             share/bash-completion/completions/zpxpos)
set(MAN_PAGES man1/zpxc.1 man1/zpxdump.1 man1/zpxkbd.1 man1/zpxpos.1 man1/zpx-kbdsim.1 man1/r4t.1
              man3/zpxfunc.3)
foreach(page IN LISTS MAN_PAGES)
  list(APPEND expected share/man/${page}.gz)
endforeach()
foreach(pc IN LISTS PACKAGES)
  list(APPEND expected ${LIBDIR}/pkgconfig/${pc}.pc)
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# libX.so -> libX.so.MAJOR -> libX.so.VERSION, the SONAME the versioned name, not executable.
foreach(lib IN LISTS LIBRARIES)
  set(dir ${PREFIX}/${LIBDIR})
  file(READ_SYMLINK ${dir}/lib${lib}.so dev_link)
  file(READ_SYMLINK ${dir}/lib${lib}.so.${MAJOR} soname_link)
  if(NOT dev_link STREQUAL "lib${lib}.so.${MAJOR}" OR
     NOT soname_link STREQUAL "lib${lib}.so.${VERSION}")
    message(FATAL_ERROR "lib${lib}: links ${dev_link}, ${soname_link}")
  endif()
  run("readelf lib${lib}" readelf -d ${dir}/lib${lib}.so.${VERSION})
  if(NOT out MATCHES "SONAME[^\n]*\\[lib${lib}\\.so\\.${MAJOR}\\]")
    message(FATAL_ERROR "lib${lib}: no SONAME lib${lib}.so.${MAJOR}:\n${out}")
  endif()
  execute_process(COMMAND test -x ${dir}/lib${lib}.so.${VERSION} RESULT_VARIABLE executable)
  if(executable EQUAL 0)
    message(FATAL_ERROR "lib${lib}.so.${VERSION} is installed executable")
  endif()
endforeach()
run("readelf zpxkbd" readelf -d ${PREFIX}/bin/zpxkbd)
if(NOT out MATCHES "RUNPATH[^\n]*\\$ORIGIN/\\.\\./${LIBDIR}")
  message(FATAL_ERROR "bin/zpxkbd does not look in ../${LIBDIR}:\n${out}")
endif()

# Every man page formats without a warning and has its sections.
foreach(page IN LISTS MAN_PAGES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l
                          ${PREFIX}/share/man/${page}.gz
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(page MATCHES "\\.1$")
    set(sections "SYNOPSIS" "EXIT STATUS" "--version")
  else()
    set(sections "SYNOPSIS" "RETURN VALUE")
  endif()
  foreach(section IN LISTS sections)
    if(NOT text MATCHES "${section}")
      set(result "no ${section}")
    endif()
  endforeach()
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man page ${page}: ${result} ${warnings}\n${text}")
  endif()
endforeach()

find_program(PKG_CONFIG pkg-config)
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs zpxc32)
string(STRIP "${out}" flags)
set(libdir ${PREFIX}/${LIBDIR})
if(NOT flags STREQUAL "-I${PREFIX}/include -L${libdir} -Wl,-rpath,${libdir} -lzpxc32")
  message(FATAL_ERROR "pkg-config zpxc32 gives \"${flags}\"")
endif()
foreach(pc IN LISTS PACKAGES)
  run("pkg-config --validate ${pc}" ${PKG_CONFIG} --validate ${pc})
  run("pkg-config --static ${pc}" ${PKG_CONFIG} --static --libs ${pc})
  if(NOT pc STREQUAL "zpxplatform" AND NOT out MATCHES "-lzpxplatform")
    message(FATAL_ERROR "pkg-config --static ${pc} lacks the platform: ${out}")
  endif()
endforeach()

# A program built with pkg-config's flags only (no LD_LIBRARY_PATH, no ZPX_LIBRARY_PATH): one that
# links the service library and the platform, and the installed example, which loads them by
# name and has the virtual keyboard type a barcode.
if(CC)
  set(work ${PREFIX}/app)
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/app.c "#include <stdio.h>\n#include \"zpxfunc.h\"\n#include \"zpxplatform.h\"\n"
             "int main(void) {\n  uint8_t loaded = load_zpxi32();\n  zpx_platform_pump(0);\n"
             "  printf(\"load_zpxi32 %d\\n\", loaded);\n  return loaded;\n}\n")
  run("pkg-config zpxfunc" ${PKG_CONFIG} --cflags --libs zpxfunc)
  separate_arguments(flags UNIX_COMMAND "${out}")
  run("cc app.c" ${CC} ${work}/app.c -o ${work}/app ${flags})
  run("cc pos_example.c" ${CC} ${PREFIX}/share/doc/zpx/examples/pos_example.c -o ${work}/example
      ${flags})
  set(clean env -u LD_LIBRARY_PATH -u ZPX_LIBRARY_PATH)
  run("the program linked with pkg-config's flags" ${clean} ${work}/app)
  if(NOT out STREQUAL "load_zpxi32 0\n")
    message(FATAL_ERROR "app: ${out}")
  endif()
  run("the installed example" ${clean} ${work}/example --lang 1 barcode:4006381333931)
  if(NOT out MATCHES "barcode \"4006381333931\" \\(13\\)")
    message(FATAL_ERROR "example: ${out}")
  endif()
endif()

# The installed programs and the example load the installed libraries (no library path given),
# also when only the versioned names are there.
set(clean env -u LD_LIBRARY_PATH -u ZPX_LIBRARY_PATH)
foreach(tree "with development links" "runtime only")
  if(tree STREQUAL "runtime only")
    foreach(lib IN LISTS LIBRARIES)
      file(REMOVE ${PREFIX}/${LIBDIR}/lib${lib}.so)
    endforeach()
  endif()
  file(REMOVE ${PREFIX}/t.zpx)
  execute_process(COMMAND ${clean} ${PREFIX}/bin/zpxc ${SOURCE}/samples/demo.zpf -o ${PREFIX}/t.zpx
                          -l ${PREFIX}/t.out -q WORKING_DIRECTORY ${PREFIX}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT EXISTS ${PREFIX}/t.zpx)
    message(FATAL_ERROR "${tree}: the installed zpxc did not compile (${result}): ${out}")
  endif()
  run("${tree}: zpxkbd download" ${clean} ${PREFIX}/bin/zpxkbd download ${PREFIX}/t.zpx
      --no-verify)
  run("${tree}: zpxdump" ${clean} ${PREFIX}/bin/zpxdump ${PREFIX}/t.zpx)
  if(CC)
    run("${tree}: the example" ${clean} ${PREFIX}/app/example --lang 1 barcode:4006381333931)
  endif()
endforeach()
