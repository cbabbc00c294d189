include(${CMAKE_CURRENT_LIST_DIR}/WindowsSkippedTests.cmake)

# Lists a GoogleTest program's tests for CTest; the Windows build leaves out
# the tests of cmake/WindowsSkippedTests.cmake.
function(qv_discover_tests target)
  set(filter)
  if(WIN32)
    list(JOIN QV_WINDOWS_SKIPPED_TESTS ":" skipped)
    set(filter TEST_FILTER "-${skipped}")
  endif()
  gtest_discover_tests(${target} ${filter} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# One static library per subsystem: every *.cpp of the folder except the tests
# (*_test.cpp), the benchmarks (*_perftest.cpp), and the other platform's files.
# The folder's *_test.cpp files build one GoogleTest program, run through CTest.
function(qv_subsystem name)
  cmake_parse_arguments(QV "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB perftests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_perftest.cpp)
  # Each platform builds its own *_<platform>.cpp files (and tests) only.
  if(WIN32)
    file(GLOB other_platform CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_posix.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*_posix_test.cpp)
  else()
    file(GLOB other_platform CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_win32.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*_win32_test.cpp)
  endif()
  if(other_platform)
    list(REMOVE_ITEM sources ${other_platform})
    list(REMOVE_ITEM tests ${other_platform})
  endif()
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(perftests)
    list(REMOVE_ITEM sources ${perftests})
  endif()
  set(main_cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  list(REMOVE_ITEM sources ${main_cpp})

  if(sources)
    add_library(qv_${name} STATIC ${sources})
    target_include_directories(qv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qv_${name} PUBLIC ${QV_DEPS})
  else()
    # A subsystem with headers only so far.
    add_library(qv_${name} INTERFACE)
    target_include_directories(qv_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qv_${name} INTERFACE ${QV_DEPS})
  endif()

  if(tests AND QV_BUILD_TESTS)
    add_executable(qv_${name}_tests ${tests})
    target_link_libraries(qv_${name}_tests PRIVATE qv_${name} ${QV_TEST_DEPS} GTest::gtest GTest::gtest_main)
    qv_discover_tests(qv_${name}_tests)
  endif()
  if(NOT QV_BUILD_BENCHMARKS)
    set(perftests "")
  endif()
  foreach(perf ${perftests})
    get_filename_component(perf_name ${perf} NAME_WE)
    add_executable(${perf_name} ${perf})
    target_link_libraries(${perf_name} PRIVATE qv_${name})
  endforeach()
endfunction()
