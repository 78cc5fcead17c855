# tav_plugin_module(<target> <source> <libraries...>): a plug-in module that
# exports only its descriptor getter and its static registration, built into
# the build tree's module folder (TAV_PLUGIN_BUILD_DIR) and installed into
# the core's plug-in folder.
set(TAV_PLUGIN_BUILD_DIR ${CMAKE_BINARY_DIR}/lib/tavaro-1.0 CACHE INTERNAL "Plug-in modules of the build tree")

function(tav_plugin_module target source)
  string(REGEX REPLACE "^tav" "" plugin_name ${target})
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${exports}
    "{\n  global:\n    tav_plugin_${plugin_name}_get_desc;\n    tav_plugin_${plugin_name}_register;\n  local:\n    *;\n};\n")
  add_library(${target} SHARED ${source})
  target_link_libraries(${target} PRIVATE Tav::core ${ARGN})
  set_target_properties(${target} PROPERTIES
    C_STANDARD 11 C_VISIBILITY_PRESET hidden PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${TAV_PLUGIN_BUILD_DIR}
    LINK_DEPENDS ${exports})
  target_link_options(${target} PRIVATE -Wl,--version-script=${exports} -Wl,--no-undefined)
  install(TARGETS ${target} LIBRARY DESTINATION lib/tavaro-1.0)
endfunction()
