# tav_framework_library(<name> <alias>): a shared framework library built from
# src/*.cpp of the calling folder, with its C API under include/ and the
# core's visibility rules (only TAV_API symbols are exported).
function(tav_framework_library name alias)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${sources})
  add_library(${alias} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC Tav::core PRIVATE Threads::Threads)
  target_compile_definitions(${name} PRIVATE G_LOG_DOMAIN="${name}")
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  install(TARGETS ${name} LIBRARY DESTINATION lib)
  install(DIRECTORY include/tav DESTINATION include/tavaro-1.0)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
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
