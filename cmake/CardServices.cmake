# Helpers shared by the subsystem folders.
include(GNUInstallDirs)

# Units are compiled a few at a time as one (CS_UNITY, on by default): most
# of a unit's compile is the standard library's and the platform's headers
# and the templates they instantiate, which a batch reads and emits once.
# Units that reach Xlib, GDK, GTK or WebKit stay apart (Xlib's macros,
# KeyPress, Window, None..., would leak into the units batched after them),
# and so do units that define a C function (a sanitizer runtime hook, at most
# one per batch), replace the global allocation functions, or set a macro
# for the headers they include (`#define NAME` alone on its line), which the
# units before them in a batch would have read without it. Helpers local to
# a unit must not share a name with another unit's of the same library: a
# batch fails to compile on a clash, where a helper shared by several units
# belongs in a header of its own.
option(CS_UNITY "Compile each library's and test program's units in batches" ON)
set(CS_UNITY_APART
    "#include [<\"](X11/|gdk/|gtk/|webkit2/|support/XServerInput.h)|CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES\\(\\)|^extern \"C\"|^void\\* operator new|^#define [A-Za-z_0-9]+$")
set(CS_UNITY_SIZE 6)

# cs_unity_batches(<out-var> <target> <units...>)
# The target's sources: its units gathered CS_UNITY_SIZE to a batch file,
# save those that stay apart. A batch names its units by paths relative to
# itself (CMake's own unity files name them by absolute paths), so a
# checkout elsewhere, CI's clone, finds its batches in the compiler cache.
function(cs_unity_batches out target)
  set(sources "")
  set(batch "")
  set(batches 0)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/batches)
  # Writes the units gathered in `batch` as the next batch file.
  macro(cs_write_batch)
    set(content "/* Units compiled as one (generated). */\n")
    foreach(unit ${batch})
      file(RELATIVE_PATH rel ${dir} ${unit})
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${dir}/${target}_${batches}.cpp CONTENT "${content}" @ONLY)
    list(APPEND sources ${dir}/${target}_${batches}.cpp)
    math(EXPR batches "${batches} + 1")
    set(batch "")
  endmacro()
  foreach(unit ${ARGN})
    set(apart "")
    if(unit MATCHES "\\.cpp$")
      file(STRINGS ${unit} apart LIMIT_COUNT 1 REGEX "${CS_UNITY_APART}")
    else()
      set(apart ON)  # C units keep to themselves
    endif()
    if(apart OR NOT CS_UNITY)
      list(APPEND sources ${unit})
    else()
      list(APPEND batch ${unit})
      list(LENGTH batch size)
      if(size EQUAL CS_UNITY_SIZE)
        cs_write_batch()
      endif()
    endif()
  endforeach()
  if(batch)
    cs_write_batch()
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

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
  cs_unity_batches(srcs cs_${name} ${srcs})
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
# library, so neither grows with the square of the tests.
function(cs_add_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  cs_source_paths(cs_test_dir_${subsystem} TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(support_lib "")
  if(support)
    set(support_lib cs_testsupport_${subsystem})
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} cs_testsupport GTest::gmock GTest::gtest)
    target_include_directories(${support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    cs_use_source_paths(${support_lib} cs_test_dir_${subsystem})
  endif()
  set(target test_${subsystem})
  # Each test unit keeps its names in a namespace of its own (named after
  # the file), so batched units cannot see or overload each other's helpers.
  if(CS_UNITY)
    foreach(test ${tests})
      file(STRINGS ${test} apart LIMIT_COUNT 1 REGEX "${CS_UNITY_APART}")
      if(NOT apart)
        get_filename_component(stem ${test} NAME_WE)
        file(STRINGS ${test} own LIMIT_COUNT 1 REGEX "^namespace ${stem} {$")
        if(NOT own)
          message(FATAL_ERROR "${test}: a test file keeps its names in `namespace ${stem} {` (after its includes)")
        endif()
      endif()
    endforeach()
  endif()
  cs_unity_batches(sources ${target} ${tests})
  add_executable(${target} ${sources})
  # main comes from cs_testsupport (the locale from the environment, then GoogleTest).
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${support_lib} cs_testsupport GTest::gmock GTest::gtest)
  # Clang writes the build folder's absolute paths into a precompiled header,
  # so in every fresh clone (each CI run's) each test unit would miss the
  # compiler cache; under clang the same headers come in as text, which
  # costs no more to compile (the units are batched) and is cached by
  # content.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(header ${CS_TEST_PCH})
      string(REGEX REPLACE "^<(.*)>$" "\\1" header "${header}")
      target_compile_options(${target} PRIVATE "SHELL:-include ${header}")
    endforeach()
  else()
    target_precompile_headers(${target} PRIVATE ${CS_TEST_PCH})
  endif()
  cs_use_source_paths(${target} cs_test_dir_${subsystem})
  # CTest runs the program once per suite: a suite's tests share a process
  # (a test must leave none of its state behind for the next), while the
  # start of a test program (its loader, and under a sanitizer the
  # registration of its globals and the leak check's scan at exit) comes
  # once a suite instead of once a test. The suite list is read from the
  # program after each link; until the program is built, CTest shows one
  # failing test in its place.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUT=${suites} -D LABEL=${subsystem}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/DiscoverSuites.cmake
    BYPRODUCTS ${suites}
    VERBATIM)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake
    "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
