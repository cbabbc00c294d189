; The Windows installer of QuorixVigilux: the program, the client tool, the
; icon library and the documentation under Program Files; the data folder
; below the common application data folder; the service installed and
; started through the program's own --install-service. The uninstaller
; stops and removes the service and the files, and keeps the configuration,
; the alarm states and the logs unless it is run with /PURGE.
;
; makensis -DVERSION=1.3.6 -DPROGRAM=... -DCLIENT=... -DRESOURCES=...
;          -DSOURCE=<source tree> -DOUTFILE=... QuorixVigilux.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT "Quorix Vigilux"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorixVigilux"
!define SERVICE_OK 1

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quorix\Vigilux"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs the program with the arguments; its exit code in $0.
!macro RunProgram arguments
  ExecWait '"$INSTDIR\QuorixVigilux.exe" ${arguments}' $0
  DetailPrint "QuorixVigilux ${arguments}: exit code $0"
!macroend

Section "Install"
  SetShellVarContext all
  SetRegView 64

  ; A running service holds the program open: stop it before replacing it.
  ${If} ${FileExists} "$INSTDIR\QuorixVigilux.exe"
    !insertmacro RunProgram "--stop-service"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${PROGRAM}"
  File "${CLIENT}"
  File "${RESOURCES}"
  File "/oname=README.md" "${SOURCE}\README.md"
  SetOutPath "$INSTDIR\docs"
  File "${SOURCE}\docs\*.md"
  SetOutPath "$INSTDIR\docs\examples"
  File "${SOURCE}\docs\examples\*.*"

  ; The data folder, and the settings that send the service there (the
  ; program's own folder is the default otherwise). An existing settings
  ; file is the site's own and stays as it is.
  CreateDirectory "$APPDATA\quorix\Vigilux\cfg"
  CreateDirectory "$APPDATA\quorix\Vigilux\data"
  CreateDirectory "$APPDATA\quorix\Vigilux\log"
  ${IfNot} ${FileExists} "$APPDATA\quorix\quorixvigilux.conf"
    FileOpen $1 "$APPDATA\quorix\quorixvigilux.conf" w
    FileWrite $1 "RUN=$APPDATA\quorix\Vigilux$\r$\n"
    FileClose $1
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QuorixVigilux.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; Installed anew, or over an earlier one: its stored options stay.
  !insertmacro RunProgram "--install-service"
  ${If} $0 != ${SERVICE_OK}
    DetailPrint "The service could not be installed; see $APPDATA\quorix\Vigilux\log\quorixvigilux.log"
    SetErrors
  ${EndIf}
  !insertmacro RunProgram "--start-service"
  ${If} $0 != ${SERVICE_OK}
    DetailPrint "The service did not start; see $APPDATA\quorix\Vigilux\log\quorixvigilux.log"
    SetErrors
  ${EndIf}
  ${If} ${Errors}
    SetErrorLevel 2
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  !insertmacro RunProgram "--uninstall-service"

  Delete "$INSTDIR\QuorixVigilux.exe"
  Delete "$INSTDIR\QuorixVigiluxCtl.exe"
  Delete "$INSTDIR\qxResources.dll"
  Delete "$INSTDIR\README.md"
  RMDir /r "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The configuration, the alarm states and the logs stay unless asked.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/PURGE" $2
  ${IfNot} ${Errors}
    RMDir /r "$APPDATA\quorix\Vigilux"
    Delete "$APPDATA\quorix\quorixvigilux.conf"
    RMDir "$APPDATA\quorix"
  ${EndIf}
SectionEnd
