# tav_library: the one way a library of this tree is declared.
#
#   tav_library(<name> [ALIAS <alias>] [PLUGIN | INTERNAL | UNINSTALLED]
#               [DESCRIPTION <text>] [DIR <folder>] [SOURCES <file>...]
#               [LOG_DOMAIN <domain>]
#               [PUBLIC <dependency>...] [PRIVATE <dependency>...])
#
# Kinds:
#  - a framework library (the default): shared, with a versioned soname,
#    its C API under <DIR>/include, installed with its headers and a
#    pkg-config file <name>.pc that carries the DESCRIPTION;
#  - PLUGIN: a plug-in module that the core's loader loads; it exports only
#    tav_plugin_<module>_get_desc and tav_plugin_<module>_register (from
#    tav<module>) and is built into the tree's plug-in folder and installed
#    into the framework's;
#  - INTERNAL: a static library linked into others of the tree, never
#    installed (what it requires goes into their Requires.private);
#  - UNINSTALLED: a framework library built again for tests (a sanitizer
#    build), with the same rules, in the calling folder, never installed.
#
# Sources default to <DIR>/src/*.c and <DIR>/src/*.cpp (DIR defaults to the
# calling folder), globbed so that new files need no change here. Only
# symbols marked TAV_API are exported. A dependency is a target
# (Tav::core, Threads::Threads) or a pkg-config module (glib-2.0), which
# tav_pkg_module looks up once for the whole tree.
include_guard(GLOBAL)
include(GNUInstallDirs)

# The framework's version, from the one header that states it.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../core/include/tav/tavconfig.h tav_version_lines
  REGEX "^#define TAV_(VERSION_(MAJOR|MINOR|MICRO)|API_VERSION) ")
foreach(line IN LISTS tav_version_lines)
  string(REGEX MATCH "^#define (TAV_[A-Z_]+) \"?([0-9.]+)\"?" _ "${line}")
  set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
set(TAV_VERSION ${TAV_VERSION_MAJOR}.${TAV_VERSION_MINOR}.${TAV_VERSION_MICRO})
# lib<name>.so.0, as GLib numbers its libraries: 0.<minor * 100 + micro>.0.
math(EXPR tav_library_interface "${TAV_VERSION_MINOR} * 100 + ${TAV_VERSION_MICRO}")
set(TAV_LIBRARY_SOVERSION 0)
set(TAV_LIBRARY_VERSION 0.${tav_library_interface}.0)

