; The installer a publisher would otherwise build: NSIS with the modern UI
; (welcome, directory and progress pages), in Chinese with the face the
; installer's skins ask for, aware of the display scale. installer_bench
; times its first paint beside the installer's; it is never run past its
; welcome page there.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef OUTFILE
  !error "OUTFILE must be defined"
!endif

!include "MUI2.nsh"

Name "Lumavox"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\lumavoxapp"
SetFont "微软雅黑" 9

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "Lumavox"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninst.exe"
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\uninst.exe"
  RMDir "$INSTDIR"
SectionEnd
