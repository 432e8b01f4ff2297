# Install rules and the Debian package (Linux only).
#
#   <prefix>/bin/velmora                      the program
#   <prefix>/libexec/velmora/velmora-install-update
#                                             its install helper, run as root
#   <prefix>/share/polkit-1/actions/com.tarrowind.velmora.install-update.policy
#                                             pkexec's action for the helper
#   <prefix>/lib/velmora/                     its resource folder (the path
#                                             service derives it from bin/)
#   <prefix>/share/applications/com.tarrowind.velmora.desktop
#   <prefix>/share/metainfo/com.tarrowind.velmora.metainfo.xml
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/com.tarrowind.velmora.png
#   <prefix>/share/man/man1/velmora.1.gz, <prefix>/share/doc/velmora/
#
# `cpack -G DEB` in a build folder makes velmora_<version>_<arch>.deb with
# the prefix /usr; scripts/build-deb.sh does the whole build for it.

set(_vl_id "com.tarrowind.velmora")
set(_vl_linux "${PROJECT_SOURCE_DIR}/packaging/linux")
set(_vl_gen "${PROJECT_BINARY_DIR}/packaging")

# Debian orders "~" before anything, so a pre-release sorts before its
# release as in Semantic Versioning; a plain "-" would start a revision.
string(REPLACE "-" "~" VL_DEB_VERSION "${VL_VERSION_TEXT}")

install(TARGETS velmora RUNTIME DESTINATION bin COMPONENT velmora)
# The program finds the helper at this fixed path; the policy names it.
install(TARGETS velmora-install-update RUNTIME DESTINATION libexec/velmora COMPONENT velmora)
install(FILES "${_vl_linux}/${_vl_id}.install-update.policy" DESTINATION share/polkit-1/actions COMPONENT velmora)
# A stripped install (CPack strips) also drops the sections Debian's own
# packaging tools drop.
foreach(_vl_binary bin/velmora libexec/velmora/velmora-install-update)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_vl_binary}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT velmora)
endforeach()
install(DIRECTORY DESTINATION lib/velmora COMPONENT velmora)
if(VL_BUNDLE_SERVER_DIR)
  install(DIRECTORY "${VL_BUNDLE_SERVER_DIR}/" DESTINATION lib/velmora/velmora COMPONENT velmora)
endif()
install(FILES "${_vl_linux}/${_vl_id}.desktop" DESTINATION share/applications COMPONENT velmora)
foreach(size 32 128 256)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png" DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${_vl_id}.png COMPONENT velmora)
endforeach()

# Documentation as Debian wants it: compressed without a time stamp.
string(TIMESTAMP _vl_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(MAKE_DIRECTORY "${_vl_gen}")
file(WRITE "${_vl_gen}/changelog"
  "velmora (${VL_DEB_VERSION}) unstable; urgency=medium\n\n"
  "  * Velmora ${VL_VERSION_TEXT}.\n\n"
  " -- Tarrowind <velmora@tarrowind.com>  ${_vl_changelog_date}\n")
configure_file("${_vl_linux}/velmora.1" "${_vl_gen}/velmora.1" @ONLY)
# The software centre's entry names the same release as the changelog.
string(TIMESTAMP VL_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${_vl_linux}/${_vl_id}.metainfo.xml.in" "${_vl_gen}/${_vl_id}.metainfo.xml" @ONLY)
install(FILES "${_vl_gen}/${_vl_id}.metainfo.xml" DESTINATION share/metainfo COMPONENT velmora)
foreach(doc changelog velmora.1)
  execute_process(COMMAND gzip -9nc "${_vl_gen}/${doc}" OUTPUT_FILE "${_vl_gen}/${doc}.gz" RESULT_VARIABLE _vl_gzip)
  if(NOT _vl_gzip EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${_vl_gen}/${doc}")
  endif()
endforeach()
install(FILES "${_vl_gen}/velmora.1.gz" DESTINATION share/man/man1 COMPONENT velmora)
install(FILES "${_vl_gen}/changelog.gz" "${_vl_linux}/copyright" DESTINATION share/doc/velmora COMPONENT velmora)
# The overrides of the resource folder: one for it empty, one for the
# server folder in it; each only where it applies, so none is stale.
file(READ "${_vl_linux}/lintian-overrides" _vl_overrides)
if(VL_BUNDLE_SERVER_DIR)
  file(READ "${_vl_linux}/lintian-overrides-server" _vl_more)
else()
  file(READ "${_vl_linux}/lintian-overrides-no-server" _vl_more)
endif()
string(APPEND _vl_overrides "${_vl_more}")
file(CONFIGURE OUTPUT "${_vl_gen}/lintian-overrides" CONTENT "${_vl_overrides}" @ONLY)
install(FILES "${_vl_gen}/lintian-overrides" DESTINATION share/lintian/overrides RENAME velmora COMPONENT velmora)

set(CPACK_GENERATOR DEB)
# The install helper installs only a package of this name.
set(CPACK_PACKAGE_NAME ${VL_DEB_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION "${VL_DEB_VERSION}")
set(CPACK_PACKAGE_VENDOR Tarrowind)
set(CPACK_PACKAGE_CONTACT "Tarrowind <velmora@tarrowind.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local Velmora web application in its own window")
# CPack puts the summary first; this is the extended description after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velmora finds a Node.js runtime and the Velmora server folder, starts the
server on a free port of the loopback interface and shows it in a native
window with an embedded web view. Closing the window stops the server.
It runs once per session and updates itself from signed releases.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time (the update check), so shlibdeps cannot see it. The
# options set on it are those of the headers built against, so at least
# that version.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${CURL_VERSION_STRING})")
# The server runs on Node.js. A package with its server folder is meant to
# run as installed, so it needs Debian's; otherwise the runtime may come
# from elsewhere (VL_NODE, /usr/local/bin/node).
if(VL_BUNDLE_SERVER_DIR)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", nodejs")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS nodejs)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
