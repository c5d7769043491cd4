# Every folder holds its sources and, beside them, their *_test.cpp files.
# The helpers below build the sources into one target and register every
# test file found by the glob, so no test file can be left unbuilt.

# qavo_library(NAME DEPS dep...): static library from the folder's sources.
function(qavo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM sources ${tests} "")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qavo_tests(${name}_test ${tests} DEPS ${name} ${ARG_TEST_DEPS})
endfunction()

# qavo_tool(NAME DEPS dep...): executable from main.cpp, installed in bin/;
# the other sources of the folder form NAME_lib so that unit tests (and
# other tools) can link them.
function(qavo_tool name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM sources ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp "")
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    return()
  endif()
  if(sources)
    add_library(${name}_lib STATIC ${sources})
  else()
    add_library(${name}_lib INTERFACE)
  endif()
  target_include_directories(${name}_lib INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  if(sources)
    target_include_directories(${name}_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_lib PUBLIC ${ARG_DEPS})
  else()
    target_link_libraries(${name}_lib INTERFACE ${ARG_DEPS})
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_lib)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  qavo_tests(${name}_test ${tests} DEPS ${name}_lib ${ARG_TEST_DEPS})
endfunction()

# qavo_tests(NAME file... DEPS dep...): one GoogleTest executable (none
# when the tests are not built).
function(qavo_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(files ${ARG_UNPARSED_ARGUMENTS})
  if(NOT files OR NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QAVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QAVO_REALWORLD_DIR="${QAVO_REALWORLD_DIR}"
    QAVO_CMAKE_COMMAND="${CMAKE_COMMAND}"
    QAVO_PROJECT_VERSION="${PROJECT_VERSION}")
  # QAVO_CONF set to nothing: no test reads the machine's /etc/qavo/qavo.conf.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QAVO_BINARY_DIR=${PROJECT_BINARY_DIR}"
               ENVIRONMENT_MODIFICATION "QAVO_CONF=set:")
endfunction()
