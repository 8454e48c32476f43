# tvx_library(<folder> [DEPENDS <targets>...])
#   One static library from libsrc/<folder>/*.cpp and the parsers that bison
#   makes from libsrc/<folder>/*.y. Headers are included as
#   "<folder>/<name>.h" relative to libsrc/; generated ones, which stay in
#   the build tree, as "<folder>/<name>.tab.h".
function(tvx_library folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/libsrc/${folder}/*.cpp)
  file(GLOB grammars CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/libsrc/${folder}/*.y)
  if(NOT sources AND NOT grammars)
    return()
  endif()
  set(generated_dir ${CMAKE_BINARY_DIR}/generated/${folder})
  set(generated "")
  foreach(grammar IN LISTS grammars)
    get_filename_component(base ${grammar} NAME_WE)
    file(MAKE_DIRECTORY ${generated_dir})
    # A conflict beyond the grammar's %expect, or any other bison warning,
    # fails the build.
    bison_target(${name}_${base} ${grammar} ${generated_dir}/${base}.tab.cpp
                 DEFINES_FILE ${generated_dir}/${base}.tab.h
                 COMPILE_FLAGS "-Wall -Wno-counterexamples -Werror")
    list(APPEND generated ${BISON_${name}_${base}_OUTPUT_SOURCE})
  endforeach()
  # The generator's code is not ours to keep warning-free.
  set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "-w")
  add_library(tvx_${name} STATIC ${sources} ${generated})
  target_include_directories(tvx_${name} PUBLIC ${CMAKE_SOURCE_DIR}/libsrc
                             ${CMAKE_BINARY_DIR}/generated)
  set(deps "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep} OR dep MATCHES "::")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  target_link_libraries(tvx_${name} PUBLIC ${deps} Threads::Threads)
endfunction()

# tvx_tests(<folder> [LIBS <targets>...] [PROPERTIES <name> <value>...])
#   One GoogleTest executable, <folder>_tests, from tests/<folder>/*_test.cpp,
#   linked with the test support library (a stand-in exit routine and
#   program record) and the given libraries. PROPERTIES are set on every
#   discovered test (for example FIXTURES_REQUIRED of a test server).
function(tvx_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(libs "")
  foreach(lib IN LISTS ARG_LIBS)
    if(TARGET ${lib} OR lib MATCHES "::")
      list(APPEND libs ${lib})
    endif()
  endforeach()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE tvx_test_support ${libs}
                        GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}_tests
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "TVX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                                  ${ARG_PROPERTIES}
                       DISCOVERY_TIMEOUT 60)
  # The same tests once more in one process, one after another: a test that
  # leans on what only a fresh process has (a logger without sinks, an
  # unused heap, no TLS layer installed) fails here. Run alone, since the
  # tests also run one by one at the same time otherwise.
  if(NOT ARG_PROPERTIES)
    add_test(NAME ${name}.whole_program COMMAND ${name}_tests)
    set_tests_properties(${name}.whole_program PROPERTIES
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         ENVIRONMENT "TVX_SOURCE_DIR=${CMAKE_SOURCE_DIR}" RUN_SERIAL TRUE)
  endif()
endfunction()
