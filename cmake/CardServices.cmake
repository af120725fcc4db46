# Helpers shared by the subsystem folders.
include(GNUInstallDirs)

# cs_add_subsystem(<name> DEPS <targets...> [LIBS <libs...>] [EXCLUDE_DIRS <subfolders...>])
# One static library per subsystem, built from every source in its folder
# (less the subfolders named, which build libraries of their own);
# the framework's shared library takes them all whole.
function(cs_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(dir ${ARG_EXCLUDE_DIRS})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT srcs)
    message(STATUS "subsystem ${name} has no sources yet")
    add_library(cs_${name} INTERFACE)
    target_include_directories(cs_${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
    target_link_libraries(cs_${name} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
    return()
  endif()
  add_library(cs_${name} STATIC ${srcs})
  target_include_directories(cs_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/cardservices>)
  target_link_libraries(cs_${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY CS_SUBSYSTEMS cs_${name})
endfunction()

# cs_add_tests(<subsystem> LIBS <targets...>)
# Every *_test.cpp under tests/<subsystem>/ goes into one test program per
# subsystem, labelled with it; the folder's support/ sources become one
# library, so neither grows with the square of the tests. CTest still runs
# each test case in its own process.
function(cs_add_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(defs
    CS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CS_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    CS_VECTORS_DIR="${PROJECT_SOURCE_DIR}/tests/vectors")
  set(support_lib "")
  if(support)
    set(support_lib cs_testsupport_${subsystem})
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} cs_testsupport GTest::gmock GTest::gtest)
    target_include_directories(${support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${support_lib} PRIVATE ${defs})
  endif()
  set(target test_${subsystem})
  add_executable(${target} ${tests})
  # main comes from cs_testsupport (the locale from the environment, then GoogleTest).
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${support_lib} cs_testsupport GTest::gmock GTest::gtest)
  target_compile_definitions(${target} PRIVATE ${defs})
  target_precompile_headers(${target} PRIVATE ${CS_TEST_PCH})
  gtest_discover_tests(${target} PROPERTIES LABELS ${subsystem} DISCOVERY_TIMEOUT 120)
endfunction()
