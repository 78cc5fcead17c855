# tav_gtest_discover(<target> [TIMEOUT <seconds>] [ENVIRONMENT <NAME=value>...])
#
# Registers the GoogleTest cases of <target> with CTest, each as
# <target>.<Suite>.<Case>, with the whole environment given.
#
# gtest_discover_tests hands each element of its PROPERTIES on as an argument
# of its own, so an ENVIRONMENT of several variables would keep only the
# first. The environment is set instead by a file that CTest reads after the
# discovered tests, on every one of them.
function(tav_gtest_discover target)
  cmake_parse_arguments(arg "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    TEST_LIST ${target}_TESTS
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(arg_ENVIRONMENT)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
    file(GENERATE OUTPUT "${file}" CONTENT
"foreach(test IN LISTS ${target}_TESTS)
  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# tav_framework_tests(<target> <libraries...>): one GoogleTest program from
# tests/*.cpp of the calling folder, registered with CTest.
function(tav_framework_tests target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../testing/main.cpp)
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest Threads::Threads)
  tav_gtest_discover(${target} ENVIRONMENT "TAV_PLUGIN_SYSTEM_PATH=" "TAV_PLUGIN_PATH=")
endfunction()

# tav_framework_media_tests(<target> <libraries...>): the same, for suites
# that run on the media module's elements, found in the tree's module folder.
function(tav_framework_media_tests target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../testing/main.cpp)
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest Threads::Threads)
  add_dependencies(${target} tavmedia)
  tav_gtest_discover(${target} TIMEOUT 120
    ENVIRONMENT "TAV_PLUGIN_PATH=${TAV_PLUGIN_BUILD_DIR}" "TAV_PLUGIN_SYSTEM_PATH=")
endfunction()

# tav_add_tests(<folder>...): the calling folder's test folders, when tests
# are built and the folder has a CMakeLists.txt.
function(tav_add_tests)
  if(NOT TAV_TESTS)
    return()
  endif()
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
