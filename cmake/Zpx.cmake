# Helpers shared by every binary of the project.

# zpx_version_record(<target> <file description>)
# Gives the binary its version record: an ELF note (section .note.zpx.version) that holds the
# fixed version numbers, the translation (language 0407h, code page 04E4h) and the string table
# with FileVersion, FileDescription, ProductName and OriginalFilename. platform/version.h reads it.
function(zpx_version_record target description)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(_file "$<TARGET_FILE_NAME:${target}>")
  endif()
  string(REPLACE "." ";" _parts "${ZPX_FILE_VERSION}")
  list(LENGTH _parts _n)
  while(_n LESS 4)
    list(APPEND _parts 0)
    list(LENGTH _parts _n)
  endwhile()
  # Each number as two little-endian bytes in C hex escapes.
  foreach(_i RANGE 3)
    list(GET _parts ${_i} _v)
    math(EXPR _lo "${_v} & 255" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR _hi "(${_v} >> 8) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "\\x" _lo "${_lo}")
    string(REPLACE "0x" "\\x" _hi "${_hi}")
    set(ZPX_V${_i} "\"${_lo}\" \"${_hi}\"")
  endforeach()
  set(ZPX_VERSION_TEXT "${ZPX_FILE_VERSION}")
  set(ZPX_DESCRIPTION "${description}")
  set(ZPX_ORIGINAL_NAME "${target}")
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.c)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_record.c.in ${_out} @ONLY)
  target_sources(${target} PRIVATE ${_out})
endfunction()

# zpx_exports(<target> <name>... [CXX <pattern>...])
# Exports from a shared library exactly the named C functions and the C++ names that match the
# patterns (demangled, e.g. `platform::*`, or a whole name with blanks such as
# `vtable for vkbd::Keyboard`); a version script hides everything else, in particular
# the standard library's template instances, which its headers give default visibility. Which
# C++ names a library offers is decided in its headers (visibility attributes); the patterns keep
# anything outside its namespace from leaking. tests/exports_test.cpp holds the lists to compare.
function(zpx_exports target)
  cmake_parse_arguments(E "" "" "CXX" ${ARGN})
  set(_map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set(_body "{\n  global:\n")
  foreach(_name IN LISTS E_UNPARSED_ARGUMENTS)
    string(APPEND _body "    ${_name};\n")
  endforeach()
  if(E_CXX)
    string(APPEND _body "    extern \"C++\" {\n")
    foreach(_pattern IN LISTS E_CXX)
      if(_pattern MATCHES " ")  # a whole name ("vtable for x::Y"): quoted, matched as it is
        set(_pattern "\"${_pattern}\"")
      endif()
      string(APPEND _body "      ${_pattern};\n")
    endforeach()
    string(APPEND _body "    };\n")
  endif()
  string(APPEND _body "  local: *;\n};\n")
  file(WRITE ${_map} "${_body}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${_map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_map})
endfunction()

# zpx_add_test(<name> SOURCES <files> LIBS <libs> [TIME_SCALE <factor>] [PROPERTIES <p> <v>...])
# A GoogleTest executable registered with CTest; tests run in the output folder so that they
# find the libraries the way the programs do. Waits run at TIME_SCALE of real time (0.01 unless
# given); suites whose waits race a thread of the virtual keyboard take a wider one, so that a
# busy or sanitized machine still meets them. PROPERTIES are further test properties of each
# test (a RESOURCE_LOCK, for one).
function(zpx_add_test name)
  cmake_parse_arguments(T "" "TIME_SCALE" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_TIME_SCALE)
    set(T_TIME_SCALE 0.01)
  endif()
  if(NOT T_SOURCES)
    message(FATAL_ERROR "test ${name} has no sources")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  gtest_discover_tests(${name} WORKING_DIRECTORY ${ZPX_OUT_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ZPX_TIME_SCALE=${T_TIME_SCALE};ZPX_LIBRARY_PATH=${ZPX_OUT_DIR};ZPX_VKBD_STATE="
                                  ${T_PROPERTIES})
endfunction()

# zpx_fuzz_target(<name> SOURCES <files> LIBS <libs> [SEEDS <globs>] [SEED_GENERATOR <target>]
#                 [DICT <file>])
# A libFuzzer target (fuzz preset). Every target is listed in bin/fuzz_targets.txt with its seed
# files, the program that writes further seeds into a folder, and its dictionary, so that
# scripts/fuzz.sh runs each of them without a list of its own.
function(zpx_fuzz_target name)
  cmake_parse_arguments(F "" "DICT;SEED_GENERATOR" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT F_SEEDS AND NOT F_SEED_GENERATOR)
    message(FATAL_ERROR "fuzz target ${name} has no seeds")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(_seeds)
  foreach(_glob IN LISTS F_SEEDS)
    file(GLOB _found CONFIGURE_DEPENDS ${_glob})
    if(NOT _found)
      message(FATAL_ERROR "fuzz target ${name}: no seed matches ${_glob}")
    endif()
    list(APPEND _seeds ${_found})
  endforeach()
  list(JOIN _seeds " " _seeds)
  set_property(GLOBAL APPEND PROPERTY ZPX_FUZZ_TARGETS ${name} ${F_SEED_GENERATOR})
  set_property(GLOBAL APPEND PROPERTY ZPX_FUZZ_MANIFEST
               "${name}|${F_DICT}|${F_SEED_GENERATOR}|${_seeds}")
endfunction()

# Writes the list of fuzz targets and the target that builds them all; called once at the end.
function(zpx_fuzz_finish)
  get_property(_targets GLOBAL PROPERTY ZPX_FUZZ_TARGETS)
  get_property(_lines GLOBAL PROPERTY ZPX_FUZZ_MANIFEST)
  if(NOT _targets)
    message(FATAL_ERROR "the fuzz build defines no fuzz target")
  endif()
  list(JOIN _lines "\n" _text)
  file(WRITE ${ZPX_OUT_DIR}/fuzz_targets.txt "${_text}\n")
  add_custom_target(fuzz_targets DEPENDS ${_targets})
endfunction()
