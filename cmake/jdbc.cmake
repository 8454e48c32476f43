# The JDBC backend's build-time parts. The JNI headers come through FindJNI;
# libjvm is never linked (the backend loads it with dlopen), but the one
# FindJNI found is the default the backend falls back to without JAVA_HOME.
# The XA identifier class and the fetch's block reader are compiled from Java
# source for Java 8 and up and carried in the library as bytes; the
# generated sources stay in the build tree.
target_include_directories(tvx_drv_jdbc PUBLIC ${JNI_INCLUDE_DIRS})
target_link_libraries(tvx_drv_jdbc PUBLIC ${CMAKE_DL_LIBS})
target_compile_definitions(tvx_drv_jdbc PRIVATE TVX_DEFAULT_LIBJVM="${JAVA_JVM_LIBRARY}")

set(TVX_JDBC_GENERATED ${CMAKE_BINARY_DIR}/generated/drv_jdbc)
set(xaxid_source ${CMAKE_SOURCE_DIR}/libsrc/drv_jdbc/java/tarvex/support/XAXid.java)
add_custom_command(
  OUTPUT ${TVX_JDBC_GENERATED}/xaxid_class.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TVX_JDBC_GENERATED}/classes
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -Xlint:-options -d ${TVX_JDBC_GENERATED}/classes
          ${xaxid_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TVX_JDBC_GENERATED}/classes/tarvex/support/XAXid.class
          -DOUTPUT=${TVX_JDBC_GENERATED}/xaxid_class.cpp -DSYMBOL=jdbc_xaxid_class
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${xaxid_source} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Compiling the XA identifier class and embedding its bytes"
  VERBATIM)
target_sources(tvx_drv_jdbc PRIVATE ${TVX_JDBC_GENERATED}/xaxid_class.cpp)

# The fetch's block reader, carried and defined the same way.
set(rowblock_source ${CMAKE_SOURCE_DIR}/libsrc/drv_jdbc/java/tarvex/support/RowBlock.java)
add_custom_command(
  OUTPUT ${TVX_JDBC_GENERATED}/rowblock_class.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TVX_JDBC_GENERATED}/classes
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -Xlint:-options -d ${TVX_JDBC_GENERATED}/classes
          ${rowblock_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TVX_JDBC_GENERATED}/classes/tarvex/support/RowBlock.class
          -DOUTPUT=${TVX_JDBC_GENERATED}/rowblock_class.cpp -DSYMBOL=jdbc_rowblock_class
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${rowblock_source} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Compiling the fetch's block reader and embedding its bytes"
  VERBATIM)
target_sources(tvx_drv_jdbc PRIVATE ${TVX_JDBC_GENERATED}/rowblock_class.cpp)

# tvx_dpkg_jar(<var> <package> <name>)
#   The path of /usr/share/java/<name>.jar as the package lists it, for the
#   tests' class paths; empty when the package is not installed.
function(tvx_dpkg_jar var package name)
  execute_process(COMMAND dpkg -L ${package} OUTPUT_VARIABLE listing ERROR_QUIET
                  RESULT_VARIABLE rc)
  set(found "")
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      if(line MATCHES "/share/java/${name}\\.jar$")
        set(found ${line})
        break()
      endif()
    endforeach()
  endif()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()
