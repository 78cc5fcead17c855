# The Debian packages, made by CPack from the installed components (`make
# deb`, or the target deb): libtavaro-1.0-0, libtavaro-1.0-dev,
# tavaro-tools and tav-dots-viewer, under /usr, stripped, with the
# dependencies on other packages computed by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavaro)
set(CPACK_PACKAGE_VENDOR "Tavaro developers")
set(CPACK_PACKAGE_VERSION ${TAV_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL libraries development tools viewer)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the libraries of the libraries package, which is not
# installed while the packages are made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(exact "(= ${TAV_VERSION})")

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME ${TAV_DEB_libraries})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
# A shlibs file for the libraries (the plug-in modules have no soname and
# stay out of it), and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION
"Tavaro multimedia framework libraries
The core library of the Tavaro multimedia framework and its assay,
playback-utilities, transcoder, RTSP server, app, video, audio and
insertbin libraries, with the plug-in modules (media elements on FFmpeg,
appsrc and appsink, the playback types, insertbin) and the scenarios of
the assay library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${TAV_DEB_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${TAV_DEB_libraries} ${exact}, libglib2.0-dev, libsoup-3.0-dev, libavformat-dev, libavcodec-dev, libavutil-dev, libswscale-dev, libswresample-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "pkg-config")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"Tavaro multimedia framework libraries (development files)
Headers, link names and pkg-config files of the nine Tavaro libraries,
to build programs and plug-in modules against them. The plug-in folder
is the variable pluginsdir of tavaro-1.0.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${TAV_DEB_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${TAV_DEB_libraries} ${exact}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"Tavaro assay tools: pipeline conformance testing
tav-assay-1.0 runs a pipeline under the assay monitors, optionally driven
by scenarios; tav-assay-transcoding-1.0 transcodes under the monitors;
tav-assay-media-check-1.0 describes a media file or compares it with an
expected description; tav-assay-rtsp-server-1.0 serves a file over RTSP.")

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME ${TAV_DEB_viewer})
set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_VIEWER_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_COMPONENT_VIEWER_DESCRIPTION
"Web gallery of Tavaro pipeline graph dumps
tav-dots-viewer watches a folder of Graphviz dumps of Tavaro pipelines
and serves them as a live gallery of rendered graphs, with the pages
compiled into the program.")

include(CPack)

add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making the Debian packages in ${CPACK_PACKAGE_DIRECTORY}"
  VERBATIM)
