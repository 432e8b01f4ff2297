# The Windows installers of velmora.exe: the NSIS installer (makensis,
# amd64-unicode stubs) and the Windows Installer package (wixl, x64), both
# per user into %LOCALAPPDATA%\Programs\Velmora. Built by the target
# `installers` into <build>/installers; the version is VL_VERSION_TEXT.
find_program(VL_MAKENSIS makensis)
find_program(VL_WIXL wixl)
find_program(VL_MSIBUILD msibuild)
if(NOT VL_MAKENSIS OR NOT VL_WIXL OR NOT VL_MSIBUILD)
  message(STATUS "makensis, wixl or msibuild missing: no installers target")
  return()
endif()

# Authenticode: the options of scripts/authenticode-sign.sh (a CMake list,
# e.g. "--pkcs12;/secure/velmora.p12;--pass-file;/secure/pass;--timestamp;URL").
# With them the installers carry a signed velmora.exe and a signed
# uninstaller, and are signed themselves; without them nothing is signed.
set(VL_AUTHENTICODE_ARGS "" CACHE STRING "scripts/authenticode-sign.sh options to sign the Windows outputs with (empty: unsigned)")
set(_vl_sign_script "${PROJECT_SOURCE_DIR}/scripts/authenticode-sign.sh")
set(_vl_sign_command)
set(_vl_sign_nsis "")
if(VL_AUTHENTICODE_ARGS)
  set(_vl_sign_command bash "${_vl_sign_script}" ${VL_AUTHENTICODE_ARGS})
  # makensis runs its finalize commands through the shell: each word double-quoted.
  foreach(word IN LISTS _vl_sign_command)
    if(word MATCHES "[\"$`\\]")
      message(FATAL_ERROR "VL_AUTHENTICODE_ARGS: no quotes, '$', '`' or backslashes, please: ${word}")
    endif()
    string(APPEND _vl_sign_nsis "\"${word}\" ")
  endforeach()
endif()

# Signed copies of NSIS's amd64-unicode plug-ins, which makensis then packs
# instead of its own (unsigned) ones: under an App Control policy or Smart
# App Control an installer must not load unsigned code.
set(_vl_signed_plugins "")
set(_vl_signed_plugins_stamp "")
if(_vl_sign_command)
  get_filename_component(_vl_nsis_prefix "${VL_MAKENSIS}" DIRECTORY)
  find_path(VL_NSIS_PLUGIN_DIR System.dll
    PATHS "${_vl_nsis_prefix}/../share/nsis/Plugins/amd64-unicode" /usr/share/nsis/Plugins/amd64-unicode
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VL_NSIS_PLUGIN_DIR)
    message(FATAL_ERROR "NSIS's amd64-unicode plug-ins (System.dll) were not found; set VL_NSIS_PLUGIN_DIR")
  endif()
  set(_vl_signed_plugins "${PROJECT_BINARY_DIR}/nsis-plugins-signed")
  file(GLOB _vl_plugins "${VL_NSIS_PLUGIN_DIR}/*.dll")
  foreach(plugin IN LISTS _vl_plugins)
    get_filename_component(name "${plugin}" NAME)
    add_custom_command(OUTPUT "${_vl_signed_plugins}/${name}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_vl_signed_plugins}"
      COMMAND ${CMAKE_COMMAND} -E copy "${plugin}" "${_vl_signed_plugins}/${name}"
      COMMAND ${_vl_sign_command} "${_vl_signed_plugins}/${name}"
      DEPENDS "${plugin}" "${_vl_sign_script}"
      COMMENT "Authenticode: NSIS plug-in ${name}"
      VERBATIM)
    list(APPEND _vl_signed_plugins_stamp "${_vl_signed_plugins}/${name}")
  endforeach()
endif()

# The mutex a running Velmora holds for its logon session: its
# single-instance lock, named after the application identifier. Both
# uninstallers refuse to remove anything while it exists.
set(VL_INSTANCE_MUTEX "com.tarrowind.velmora-sim")

# The package's uninstall guard, a custom action in its Binary table. It runs
# inside msiexec, so it takes no runtime DLL of the toolchain along.
add_library(velmora_uninstall_guard MODULE packaging/windows/uninstall_guard/uninstall_guard.cpp)
set_target_properties(velmora_uninstall_guard PROPERTIES PREFIX "" OUTPUT_NAME "uninstall-guard")
target_compile_definitions(velmora_uninstall_guard PRIVATE "VL_INSTANCE_MUTEX=L\"${VL_INSTANCE_MUTEX}\"")
target_link_options(velmora_uninstall_guard PRIVATE -static -s)
target_link_libraries(velmora_uninstall_guard PRIVATE msi)

