; The Windows installer of Nolt Desktop: a per-user install with no elevation
; (the program's data directory is the user's own), a Start-menu shortcut and
; an entry in the system's list of programs. Over a version that is running
; from the install folder it first hands the update over (nolt.exe
; --prepare-update), waits for that version to quit, replaces the files and
; starts the new version minimised; when the hand-over fails, the old version
; stays as it is and the installer says why (in a message box, and on its
; standard error, which is all a silent /S run shows) and ends with code 2.
;   makensis -INPUTCHARSET UTF8 -DVERSION=… -DEXE=…\nolt.exe -DICON=….ico -DOUTFILE=….exe nolt.nsi
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "TextFunc.nsh"

!define PRODUCT "Nolt Desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Nolt"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; How long the old version may take to quit once it has accepted the hand-over.
!define QUIT_WAIT_MS 30000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Nolt"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION startAfterFinish
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "Nolt"

Var wasRunning  ; 1 when the old version was running and was stopped for the update

; Shared by the installer and the uninstaller (their functions are apart).
!macro functions un
  ; The text on the stack shown as the reason of a failure: in a message box
  ; (none in a silent run) and as one UTF-8 line on standard error.
  Function ${un}report
    Exch $0
    Push $1
    Push $2
    Push $3
    DetailPrint "$0"
    MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
    System::Call 'kernel32::GetStdHandle(i -12) p .r1'
    ${If} $1 P<> 0
    ${AndIf} $1 P<> -1
      StrCpy $0 "nolt-setup: $0$\n"
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r2'
      System::Alloc $2
      Pop $3
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r3, i r2, p 0, p 0)'
      IntOp $2 $2 - 1
      System::Call 'kernel32::WriteFile(p r1, p r3, i r2, *i 0, p 0)'
      System::Free $3
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Pushes 1 when $INSTDIR\nolt.exe is held by a running program (it cannot
  ; be opened for writing), else 0.
  Function ${un}programHeld
    Push $0
    ${IfNot} ${FileExists} "$INSTDIR\nolt.exe"
      Pop $0
      Push 0
      Return
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\nolt.exe" a
    ${If} ${Errors}
      Pop $0
      Push 1
    ${Else}
      FileClose $0
      Pop $0
      Push 0
    ${EndIf}
  FunctionEnd

  ; When the installed version runs: asks it for its state and to quit
  ; (--prepare-update), waits for it to end and sets $wasRunning. On a
  ; failure the reason is reported and the run ends with code 2, nothing
  ; changed.
  Function ${un}stopRunning
    StrCpy $wasRunning 0
    Call ${un}programHeld
    Pop $0
    ${If} $0 = 0
      Return
    ${EndIf}
    DetailPrint "Закрытие запущенной версии…"
    nsExec::ExecToStack /MBCS /TIMEOUT=60000 '"$INSTDIR\nolt.exe" --prepare-update'
    Pop $0  ; the exit code, "error" or "timeout"
    Pop $1  ; its output, read as the system's code page
    ${If} $0 != 0
      ; The program writes UTF-8: the text is brought back to its bytes and read as such.
      System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r1, i -1, p 0, i 0, p 0, p 0) i .r2'
      System::Alloc $2
      Pop $3
      System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r1, i -1, p r3, i r2, p 0, p 0)'
      System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p r3, i -1, w .r1, i ${NSIS_MAX_STRLEN})'
      System::Free $3
      ${TrimNewLines} "$1" $1
      ${If} $1 == ""
        StrCpy $1 "код завершения $0"
      ${EndIf}
      Push "Запущенная версия ${PRODUCT} не закрылась для обновления, она осталась на месте: $1"
      Call ${un}report
      SetErrorLevel 2
      Abort
    ${EndIf}
    ; {"running":true,"visible":…,"pid":N}
    ${WordFind} "$1" '"pid":' "+1}" $2
    IntOp $2 $2 + 0
    ${If} $2 > 0
      System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r3'
      ${If} $3 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r3, i ${QUIT_WAIT_MS}) i .r4'
        System::Call 'kernel32::CloseHandle(p r3)'
      ${EndIf}
    ${EndIf}
    ; The file is free once the process has gone.
    StrCpy $4 0
    ${Do}
      Call ${un}programHeld
      Pop $0
      ${If} $0 = 0
        ${Break}
      ${EndIf}
      ${If} $4 >= ${QUIT_WAIT_MS}
        Push "Запущенная версия ${PRODUCT} не завершилась за 30 с; она осталась на месте."
        Call ${un}report
        SetErrorLevel 2
        Abort
      ${EndIf}
      Sleep 100
      IntOp $4 $4 + 100
    ${Loop}
    StrCpy $wasRunning 1
  FunctionEnd
!macroend
!insertmacro functions ""
!insertmacro functions "un."

Function startAfterFinish
  ; A version stopped for the update has been started again already.
  ${If} $wasRunning != 1
    Exec '"$INSTDIR\nolt.exe"'
  ${EndIf}
FunctionEnd

Section "Nolt Desktop"
  SetShellVarContext current
  Call stopRunning
  SetOutPath "$INSTDIR"
  SetOverwrite on
  ClearErrors
  File "/oname=nolt.exe" "${EXE}"
  File "/oname=nolt.ico" "${ICON}"
  ${If} ${Errors}
    Push "Не удалось записать файлы программы в $INSTDIR."
    Call report
    SetErrorLevel 2
    Abort
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\nolt.exe" "" "$INSTDIR\nolt.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Nolt"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nolt.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $wasRunning = 1
    DetailPrint "Запуск новой версии в трее…"
    Exec '"$INSTDIR\nolt.exe" --minimized'
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.stopRunning
  Delete "$INSTDIR\nolt.exe"
  Delete "$INSTDIR\nolt.ico"
  Delete "$INSTDIR\uninstall.exe"
  ; The preview engine a user may have put beside the program.
  RMDir /r "$INSTDIR\preview-engine"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The start-at-login value, when it starts this copy.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Nolt"
  StrLen $1 '"$INSTDIR\nolt.exe"'
  StrCpy $2 $0 $1
  ${If} $2 == '"$INSTDIR\nolt.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "Nolt"
  ${EndIf}
  ; The data directory (%APPDATA%\Nolt) is the user's and stays.
SectionEnd
