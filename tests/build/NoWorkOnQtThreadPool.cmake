# Nothing of ours runs on Qt's global thread pool: its threads run only Qt's
# own work (the raster painter's split fills), which ThreadSanitizer does not
# record (src/app/QtThreadPoolUnderTsan.h), so a race of ours there would go
# unseen. Scans src/ and tests/ for Qt's thread pool and what feeds it.
#   cmake -DSOURCE_DIR=<repo> -P NoWorkOnQtThreadPool.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/tests/*.cpp"
     "${SOURCE_DIR}/tests/*.h")
set(found "")
foreach(source ${sources})
  # The one use: starting the pool's threads unrecorded.
  if(source MATCHES "/src/app/QtThreadPoolUnderTsan\\.h$")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "QThreadPool|QRunnable|QtConcurrent")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*//")
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "no work of ours on Qt's thread pool, whose threads ThreadSanitizer does "
                      "not record under the TSan build:${found}")
endif()
