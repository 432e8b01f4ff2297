; Velmora's per-user installer for 64-bit Windows (makensis, amd64-unicode).
;
; makensis -DVL_VERSION=<version> -DVL_VERSION_NUMBERS=<a.b.c.0> -DVL_EXE=<velmora.exe>
;          -DVL_WEBVIEW2_LOADER=<WebView2Loader.dll> -DVL_WEBVIEW2_LICENSE=<its licence> -DVL_ICON=<icon.ico>
;            -DVL_OUTFILE=<installer.exe> -DVL_INSTANCE_MUTEX=<the program's single-instance mutex>
;            [-DVL_SIGN=<command> -DVL_PLUGIN_DIR=<signed plug-ins>] velmora.nsi
;
; The uninstaller removes nothing while Velmora runs: it asks the user to
; close it (silent: fails with exit code 2).
;
; VL_SIGN, when given, is a shell command that signs the file named after it
; in place (Authenticode): makensis runs it on the uninstaller before packing
; it and on the finished installer. VL_PLUGIN_DIR holds signed copies of the
; amd64-unicode plug-ins, which are packed instead of NSIS's own.
;
; A bundle, where the program looks for it in its own folder:
;   -DVL_SERVER_DIR=<folder>   ships the server folder as velmora\
;   -DVL_NODE_EXE=<node.exe>   ships a Node.js runtime as node\node.exe, with
;   -DVL_NODE_LICENSE=<file>   its licence texts as node\LICENSE
; A bundled folder is replaced whole by each install or update (so files a
; newer bundle no longer has go) and removed by the uninstaller; an install
; without it removes the one an earlier bundled version left.
;
; Switches, read from the part of the command line before /ARGS:
;   /S       silent: no window at all
;   /P       passive: progress only, no questions, closes by itself
;   /UPDATE  an update of the installed program: its folder is kept and the
;            old program, which is just ending, is waited for (bounded)
;   /R       start Velmora when the files are in place
;   /CWD=dir the started program's working folder (default: the install
;            folder); in quotes as a whole when dir has spaces: "/CWD=C:\a b"
;   /ARGS    the rest of the command line, exactly as written, is given to
;            the started program
;   /D=dir   another install folder (first install only; must come last,
;            as with every NSIS installer)
; The program's data folder (%LOCALAPPDATA%\com.tarrowind.velmora) is never
; touched by install, update or uninstall.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

; Signed copies of the plug-ins (System.dll), packed instead of NSIS's own.
!ifdef VL_PLUGIN_DIR
  !addplugindir /amd64-unicode "${VL_PLUGIN_DIR}"
!endif

!ifndef VL_VERSION | VL_VERSION_NUMBERS | VL_EXE | VL_WEBVIEW2_LOADER | VL_WEBVIEW2_LICENSE | VL_ICON | VL_OUTFILE | VL_INSTANCE_MUTEX
  !error "VL_VERSION, VL_VERSION_NUMBERS, VL_EXE, VL_WEBVIEW2_LOADER, VL_WEBVIEW2_LICENSE, VL_ICON, VL_OUTFILE and VL_INSTANCE_MUTEX must be defined"
!endif

!define VL_NAME "Velmora"
!define VL_PUBLISHER "Tarrowind"
!define VL_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.tarrowind.velmora"
!define VL_SYNCHRONIZE 0x00100000
; The velmora: link scheme, for this user only.
!define VL_LINK_KEY "Software\Classes\velmora"
; How long an update waits for the old program to end, in 250 ms steps.
!define VL_EXIT_WAIT_STEPS 120

!ifdef VL_SIGN
  !uninstfinalize '${VL_SIGN} "%1"' = 0
  !finalize '${VL_SIGN} "%1"' = 0
!endif

