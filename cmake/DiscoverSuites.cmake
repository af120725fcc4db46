# Writes the CTest file of one test program: one test per GoogleTest suite,
# run as `<program> --gtest_filter=<suite>.*`.
# Run after each link of the program (cs_add_tests):
#   cmake -D PROGRAM=<file> -D OUT=<file> -D LABEL=<label> -D WORKDIR=<dir> -P DiscoverSuites.cmake
# A suite's COST is its number of tests, so CTest starts the larger suites
# first when it has no timings of its own yet (a fresh build folder).
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${errors}")
endif()
# Lines of the listing: "Suite." (typed suites: "Suite/0.  # TypeParam = ...")
# then "  Test" (parameterised: "  Test/0  # GetParam() = ...").
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  [A-Za-z_]")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} lists no tests")
endif()
set(content "# One test per suite of ${PROGRAM} (generated).\n")
foreach(suite IN LISTS suites)
  string(APPEND content
    "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " COST ${count_${suite}} SKIP_RETURN_CODE 77)\n")
endforeach()
file(WRITE "${OUT}" "${content}")