# Where things go below the prefix. The build tree keeps the same layout for
# libraries and plug-in modules, so that the core finds its modules beside
# itself in both.
set(TAV_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tavaro-${TAV_API_VERSION})
set(TAV_PLUGIN_SUBDIR tavaro-${TAV_API_VERSION})
set(TAV_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${TAV_PLUGIN_SUBDIR})
set(TAV_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(TAV_LIBRARY_BUILD_DIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(TAV_PLUGIN_BUILD_DIR ${CMAKE_BINARY_DIR}/${TAV_PLUGIN_INSTALL_DIR})

# tav_pkg_module(<module>...): PkgConfig::<module> for each pkg-config
# module, looked up once for the whole tree.
function(tav_pkg_module)
  find_package(PkgConfig REQUIRED)
  foreach(module IN LISTS ARGN)
    if(NOT TARGET PkgConfig::${module})
      pkg_check_modules(${module} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    endif()
  endforeach()
endfunction()

# tav_install_rpath(<target> <install-dir>): an installed binary finds the
# tree's libraries relative to itself, wherever the tree was installed;
# in the system's library folder it needs no search path at all.
function(tav_install_rpath target dir)
  if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
    return()
  endif()
  file(RELATIVE_PATH to_libdir ${CMAKE_INSTALL_PREFIX}/${dir} ${CMAKE_INSTALL_FULL_LIBDIR})
  if(to_libdir STREQUAL "")
    set(rpath "$ORIGIN")
  else()
    set(rpath "$ORIGIN/${to_libdir}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

# tav_install_programs(<component> <target>...): programs into bindir.
function(tav_install_programs component)
  foreach(target IN LISTS ARGN)
    tav_install_rpath(${target} ${CMAKE_INSTALL_BINDIR})
  endforeach()
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()

# Splits dependencies into link items and the pkg-config names they stand
# for: a module for itself, a framework library for its own .pc, an
# internal library for what it requires.
function(tav_library_dependencies out_links out_pc out_pc_private)
  set(links)
  set(pc)
  set(pc_private)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "::" OR TARGET ${dep})
      list(APPEND links ${dep})
      if(TARGET ${dep})
        get_target_property(real ${dep} ALIASED_TARGET)
        if(NOT real)
          set(real ${dep})
        endif()
        get_target_property(kind ${real} TAV_LIBRARY_KIND)
        if(kind STREQUAL "framework")
          list(APPEND pc ${real})
        elseif(kind STREQUAL "internal")
          get_target_property(internal_pc ${real} TAV_PC_REQUIRES_ALL)
          list(APPEND pc_private ${internal_pc})
        endif()
      endif()
    else()
      tav_pkg_module(${dep})
      list(APPEND links PkgConfig::${dep})
      list(APPEND pc ${dep})
    endif()
  endforeach()
  set(${out_links} ${links} PARENT_SCOPE)
  set(${out_pc} ${pc} PARENT_SCOPE)
  set(${out_pc_private} ${pc_private} PARENT_SCOPE)
endfunction()

function(tav_library name)
  cmake_parse_arguments(arg "PLUGIN;INTERNAL;UNINSTALLED" "ALIAS;DESCRIPTION;DIR;LOG_DOMAIN"
    "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT arg_DIR)
    set(arg_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT arg_LOG_DOMAIN)
    set(arg_LOG_DOMAIN ${name})
  endif()
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${arg_DIR}/src/*.c ${arg_DIR}/src/*.cpp)
  endif()

  if(arg_PLUGIN)
    set(kind plugin)
  elseif(arg_INTERNAL)
    set(kind internal)
  elseif(arg_UNINSTALLED)
    set(kind uninstalled)
  else()
    set(kind framework)
  endif()

  if(kind STREQUAL "internal")
    add_library(${name} STATIC ${arg_SOURCES})
  else()
    add_library(${name} SHARED ${arg_SOURCES})
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(arg_ALIAS)
    add_library(${arg_ALIAS} ALIAS ${name})
  endif()
  set_target_properties(${name} PROPERTIES
    TAV_LIBRARY_KIND ${kind}
    C_STANDARD 11 C_EXTENSIONS ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${name} PRIVATE G_LOG_DOMAIN="${arg_LOG_DOMAIN}")
  if(EXISTS ${arg_DIR}/include)
    target_include_directories(${name} PUBLIC
      $<BUILD_INTERFACE:${arg_DIR}/include>
      $<INSTALL_INTERFACE:${TAV_INCLUDE_INSTALL_DIR}>)
  endif()
  if(EXISTS ${arg_DIR}/src)
    target_include_directories(${name} PRIVATE ${arg_DIR}/src)
  endif()

  tav_library_dependencies(public_links public_pc public_pc_private ${arg_PUBLIC})
  tav_library_dependencies(private_links private_pc private_pc_private ${arg_PRIVATE})
  target_link_libraries(${name} PUBLIC ${public_links} PRIVATE ${private_links})
  set(requires ${public_pc})
  set(requires_private ${public_pc_private} ${private_pc} ${private_pc_private})
  list(REMOVE_DUPLICATES requires_private)
  if(requires)
    list(REMOVE_ITEM requires_private ${requires})
  endif()
  set_target_properties(${name} PROPERTIES TAV_PC_REQUIRES_ALL "${requires};${requires_private}")

  if(kind STREQUAL "plugin")
    string(REGEX REPLACE "^tav" "" module ${name})
    set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(CONFIGURE OUTPUT ${exports} CONTENT
      "{\n  global:\n    tav_plugin_${module}_get_desc;\n    tav_plugin_${module}_register;\n  local:\n    *;\n};\n")
    set_target_properties(${name} PROPERTIES PREFIX "lib"
      LIBRARY_OUTPUT_DIRECTORY ${TAV_PLUGIN_BUILD_DIR}
      LINK_DEPENDS ${exports})
    # A module may call nothing of libc directly; it still names it, as
    # every shared object of a Debian package must.
    target_link_options(${name} PRIVATE -Wl,--version-script=${exports} -Wl,--no-as-needed)
    tav_install_rpath(${name} ${TAV_PLUGIN_INSTALL_DIR})
    install(TARGETS ${name} LIBRARY DESTINATION ${TAV_PLUGIN_INSTALL_DIR} COMPONENT libraries)
  elseif(kind STREQUAL "framework")
    set_target_properties(${name} PROPERTIES
      VERSION ${TAV_LIBRARY_VERSION} SOVERSION ${TAV_LIBRARY_SOVERSION}
      LIBRARY_OUTPUT_DIRECTORY ${TAV_LIBRARY_BUILD_DIR})
    tav_install_rpath(${name} ${CMAKE_INSTALL_LIBDIR})
    install(TARGETS ${name}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries
        NAMELINK_COMPONENT development)
    if(EXISTS ${arg_DIR}/include/tav)
      install(DIRECTORY ${arg_DIR}/include/tav DESTINATION ${TAV_INCLUDE_INSTALL_DIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h")
    endif()
    tav_library_pkgconfig(${name} "${arg_DESCRIPTION}" "${requires}" "${requires_private}")
  endif()
endfunction()

# <name>.pc for a framework library. Like the rest of the installed tree it
# holds no absolute path: the prefix is found from the file's own folder,
# so that it serves under any prefix, a DESTDIR or a package. The core's
# file also names the plug-in folder (pluginsdir), where a plug-in built
# against the installed tree belongs and from where the core loads it.
function(tav_library_pkgconfig name description requires requires_private)
  string(REPLACE ";" ", " requires "${requires}")
  string(REPLACE ";" ", " requires_private "${requires_private}")
  set(extra "")
  if(name STREQUAL "tavaro-${TAV_API_VERSION}")
    set(extra "pluginsdir=\${libdir}/${TAV_PLUGIN_SUBDIR}\n")
  endif()
  file(RELATIVE_PATH to_prefix ${CMAKE_INSTALL_PREFIX}/${TAV_PKGCONFIG_INSTALL_DIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc CONTENT
"prefix=\${pcfiledir}/${to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${TAV_INCLUDE_INSTALL_DIR}
${extra}
Name: ${name}
Description: ${description}
Version: ${TAV_VERSION}
Requires: ${requires}
Requires.private: ${requires_private}
Libs: -L\${libdir} -l${name}
Cflags: -I\${includedir}
" @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    DESTINATION ${TAV_PKGCONFIG_INSTALL_DIR} COMPONENT development)
endfunction()
