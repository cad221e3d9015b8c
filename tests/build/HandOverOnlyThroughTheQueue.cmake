# Work goes from a worker thread to the main thread only through THandOver
# (src/dialogs/HandOver.h), whose queue and lock ThreadSanitizer sees. A
# queued call of Qt's own (invokeMethod, a queued connection, a posted
# event) is ordered by Qt's mutex, which it cannot see: such a hand-over
# shows as a race, and hiding it by name would also hide the races of a
# direct call through invokeMethod and of the destructors of the call's
# captures (scripts/tsan-probe). Scans src/ for those calls.
#   cmake -DSOURCE_DIR=<repo> -P HandOverOnlyThroughTheQueue.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
set(found "")
foreach(source ${sources})
  # The queue itself posts its one event.
  if(source MATCHES "/src/dialogs/HandOver\\.cpp$")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "invokeMethod|QueuedConnection|postEvent")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*//")
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "hand work to the main thread with THandOver (dialogs/HandOver.h), "
                      "not with a queued call of Qt's:${found}")
endif()
