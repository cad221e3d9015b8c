# The program's own build (./run: Release, no tests) must not build the fuzz
# drivers: they are for fuzzing and testing only. Configures such a tree in a
# scratch folder and looks for fuzz targets in it.
#   cmake -DSOURCE_DIR=<repo> -DSCRATCH_DIR=<folder> -P NoFuzzDriversWithoutTests.cmake
file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" -G Ninja -DCMAKE_BUILD_TYPE=Release
          -DZRV_TESTS=OFF -DZRV_FUZZ=OFF
  RESULT_VARIABLE configured
  OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring a build without tests failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH_DIR}" --target help OUTPUT_VARIABLE targets)
file(REMOVE_RECURSE "${SCRATCH_DIR}")
# Only target lines ("name: kind") count: the scratch folder's own path
# holds "fuzz_" too.
string(REGEX MATCHALL "(^|\n)fuzz_[a-z0-9_]+:" fuzz_targets "${targets}")
if(fuzz_targets)
  list(REMOVE_DUPLICATES fuzz_targets)
  message(FATAL_ERROR "a build without tests builds fuzz drivers: ${fuzz_targets}")
endif()
