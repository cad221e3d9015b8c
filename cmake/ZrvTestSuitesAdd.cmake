# Run at ctest time by zrv_add_test_suites: lists the suites of EXE and
# writes one add_test per suite to OUT. Inputs: TARGET, EXE, OUT, LABELS, TIMEOUT.
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE _list ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 120)
if(NOT _rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${_rc}):\n${_list}\n${_err}")
endif()
string(REPLACE ";" "\\;" _list "${_list}")
string(REPLACE "\n" ";" _lines "${_list}")
string(REGEX REPLACE "^test_" "" _prefix "${TARGET}")
set(_script "")
foreach(_line IN LISTS _lines)
  # A suite line starts in the first column: "Suite." or "Prefix/Suite/0.  # TypeParam = ..."
  if(_line MATCHES "^([^ #]+)\\.( |$)")
    set(_suite "${CMAKE_MATCH_1}")
    set(_name "${_prefix}:${_suite}")
    string(APPEND _script
      "add_test([=[${_name}]=] [=[${EXE}]=] [=[--gtest_filter=${_suite}.*]=] --gtest_color=no)\n"
      "set_tests_properties([=[${_name}]=] PROPERTIES LABELS [=[${LABELS}]=] "
      "ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
if(_script STREQUAL "")
  message(FATAL_ERROR "${EXE} lists no suite:\n${_list}")
endif()
file(WRITE "${OUT}" "${_script}")