# The Windows Installer package's upgrade code: the same for every version.
set(VL_MSI_UPGRADE_CODE "186B3838-91E3-4D2A-8F99-AC9AA746F8C8")
# Each version text's product code: a name-based UUID in this namespace.
set(VL_MSI_PRODUCT_CODE_NAMESPACE "5b0c2f3e-8d41-4a7e-9f62-3c1d0e8b7a95")

set(_vl_stage_bundle "${PROJECT_SOURCE_DIR}/scripts/stage-windows-bundle.sh")
set(_vl_nsi "${PROJECT_SOURCE_DIR}/packaging/windows/velmora.nsi")
set(_vl_wxs "${PROJECT_SOURCE_DIR}/packaging/windows/velmora.wxs")
set(_vl_icon "${PROJECT_SOURCE_DIR}/icons/icon.ico")
# The record by which a copy installed from the package knows it was, and is
# then updated through the package rather than the NSIS installer.
set(_vl_msi_record "${PROJECT_SOURCE_DIR}/packaging/windows/installer-kind-msi.txt")

# Both installers of the program built by `program` (velmora.exe of
# `version`, with WebView2Loader.dll and its licence beside it) into `out`: Velmora_<version>_x64-setup.exe and
# Velmora_<version>_x64_en-US.msi; their paths are returned in
# `<result>_NSIS` and `<result>_MSI`. SERVER_DIR <folder> and NODE_EXE
# <node.exe> bundle those too (velmora\ and node\node.exe in the program
# folder).
function(vl_add_installers program version out result)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "SERVER_DIR;NODE_EXE" "")
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "version '${version}' does not start with major.minor.patch")
  endif()
  set(numbers "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  # One product code per version, the same each time that version is built.
  string(UUID product_code NAMESPACE ${VL_MSI_PRODUCT_CODE_NAMESPACE} NAME "velmora-${version}" TYPE SHA1 UPPER)
  set(nsis "${out}/Velmora_${version}_x64-setup.exe")
  set(msi "${out}/Velmora_${version}_x64_en-US.msi")

  # The program the installers carry: the build's, or a signed copy of it.
  set(exe "$<TARGET_FILE:${program}>")
  set(guard "$<TARGET_FILE:velmora_uninstall_guard>")
  set(nsis_sign)
  set(sign_msi)
  if(_vl_sign_command)
    # Code an App Control policy or Smart App Control checks: the uninstall
    # guard runs inside msiexec, the plug-ins inside the NSIS installer.
    set(guard "${out}/signed/uninstall-guard.dll")
    add_custom_command(OUTPUT "${guard}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/signed"
      COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:velmora_uninstall_guard>" "${guard}"
      COMMAND ${_vl_sign_command} "${guard}"
      DEPENDS velmora_uninstall_guard "${_vl_sign_script}"
      COMMENT "Authenticode: ${guard}"
      VERBATIM)
    set(exe "${out}/signed/velmora.exe")
    add_custom_command(OUTPUT "${exe}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/signed"
      COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${program}>" "${exe}"
      COMMAND ${_vl_sign_command} "${exe}"
      DEPENDS ${program} "${_vl_sign_script}"
      COMMENT "Authenticode: ${exe}"
      VERBATIM)
    set(nsis_sign "-DVL_SIGN=${_vl_sign_nsis}" "-DVL_PLUGIN_DIR=${_vl_signed_plugins}")
    set(sign_msi COMMAND ${_vl_sign_command} "${msi}")
  endif()

  # The bundle, staged by build time so that a changed server folder is
  # picked up; the MSI's part of it is a generated fragment.
  set(bundle "${out}/bundle")
  set(bundle_args)
  set(bundle_deps "${_vl_stage_bundle}")
  set(nsis_bundle)
  if(arg_SERVER_DIR)
    file(GLOB_RECURSE server_files CONFIGURE_DEPENDS "${arg_SERVER_DIR}/*")
    list(APPEND bundle_args --server-dir "${arg_SERVER_DIR}")
    list(APPEND bundle_deps ${server_files})
    list(APPEND nsis_bundle "-DVL_SERVER_DIR=${bundle}/files/velmora")
  endif()
  if(arg_NODE_EXE)
    list(APPEND bundle_args --node-exe "${arg_NODE_EXE}")
    list(APPEND bundle_deps "${arg_NODE_EXE}")
    list(APPEND nsis_bundle "-DVL_NODE_EXE=${bundle}/files/node/node.exe" "-DVL_NODE_LICENSE=${bundle}/files/node/LICENSE")
  endif()
  add_custom_command(OUTPUT "${bundle}/bundle.wxs" "${bundle}/bundle.wxi"
    COMMAND bash "${_vl_stage_bundle}" "${bundle}" ${bundle_args}
    DEPENDS ${bundle_deps}
    COMMENT "Installer bundle ${bundle}"
    VERBATIM)

  add_custom_command(OUTPUT "${nsis}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
    COMMAND "${VL_MAKENSIS}" -V2 -NOCD
      "-DVL_VERSION=${version}" "-DVL_VERSION_NUMBERS=${numbers}.0"
      "-DVL_EXE=${exe}" "-DVL_WEBVIEW2_LOADER=${VL_WEBVIEW2_LOADER}"
      "-DVL_WEBVIEW2_LICENSE=${VL_WEBVIEW2_LICENSE}" "-DVL_ICON=${_vl_icon}" "-DVL_OUTFILE=${nsis}"
      "-DVL_INSTANCE_MUTEX=${VL_INSTANCE_MUTEX}" ${nsis_sign}
      ${nsis_bundle} "${_vl_nsi}"
    DEPENDS ${program} "${exe}" "${_vl_nsi}" "${_vl_icon}" "${VL_WEBVIEW2_LOADER}" "${VL_WEBVIEW2_LICENSE}"
      "${bundle}/bundle.wxs" ${_vl_signed_plugins_stamp}
    COMMENT "NSIS installer ${nsis}"
    VERBATIM)

  # wixl reads its sources relative to the working folder only, so the
  # files are staged (the bundle's beside the stage, as ../bundle/files). Two things it cannot express are set afterwards: the
  # file's version (without it the older, versioned file would win over the
  # new one) and the removal of the older version before the new files go in.
  set(stage "${out}/msi-stage")
  add_custom_command(OUTPUT "${msi}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}"
    COMMAND ${CMAKE_COMMAND} -E copy "${exe}" "${stage}/velmora.exe"
    COMMAND ${CMAKE_COMMAND} -E copy "${_vl_icon}" "${stage}/icon.ico"
    COMMAND ${CMAKE_COMMAND} -E copy "${VL_WEBVIEW2_LOADER}" "${stage}/WebView2Loader.dll"
    COMMAND ${CMAKE_COMMAND} -E copy "${VL_WEBVIEW2_LICENSE}" "${stage}/WebView2Loader-LICENSE.txt"
    COMMAND ${CMAKE_COMMAND} -E copy "${_vl_msi_record}" "${stage}/installer-kind"
    COMMAND ${CMAKE_COMMAND} -E copy "${guard}" "${stage}/uninstall-guard.dll"
    COMMAND ${CMAKE_COMMAND} -E copy "${bundle}/bundle.wxi" "${stage}/bundle.wxi"
    COMMAND ${CMAKE_COMMAND} -E chdir "${stage}" "${VL_WIXL}" -a x64
      -D "Version=${numbers}" -D "ProductCode=${product_code}" -D "UpgradeCode=${VL_MSI_UPGRADE_CODE}"
      -D Exe=velmora.exe -D Icon=icon.ico -D Bundle=../bundle/files -o "${msi}" "${_vl_wxs}" "${bundle}/bundle.wxs"
    COMMAND "${VL_MSIBUILD}" "${msi}"
      -q "UPDATE `File` SET `Version` = '${numbers}.0' WHERE `File` = 'VelmoraExe'"
      -q "UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'RemoveExistingProducts'"
      # A release replaces an installed pre-release of the same
      # major.minor.patch (its own product code, the same package version):
      # the upper bound becomes inclusive (msidbUpgradeAttributesVersionMaxInclusive).
      -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
      -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${VL_MSI_UPGRADE_CODE}}', '${numbers}', 513, 'WIX_UPGRADE_DETECTED')"
      # The program starts in LAUNCHAPPDIR: an executable run in a
      # directory (type 34, asynchronous without waiting).
      -q "UPDATE `CustomAction` SET `Type` = 226, `Source` = 'LAUNCHAPPDIR' WHERE `Action` = 'LaunchVelmora'"
      -q "UPDATE `CustomAction` SET `Target` = '\"[#VelmoraExe]\" [LAUNCHAPPARGS]' WHERE `Action` = 'LaunchVelmora'"
      # The Start-menu shortcut carries the program's AppUserModelID
      # (PKEY_AppUserModel_ID), so that the taskbar groups its window with it.
      -q "CREATE TABLE `MsiShortcutProperty` (`MsiShortcutProperty` CHAR(72) NOT NULL, `Shortcut_` CHAR(72) NOT NULL, `PropertyKey` CHAR(0) NOT NULL, `PropVariantValue` CHAR(0) NOT NULL PRIMARY KEY `MsiShortcutProperty`)"
      -q "INSERT INTO `MsiShortcutProperty` (`MsiShortcutProperty`, `Shortcut_`, `PropertyKey`, `PropVariantValue`) VALUES ('VelmoraAppUserModelId', 'VelmoraStartMenu', '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3} 5', '${VL_APP_USER_MODEL_ID}')"
    ${sign_msi}
    DEPENDS ${program} "${exe}" "${_vl_wxs}" "${_vl_icon}" "${VL_WEBVIEW2_LOADER}" "${VL_WEBVIEW2_LICENSE}" "${_vl_msi_record}"
      velmora_uninstall_guard "${guard}"
      "${bundle}/bundle.wxs" "${bundle}/bundle.wxi"
    COMMENT "Windows Installer package ${msi}"
    VERBATIM)
  set(${result}_NSIS "${nsis}" PARENT_SCOPE)
  set(${result}_MSI "${msi}" PARENT_SCOPE)
