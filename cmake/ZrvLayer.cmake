# One static library per layer folder; sources are picked up by glob so that a
# new unit needs no CMake edit.  zrv_layer(<name> [GUI] DEPS <lower layers and libs>)
# The layers on Qt (GUI) are listed in ZRV_GUI_LAYERS, the others in
# ZRV_LAYERS, which fakes, fuzz targets and benchmarks link: they stay free of Qt.
function(zrv_layer name)
  cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_library(zrv_${name} STATIC ${_srcs})
  target_include_directories(zrv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # A lower layer that has no code yet has no target: skip it.
  foreach(_dep ${ARG_DEPS})
    if(NOT _dep MATCHES "^zrv_" OR TARGET ${_dep})
      target_link_libraries(zrv_${name} PUBLIC ${_dep})
    endif()
  endforeach()
  if(ARG_GUI)
    set_property(GLOBAL APPEND PROPERTY ZRV_GUI_LAYERS zrv_${name})
  else()
    set_property(GLOBAL APPEND PROPERTY ZRV_LAYERS zrv_${name})
  endif()
endfunction()

# One GoogleTest executable per layer, CTest label = layer name, one CTest
# test per suite (cmake/ZrvTestSuites.cmake).
# zrv_layer_tests(<name> DEPS <libs>)
function(zrv_layer_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs OR NOT TARGET zrv_${name})
    return()
  endif()
  add_executable(test_${name} ${_srcs})
  target_link_libraries(test_${name} PRIVATE zrv_${name} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  zrv_add_test_suites(test_${name} LABELS ${name})
endfunction()