endfunction()

# cs_source_paths(<library> [TEST_DIR <folder>])
# A small library holding the source tree's paths as data: cs_source_dir and
# cs_vectors_dir, and with TEST_DIR, that folder as <library>.
# Compile lines name only the symbols, so ccache finds every other unit of a
# checkout at another path in the cache; this one unit is built again.
function(cs_source_paths lib)
  cmake_parse_arguments(ARG "" "TEST_DIR" "" ${ARGN})
  if(NOT TARGET cs_source_dirs)
    set(file ${PROJECT_BINARY_DIR}/cs_source_dirs.c)
    file(CONFIGURE OUTPUT ${file} CONTENT
         "const char cs_source_dir[] = \"${PROJECT_SOURCE_DIR}\";\nconst char cs_vectors_dir[] = \"${PROJECT_SOURCE_DIR}/tests/vectors\";\n")
    add_library(cs_source_dirs STATIC ${file})
    target_compile_definitions(cs_source_dirs INTERFACE CS_SOURCE_DIR=cs_source_dir CS_VECTORS_DIR=cs_vectors_dir)
  endif()
  if(lib STREQUAL "cs_source_dirs")
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${lib}.c)
  file(CONFIGURE OUTPUT ${file} CONTENT "const char ${lib}[] = \"${ARG_TEST_DIR}\";\n")
  add_library(${lib} STATIC ${file})
  target_link_libraries(${lib} INTERFACE cs_source_dirs)
  target_compile_definitions(${lib} INTERFACE CS_TEST_DIR=${lib})
endfunction()

# cs_use_source_paths(<target> <paths library>)
# The target's sources see CS_SOURCE_DIR, CS_TEST_DIR and CS_VECTORS_DIR as
# the paths library's symbols (declared by a header every unit takes first).
# A target with precompiled headers takes the header among them (a unit may
# name nothing before its precompiled header).
function(cs_use_source_paths target lib)
  if(lib STREQUAL "cs_source_dirs")
    cs_source_paths(cs_source_dirs)
  endif()
  target_link_libraries(${target} PRIVATE ${lib})
  get_target_property(pch ${target} PRECOMPILE_HEADERS)
  if(pch)
    target_precompile_headers(${target} PRIVATE <support/SourcePaths.h>)
  else()
    target_compile_options(${target} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/SourcePaths.h")
  endif()
endfunction()

# cs_link_animation_helper(<source folder>)
# For every program defined under the folder (its subfolders included):
# "cardservices/vector-animation-helper" in the program's build folder links
# to the drawing process the shared library keeps in the same place, and the
# program depends on it.
function(cs_link_animation_helper dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT t STREQUAL "vector-animation-helper")
      get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
      if(NOT out)
        get_target_property(out ${t} BINARY_DIR)
      endif()
      get_target_property(helper_dir vector-animation-helper RUNTIME_OUTPUT_DIRECTORY)
      if(NOT out STREQUAL helper_dir AND NOT IS_SYMLINK ${out}/cardservices/vector-animation-helper)
        file(MAKE_DIRECTORY ${out}/cardservices)
        file(CREATE_LINK ${helper_dir}/vector-animation-helper ${out}/cardservices/vector-animation-helper SYMBOLIC)
      endif()
      add_dependencies(${t} vector-animation-helper)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    cs_link_animation_helper(${sub})
  endforeach()
endfunction()
