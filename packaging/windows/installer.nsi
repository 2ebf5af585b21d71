; The Windows installer of the launcher, for one player: it needs no administrator rights and
; puts the launcher where the player may write, so the launcher can replace itself when it
; updates. Built by make-installer, which passes the defines below.
;   VERSION PRODUCT_VERSION PACKAGE_DIR ICON OUT_FILE PUBLISHER [SIGN]
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Vendrel Launcher"
!define FOLDER "Vendrel Launcher"
!define EXE "VendrelLauncher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VendrelLauncher"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${FOLDER}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${PRODUCT_VERSION}"
VIFileVersion "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN
  ; Signed as they are written, so the uninstaller the installer carries is signed too.
  ; SIGN names the file as "%1", which makensis replaces with the file it has written.
  !finalize `${SIGN}`
  !uninstfinalize `${SIGN}`
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WordFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString DesktopShortcut ${LANG_ENGLISH} "Desktop shortcut"
LangString DesktopShortcut ${LANG_GERMAN} "Verknüpfung auf dem Desktop"
LangString RemoveGame ${LANG_ENGLISH} "Also remove the installed game Vendrel? Your saved games are kept."
LangString RemoveGame ${LANG_GERMAN} "Auch das installierte Spiel Vendrel entfernen? Deine Spielstände bleiben erhalten."
LangString GameNotRemoved ${LANG_ENGLISH} "The game could not be removed. The launcher is removed all the same."
LangString GameNotRemoved ${LANG_GERMAN} "Das Spiel konnte nicht entfernt werden. Der Launcher wird trotzdem entfernt."
LangString NewerInstalled ${LANG_ENGLISH} "A newer Vendrel Launcher (version $R1) is installed. Replace it with version ${VERSION}?"
LangString NewerInstalled ${LANG_GERMAN} "Ein neuerer Vendrel Launcher (Version $R1) ist installiert. Durch Version ${VERSION} ersetzen?"
LangString LauncherRunning ${LANG_ENGLISH} "Vendrel Launcher is running. Close it, then select Retry."
LangString LauncherRunning ${LANG_GERMAN} "Der Vendrel Launcher läuft. Schließe ihn und wähle dann Wiederholen."

; A launcher that runs keeps its file: Windows refuses to write or remove it, and the setup would
; skip it and still report success. Its file is opened for writing (nothing is written) to see
; whether anything runs from it; until nothing does, the player is asked to close it (Retry or
; Cancel), and a silent run ends at once with exit code 2, having changed nothing.
; The release part of a version ("2.0.0" of "2.0.0-rc.1+7") into $R2.
Function ReleasePart
  Exch $R2
  ${WordFind} "$R2" "+" "+1" $R2
  ${WordFind} "$R2" "-" "+1" $R2
  Exch $R2
FunctionEnd

; A launcher that updated itself past this setup's version (the launcher keeps DisplayVersion)
; is replaced only when the player says so; a silent run keeps the newer one.
Function KeepNewerLauncher
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $R0 != "$INSTDIR"
  ${OrIf} $R1 == ""
  ${OrIfNot} ${FileExists} "$INSTDIR\${EXE}"
    Return
  ${EndIf}
  Push $R1
  Call ReleasePart
  Pop $R3
  Push "${VERSION}"
  Call ReleasePart
  Pop $R4
  ${VersionCompare} $R3 $R4 $R5
  ${If} $R5 == 1
    MessageBox MB_YESNO|MB_ICONQUESTION "$(NewerInstalled)" /SD IDNO IDYES replace
    ; Keeping the newer launcher is what was asked for: nothing failed.
    SetErrorLevel 0
    Quit
    replace:
  ${EndIf}
FunctionEnd

!macro DEFINE_WAIT_FOR_CLOSED_LAUNCHER prefix
Function ${prefix}WaitForClosedLauncher
  retry:
  IfFileExists "$INSTDIR\${EXE}" 0 trial
  ClearErrors
  FileOpen $R0 "$INSTDIR\${EXE}" a
  IfErrors running
  FileClose $R0
  trial:
  ; In its first session after a self-update the new launcher runs from its incoming name
  ; until its window has drawn a frame; a file of that name that opens is only a leftover.
  ClearErrors
  FindFirst $R1 $R2 "$INSTDIR\.vendrel-new-*"
  next_incoming:
  IfErrors incoming_done
  StrCmp $R2 "" incoming_done
  ClearErrors
  FileOpen $R0 "$INSTDIR\$R2" a
  IfErrors incoming_running
  FileClose $R0
  ClearErrors
  FindNext $R1 $R2
  Goto next_incoming
  incoming_running:
  FindClose $R1
  Goto running
  incoming_done:
  FindClose $R1
  Goto closed
  running:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(LauncherRunning)" /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Quit
  closed:
FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_FOR_CLOSED_LAUNCHER ""
!insertmacro DEFINE_WAIT_FOR_CLOSED_LAUNCHER "un."

Function .onInit
  SetShellVarContext current
  Call ChooseDesktopShortcut
FunctionEnd

Section "${PRODUCT}" SectionLauncher
  SectionIn RO
  ; The folder is the launcher's own, so the uninstaller may remove it whole: a folder the
  ; player picked gets one of that name inside it.
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 != "${FOLDER}"
    StrCpy $INSTDIR "$INSTDIR\${FOLDER}"
  ${EndIf}
  Call KeepNewerLauncher
  Call WaitForClosedLauncher
  SetOutPath "$INSTDIR"
  File "${PACKAGE_DIR}/${EXE}"
  File "${PACKAGE_DIR}/NOTICE.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "$(DesktopShortcut)" SectionDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}"
SectionEnd

; Unticked (or "/NODESKTOP" on a silent run), the desktop shortcut an earlier install made goes.
Section "-RemoveUnwantedShortcut"
  ${IfNot} ${SectionIsSelected} ${SectionDesktop}
    Delete "$DESKTOP\${PRODUCT}.lnk"
  ${EndIf}
SectionEnd

Function ChooseDesktopShortcut
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NODESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  Call un.WaitForClosedLauncher
FunctionEnd

; Asks whether the game goes too ("/REMOVEGAME" answers yes without asking, for a silent run).
Section "Uninstall"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEGAME" $2
  ${IfNot} ${Errors}
    StrCpy $0 yes
  ${Else}
    StrCpy $0 no
    MessageBox MB_YESNO|MB_ICONQUESTION "$(RemoveGame)" /SD IDNO IDNO ask_done
    StrCpy $0 yes
    ask_done:
  ${EndIf}
  ${If} $0 == yes
    ExecWait '"$INSTDIR\${EXE}" --uninstall-game' $2
    ${If} $2 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(GameNotRemoved)" /SD IDOK
    ${Else}
      ; With the game gone, the launcher's data folder (its settings, lock and staged update)
      ; has nothing left to serve.
      RMDir /r "$LOCALAPPDATA\VendrelLauncher"
    ${EndIf}
  ${EndIf}

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Whatever the launcher's updates put beside it goes too, but only from its own folder.
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 == "${FOLDER}"
    RMDir /r "$INSTDIR"
  ${Else}
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\NOTICE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