endfunction()

vl_add_installers(velmora "${VL_VERSION_TEXT}" "${PROJECT_BINARY_DIR}/installers" VL_INSTALLER
  SERVER_DIR "${VL_BUNDLE_SERVER_DIR}" NODE_EXE "${VL_BUNDLE_NODE_EXE}")
add_custom_target(installers DEPENDS "${VL_INSTALLER_NSIS}" "${VL_INSTALLER_MSI}")

# The update tests' copies: <build>/update-test/<version>/installers.
if(VL_UPDATE_TEST_UPDATER_JSON)
  set(_vl_files)
  # With a node.exe for them, each copy ships it and the tests' fixture
  # server marked with the copy's version: bundle-version.txt says it, and
  # from-<version>.txt is a file that no other version's bundle has.
  set(_vl_fixture "${PROJECT_SOURCE_DIR}/tests/platform/windows/fixture_server")
  file(GLOB _vl_fixture_files CONFIGURE_DEPENDS "${_vl_fixture}/*")
  foreach(version IN LISTS VL_UPDATE_TEST_VERSIONS)
    string(MAKE_C_IDENTIFIER "velmora_update_test_${version}" target)
    set(_vl_bundle)
    if(VL_UPDATE_TEST_NODE_EXE)
      set(_vl_server "${PROJECT_BINARY_DIR}/update-test/${version}/server")
      # Written only when changed, so a new configure does not repack.
      file(COPY ${_vl_fixture_files} DESTINATION "${_vl_server}")
      file(CONFIGURE OUTPUT "${_vl_server}/bundle-version.txt" CONTENT "${version}\n")
      file(CONFIGURE OUTPUT "${_vl_server}/from-${version}.txt" CONTENT "${version}\n")
      set(_vl_bundle SERVER_DIR "${_vl_server}" NODE_EXE "${VL_UPDATE_TEST_NODE_EXE}")
    endif()
    vl_add_installers(${target} "${version}" "${PROJECT_BINARY_DIR}/update-test/${version}/installers" _vl_copy
      ${_vl_bundle})
    list(APPEND _vl_files "${_vl_copy_NSIS}" "${_vl_copy_MSI}")
  endforeach()
  # The 0.3.0 package as a 0.3.0-beta.1 build makes it (its own product
  # code, the same package version), for the test that the release replaces
  # the pre-release. Made from the package rather than built again: only the
  # product and package codes differ.
  if("0.3.0" IN_LIST VL_UPDATE_TEST_VERSIONS)
    set(_vl_release_msi "${PROJECT_BINARY_DIR}/update-test/0.3.0/installers/Velmora_0.3.0_x64_en-US.msi")
    set(_vl_pre_msi "${PROJECT_BINARY_DIR}/update-test/prerelease/Velmora_0.3.0-beta.1_x64_en-US.msi")
    string(UUID _vl_pre_code NAMESPACE ${VL_MSI_PRODUCT_CODE_NAMESPACE} NAME "velmora-0.3.0-beta.1" TYPE SHA1 UPPER)
    string(UUID _vl_pre_package NAMESPACE ${VL_MSI_PRODUCT_CODE_NAMESPACE} NAME "package-0.3.0-beta.1" TYPE SHA1 UPPER)
    add_custom_command(OUTPUT "${_vl_pre_msi}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/update-test/prerelease"
      COMMAND ${CMAKE_COMMAND} -E copy "${_vl_release_msi}" "${_vl_pre_msi}"
      COMMAND "${VL_MSIBUILD}" "${_vl_pre_msi}"
        -q "UPDATE `Property` SET `Value` = '{${_vl_pre_code}}' WHERE `Property` = 'ProductCode'"
        -s Velmora Tarrowind "x64;1033" "{${_vl_pre_package}}"
      DEPENDS "${_vl_release_msi}"
      COMMENT "Pre-release package ${_vl_pre_msi}"
      VERBATIM)
    list(APPEND _vl_files "${_vl_pre_msi}")
  endif()
  add_custom_target(update_test_installers DEPENDS ${_vl_files})
endif()
