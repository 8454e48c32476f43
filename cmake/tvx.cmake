# tvx_library(<folder> [DEPENDS <targets>...])
#   One static library from libsrc/<folder>/*.cpp. Headers are included as
#   "<folder>/<name>.h" relative to libsrc/.
function(tvx_library folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/libsrc/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(tvx_${name} STATIC ${sources})
  target_include_directories(tvx_${name} PUBLIC ${CMAKE_SOURCE_DIR}/libsrc)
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
endfunction()
