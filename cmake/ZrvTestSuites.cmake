# One CTest test per GoogleTest suite: each suite runs in one process
# (--gtest_filter='<Suite>.*'), not one process per case. Starting a
# sanitizer-instrumented process costs far more than most cases, so this
# keeps the whole run short on a small machine. The suites are listed from
# the executable when ctest starts (as gtest_discover_tests' PRE_TEST mode),
# so a new suite needs no CMake edit. -DZRV_TEST_PER_CASE=ON registers one
# test per case instead (slower; handy to bisect an interaction between
# cases of one suite).
#
# zrv_add_test_suites(<target> LABELS <labels> [TIMEOUT <s>])
# Tests are named <target without test_>:<Suite>; every one runs on Qt's offscreen platform.
option(ZRV_TEST_PER_CASE "Register one CTest test per GoogleTest case" OFF)

set(ZRV_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZrvTestSuitesAdd.cmake)

function(zrv_add_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    # A bound for a whole suite, which only a hanging case reaches.
    set(ARG_TIMEOUT 1200)
  endif()
  if(ZRV_TEST_PER_CASE)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  set(_base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(_include ${_base}_suites_include.cmake)
  set(_tests ${_base}_suites_tests.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"set(_exe \"$<TARGET_FILE:${target}>\")
set(_tests \"${_tests}\")
if(NOT EXISTS \"\${_exe}\")
  add_test(${target}_NOT_BUILT \"${target}_NOT_BUILT\")
elseif(NOT EXISTS \"\${_tests}\" OR \"\${_exe}\" IS_NEWER_THAN \"\${_tests}\"
       OR \"${ZRV_TEST_SUITES_SCRIPT}\" IS_NEWER_THAN \"\${_tests}\"
       OR \"${_include}\" IS_NEWER_THAN \"\${_tests}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\" -DTARGET=${target} \"-DEXE=\${_exe}\" \"-DOUT=\${_tests}\"
                          \"-DLABELS=${ARG_LABELS}\" -DTIMEOUT=${ARG_TIMEOUT}
                          -P \"${ZRV_TEST_SUITES_SCRIPT}\"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(WARNING \"Listing the suites of ${target} failed\")
  endif()
endif()
if(EXISTS \"\${_tests}\")
  include(\"\${_tests}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
