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
