# Builds the Debian packages of the build with CPack into a folder of the build and checks them:
# the runtime package holds the programs, the libraries under their versioned names only, the
# man pages and completions; the development package the headers, development links, pkg-config
# files and the example; the dependencies come from dpkg-shlibdeps; the programs of the unpacked
# runtime package run; lintian finds no error. Arguments: BUILD, SOURCE, VERSION, MAJOR, GUI
# (r4t is part of the build).
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}): ${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Each line of `lines` must (or, after NOT, must not) be matched in `text`.
function(expect what text)
  set(negate OFF)
  foreach(pattern IN LISTS ARGN)
    if(pattern STREQUAL "NOT")
      set(negate ON)
    elseif(negate AND text MATCHES "${pattern}")
      message(FATAL_ERROR "${what} holds ${pattern}:\n${text}")
    elseif(NOT negate AND NOT text MATCHES "${pattern}")
      message(FATAL_ERROR "${what} lacks ${pattern}:\n${text}")
    endif()
  endforeach()
endfunction()

find_program(LINTIAN lintian)
find_program(DPKG_DEB dpkg-deb)
if(NOT LINTIAN OR NOT DPKG_DEB)
  message(FATAL_ERROR "lintian and dpkg-deb are needed (scripts/deps.sh installs them)")
endif()
set(out_dir ${BUILD}/package-test)
file(REMOVE_RECURSE ${out_dir})
run("cpack" ${CMAKE_COMMAND} -E chdir ${BUILD} cpack -G DEB -B ${out_dir})
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(runtime ${out_dir}/zpx_${VERSION}_${arch}.deb)
set(dev ${out_dir}/zpx-dev_${VERSION}_${arch}.deb)

run("dpkg-deb -I runtime" ${DPKG_DEB} -I ${runtime})
expect("the runtime package's control" "${out}" "Package: zpx\n" "Depends:[^\n]*libc6"
       "Depends:[^\n]*libssl3" " shlibs *\n" " triggers *\n")
if(GUI)
  expect("the runtime package's control" "${out}" "Depends:[^\n]*libqt6widgets6")
endif()
run("dpkg-deb -I dev" ${DPKG_DEB} -I ${dev})
expect("the development package's control" "${out}" "Package: zpx-dev\n"
       "Depends: zpx \\(= ${VERSION}\\)")

run("dpkg-deb -c runtime" ${DPKG_DEB} -c ${runtime})
expect("the runtime package" "${out}" "\\./usr/bin/zpxkbd\n" "\\./usr/bin/zpx-kbdsim\n"
       "\\./usr/lib/libzpxfunc\\.so\\.${MAJOR} -> libzpxfunc\\.so\\.${VERSION}\n"
       "\\./usr/lib/libzpxvkbd\\.so\\.${VERSION}\n" "\\./usr/share/man/man1/zpxpos\\.1\\.gz\n"
       "\\./usr/share/bash-completion/completions/zpxkbd\n" "\\./usr/share/doc/zpx/copyright\n"
       "\\./usr/share/doc/zpx/changelog\\.gz\n"
       NOT "\\.so -> " "/usr/include" "pkgconfig")
run("dpkg-deb -c dev" ${DPKG_DEB} -c ${dev})
expect("the development package" "${out}" "\\./usr/include/zpxfunc\\.h\n"
       "\\./usr/lib/libzpxfunc\\.so -> libzpxfunc\\.so\\.${MAJOR}\n"
       "\\./usr/lib/pkgconfig/zpxusb\\.pc\n" "\\./usr/share/doc/zpx/examples/pos_example\\.c\n"
       "\\./usr/share/doc/zpx-dev/copyright\n"
       NOT "\\.so\\.${VERSION}\n" "/usr/bin/")

# The pkg-config files of the package name the system's folders, without a RUNPATH of their own.
set(unpacked ${out_dir}/unpacked)
run("dpkg-deb -x dev" ${DPKG_DEB} -x ${dev} ${unpacked})
file(READ ${unpacked}/usr/lib/pkgconfig/zpxfunc.pc pc)
expect("zpxfunc.pc" "${pc}" "prefix=/usr\n" "Requires: zpxplatform" NOT "rpath")

# The unpacked runtime package's programs find its libraries by their versioned names.
file(REMOVE_RECURSE ${unpacked})
run("dpkg-deb -x runtime" ${DPKG_DEB} -x ${runtime} ${unpacked})
set(clean env -u LD_LIBRARY_PATH -u ZPX_LIBRARY_PATH)
run("the packaged zpxc" ${clean} ${unpacked}/usr/bin/zpxc ${SOURCE}/samples/demo.zpf
    -o ${out_dir}/t.zpx -l ${out_dir}/t.out -q)
run("the packaged zpxkbd" ${clean} ${unpacked}/usr/bin/zpxkbd download ${out_dir}/t.zpx
    --no-verify)

# lintian: errors fail; warnings are shown in the test's output.
execute_process(COMMAND ${LINTIAN} --fail-on error --no-tag-display-limit ${runtime} ${dev}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "lintian:\n${out}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lintian finds errors (${result})")
endif()
