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

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _vl_numbers "${VL_VERSION_TEXT}")
set(VL_VERSION_NUMBERS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
# One product code per version, the same each time that version is built.
string(UUID VL_MSI_PRODUCT_CODE NAMESPACE 5b0c2f3e-8d41-4a7e-9f62-3c1d0e8b7a95
       NAME "velmora-${VL_VERSION_TEXT}" TYPE SHA1 UPPER)

set(_vl_out "${PROJECT_BINARY_DIR}/installers")
set(VL_NSIS_INSTALLER "${_vl_out}/Velmora_${VL_VERSION_TEXT}_x64-setup.exe")
set(VL_MSI_INSTALLER "${_vl_out}/Velmora_${VL_VERSION_TEXT}_x64_en-US.msi")
set(_vl_nsi "${PROJECT_SOURCE_DIR}/packaging/windows/velmora.nsi")
set(_vl_wxs "${PROJECT_SOURCE_DIR}/packaging/windows/velmora.wxs")
set(_vl_icon "${PROJECT_SOURCE_DIR}/icons/icon.ico")

add_custom_command(OUTPUT "${VL_NSIS_INSTALLER}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_vl_out}"
  COMMAND "${VL_MAKENSIS}" -V2 -NOCD
    "-DVL_VERSION=${VL_VERSION_TEXT}" "-DVL_VERSION_NUMBERS=${VL_VERSION_NUMBERS}.0"
    "-DVL_EXE=$<TARGET_FILE:velmora>" "-DVL_ICON=${_vl_icon}" "-DVL_OUTFILE=${VL_NSIS_INSTALLER}" "${_vl_nsi}"
  DEPENDS velmora "${_vl_nsi}" "${_vl_icon}"
  COMMENT "NSIS installer ${VL_NSIS_INSTALLER}"
  VERBATIM)

# wixl reads its sources relative to the working folder only, so the files
# are staged. Two things it cannot express are set afterwards: the file's
# version (without it the older, versioned file would win over the new one)
# and the removal of the older version before the new files go in.
set(_vl_stage "${_vl_out}/msi-stage")
add_custom_command(OUTPUT "${VL_MSI_INSTALLER}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_vl_stage}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_vl_stage}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:velmora>" "${_vl_stage}/velmora.exe"
  COMMAND ${CMAKE_COMMAND} -E copy "${_vl_icon}" "${_vl_stage}/icon.ico"
  COMMAND ${CMAKE_COMMAND} -E chdir "${_vl_stage}" "${VL_WIXL}" -a x64
    -D "Version=${VL_VERSION_NUMBERS}" -D "ProductCode=${VL_MSI_PRODUCT_CODE}"
    -D Exe=velmora.exe -D Icon=icon.ico -o "${VL_MSI_INSTALLER}" "${_vl_wxs}"
  COMMAND "${VL_MSIBUILD}" "${VL_MSI_INSTALLER}"
    -q "UPDATE `File` SET `Version` = '${VL_VERSION_NUMBERS}.0' WHERE `File` = 'VelmoraExe'"
    -q "UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'RemoveExistingProducts'"
  DEPENDS velmora "${_vl_wxs}" "${_vl_icon}"
  COMMENT "Windows Installer package ${VL_MSI_INSTALLER}"
  VERBATIM)

add_custom_target(installers DEPENDS "${VL_NSIS_INSTALLER}" "${VL_MSI_INSTALLER}")