Name "${VL_NAME}"
OutFile "${VL_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${VL_NAME}"
BrandingText "${VL_NAME} ${VL_VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${VL_ICON}"
!define MUI_UNICON "${VL_ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE vl_skip_when_unattended
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VL_VERSION_NUMBERS}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${VL_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${VL_PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${VL_NAME} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VL_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VL_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${VL_PUBLISHER}"

Var silent
Var passive
Var update
Var run_after
Var program_args
Var own_folder
Var run_folder

; Reads the switches from the process's own command line. NSIS's copy of it
; ($CMDLINE) is cut at a "/D=" anywhere, even inside the program's
; arguments, so the untouched one is asked from the system.
Function vl_read_switches
  System::Call 'kernel32::GetCommandLineW() t .r0'
  StrLen $1 $0
  ; Skip the installer's own path, quoted or not.
  StrCpy $2 0
  StrCpy $3 $0 1
  ${If} $3 == '"'
    StrCpy $2 1
    ${Do}
      ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
      StrCpy $3 $0 1 $2
      IntOp $2 $2 + 1
      ${IfThen} $3 == '"' ${|} ${ExitDo} ${|}
    ${Loop}
  ${Else}
    ${Do}
      ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
      StrCpy $3 $0 1 $2
      ${IfThen} $3 == ' ' ${|} ${ExitDo} ${|}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  ; Then one switch after another, up to /ARGS.
  ${Do}
    ${Do}
      StrCpy $3 $0 1 $2
      ${If} $3 == ' '
      ${OrIf} $3 == '	'
        IntOp $2 $2 + 1
      ${Else}
        ${ExitDo}
      ${EndIf}
    ${Loop}
    ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
    StrCpy $3 $0 1 $2
    ${If} $3 == '"'
      ; A switch in quotes ("/CWD=C:\a b") runs to the closing quote.
      IntOp $2 $2 + 1
      StrCpy $4 $2
      ${Do}
        ${IfThen} $4 >= $1 ${|} ${ExitDo} ${|}
        StrCpy $3 $0 1 $4
        ${IfThen} $3 == '"' ${|} ${ExitDo} ${|}
        IntOp $4 $4 + 1
      ${Loop}
      IntOp $5 $4 - $2
      StrCpy $6 $0 $5 $2
      IntOp $4 $4 + 1
    ${Else}
      StrCpy $4 $2
      ${Do}
        ${IfThen} $4 >= $1 ${|} ${ExitDo} ${|}
        StrCpy $3 $0 1 $4
        ${IfThen} $3 == ' ' ${|} ${ExitDo} ${|}
        ${IfThen} $3 == '	' ${|} ${ExitDo} ${|}
        IntOp $4 $4 + 1
      ${Loop}
      IntOp $5 $4 - $2
      StrCpy $6 $0 $5 $2
    ${EndIf}
    StrCpy $7 $6 5
    ${If} $6 S== "/ARGS"
      ; Exactly one separator belongs to the switch; the rest is the
      ; program's, unchanged.
      IntOp $4 $4 + 1
      StrCpy $program_args $0 "" $4
      ${ExitDo}
    ${ElseIf} $6 S== "/S"
      StrCpy $silent 1
    ${ElseIf} $6 S== "/P"
      StrCpy $passive 1
    ${ElseIf} $6 S== "/UPDATE"
      StrCpy $update 1
    ${ElseIf} $6 S== "/R"
      StrCpy $run_after 1
    ${ElseIf} $7 S== "/CWD="
      StrCpy $run_folder $6 "" 5
    ${Else}
      StrCpy $7 $6 3
      ${IfThen} $7 S== "/D=" ${|} StrCpy $own_folder 1 ${|}
    ${EndIf}
    StrCpy $2 $4
  ${Loop}
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $silent 0
  StrCpy $passive 0
  StrCpy $update 0
  StrCpy $run_after 0
  StrCpy $program_args ""
  StrCpy $own_folder 0
  StrCpy $run_folder ""
  Call vl_read_switches
  ; NSIS turns silent on for a "/S" anywhere, the program's arguments
  ; included; only the installer's own switch counts.
  ${If} $silent == 1
    SetSilent silent
  ${Else}
    SetSilent normal
  ${EndIf}
  ; An installed copy is updated where it is; otherwise the folder is the
  ; default unless the installer's own /D= named another ("/D=" among the
  ; program's arguments has set $INSTDIR too).
  ReadRegStr $0 HKCU "${VL_UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${ElseIf} $own_folder == 0
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${VL_NAME}"
  ${EndIf}
FunctionEnd

Function vl_skip_when_unattended
  ${If} $passive == 1
  ${OrIf} $update == 1
    Abort
  ${EndIf}
FunctionEnd

; The old program ends right after it started this installer; its file can
; be replaced once nothing has it open any more. So can a bundled node.exe,
; once the server the old program stopped has let go of it.
Function vl_wait_for_old_program
  StrCpy $R0 "$INSTDIR\velmora.exe"
  Call vl_wait_until_free
  StrCpy $R0 "$INSTDIR\node\node.exe"
  Call vl_wait_until_free
FunctionEnd

; Waits (bounded) until the file $R0, if there, can be opened for writing.
Function vl_wait_until_free
  ${IfNot} ${FileExists} $R0
    Return
  ${EndIf}
  StrCpy $0 0
  ${Do}
    ClearErrors
    FileOpen $1 $R0 a
    ${IfNot} ${Errors}
      FileClose $1
      ${ExitDo}
    ${EndIf}
    IntOp $0 $0 + 1
    ${IfThen} $0 >= ${VL_EXIT_WAIT_STEPS} ${|} ${ExitDo} ${|}
    Sleep 250
  ${Loop}
FunctionEnd

; Replaces $INSTDIR\<folder> with this installer's copy of ${define} (a
; folder, or node.exe for "node"), or removes what an earlier bundled
; version put there; the registry value <mark> says that folder is ours.
!macro vl_install_bundled_folder folder define mark
  ReadRegDWORD $0 HKCU "${VL_UNINSTALL_KEY}" "${mark}"
  !ifdef ${define}
    StrCpy $0 1
  !endif
  ${If} $0 == 1
    RMDir /r "$INSTDIR\${folder}"
  ${EndIf}
  !ifdef ${define}
    SetOutPath "$INSTDIR\${folder}"
    !if "${folder}" == "node"
      File "/oname=node.exe" "${${define}}"
      File "/oname=LICENSE" "${VL_NODE_LICENSE}"
    !else
      File /r "${${define}}/*"
    !endif
    WriteRegDWORD HKCU "${VL_UNINSTALL_KEY}" "${mark}" 1
  !else
    DeleteRegValue HKCU "${VL_UNINSTALL_KEY}" "${mark}"
  !endif
!macroend

Section "Velmora"
  ${If} $passive == 1
    SetAutoClose true
  ${EndIf}
  ${If} $update == 1
    Call vl_wait_for_old_program
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; A program that is still running cannot be replaced: say so and fail
  ; (exit code 2) rather than leave the old version behind as a success.
  SetOverwrite try
  ClearErrors
  File "/oname=velmora.exe" "${VL_EXE}"
  ${If} ${Errors}
    SetErrorLevel 2
    MessageBox MB_ICONSTOP "Velmora is still running and could not be replaced. Close it and run the installer again." /SD IDOK
    Abort
  ${EndIf}
  ; The web view's loader, which velmora.exe looks for beside itself.
  SetOverwrite on
  File "/oname=WebView2Loader.dll" "${VL_WEBVIEW2_LOADER}"
  File "/oname=WebView2Loader-LICENSE.txt" "${VL_WEBVIEW2_LICENSE}"
  !insertmacro vl_install_bundled_folder velmora VL_SERVER_DIR BundledServer
  !insertmacro vl_install_bundled_folder node VL_NODE_EXE BundledNode
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${VL_NAME}.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

  WriteRegStr HKCU "${VL_UNINSTALL_KEY}" "DisplayName" "${VL_NAME}"
  WriteRegStr HKCU "${VL_UNINSTALL_KEY}" "DisplayVersion" "${VL_VERSION}"
  WriteRegStr HKCU "${VL_UNINSTALL_KEY}" "Publisher" "${VL_PUBLISHER}"
  WriteRegStr HKCU "${VL_UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\velmora.exe",0'
  WriteRegStr HKCU "${VL_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${VL_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${VL_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; velmora://open/... links start Velmora (or reach the running one) with
  ; the link as the one argument.
  WriteRegStr HKCU "${VL_LINK_KEY}" "" "URL:Velmora"
  WriteRegStr HKCU "${VL_LINK_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${VL_LINK_KEY}\DefaultIcon" "" '"$INSTDIR\velmora.exe",0'
  WriteRegStr HKCU "${VL_LINK_KEY}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
  WriteRegDWORD HKCU "${VL_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${VL_UNINSTALL_KEY}" "NoRepair" 1

  ; Started once, here, and never again by a finish page.
  ${If} $run_after == 1
    ; Exec starts the program in the output folder: the one it ran in
    ; before the update when that is given and still there.
    ${If} $run_folder != ""
    ${AndIf} ${FileExists} "$run_folder\*.*"
      SetOutPath "$run_folder"
    ${Else}
      SetOutPath "$INSTDIR"
    ${EndIf}
    Exec '"$INSTDIR\velmora.exe" $program_args'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Pushes 1 while Velmora runs, else 0: its lock exists in this session (a
; copy from anywhere), or this copy's program file is held by a process,
; which also covers a Velmora that has let go of its lock but not ended.
Function un.vl_program_running
  Push $0
  Push $1
  StrCpy $0 0
  System::Call 'kernel32::OpenMutexW(i ${VL_SYNCHRONIZE}, i 0, w "${VL_INSTANCE_MUTEX}") p .r1'
  ${If} $1 != 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${ElseIf} ${FileExists} "$INSTDIR\velmora.exe"
    ClearErrors
    FileOpen $1 "$INSTDIR\velmora.exe" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

Section "Uninstall"
  ; Nothing goes, not even the Apps & features entry, while the program
  ; runs: its files could not all be removed.
  ${Do}
    Call un.vl_program_running
    Pop $0
    ${IfThen} $0 == 0 ${|} ${ExitDo} ${|}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Velmora is running. Close it, then choose Retry to uninstall it." /SD IDCANCEL IDRETRY vl_retry
    SetErrorLevel 2
    Abort "Velmora is running; nothing was removed."
    vl_retry:
  ${Loop}
  Delete "$INSTDIR\velmora.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  !ifdef VL_SERVER_DIR
    RMDir /r "$INSTDIR\velmora"
  !endif
  !ifdef VL_NODE_EXE
    RMDir /r "$INSTDIR\node"
  !endif
  Delete "$SMPROGRAMS\${VL_NAME}.lnk"
  DeleteRegKey HKCU "${VL_UNINSTALL_KEY}"
  DeleteRegKey HKCU "${VL_LINK_KEY}"
  ; Only an empty folder goes: anything else in it is not ours.
  RMDir "$INSTDIR"
SectionEnd
