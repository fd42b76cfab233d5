; KAVREL MOD Free for Windows x64: the VST 3 bundle into %CommonProgramFiles%\VST3, the CLAP into
; %CommonProgramFiles%\CLAP (when built), the standalone app and kavrel-render.exe into
; %ProgramFiles%\Morlo\KAVREL MOD Free, factory presets into %ProgramData%\VST3 Presets, and an
; uninstaller under Add/Remove Programs. /S installs and uninstalls silently.
;
; scripts/package.sh defines VERSION, STAGE (the folder with the files to install), OUTFILE and,
; when there is one, HAVE_CLAP and HAVE_PRESETS.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "KAVREL MOD Free"
!define COMPANY "Morlo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${COMPANY}\${PRODUCT}"
BrandingText "${COMPANY} ${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "2026 ${COMPANY}"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Install"
    SetOutPath "$COMMONFILES64\VST3\${PRODUCT}.vst3"
    File /r "${STAGE}\${PRODUCT}.vst3\*"
!ifdef HAVE_CLAP
    SetOutPath "$COMMONFILES64\CLAP"
    File "${STAGE}\${PRODUCT}.clap"
!endif
!ifdef HAVE_PRESETS
    SetOutPath "$APPDATA\VST3 Presets\${COMPANY}\${PRODUCT}"
    File "${STAGE}\VST3 Presets\${COMPANY}\${PRODUCT}\*.vstpreset"
!endif

    SetOutPath "$INSTDIR"
    File "${STAGE}\${PRODUCT}.exe"
    File "${STAGE}\kavrel-render.exe"
    File "${STAGE}\README.txt"
    File "${STAGE}\LICENSE.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${ESTIMATED_SIZE_KB}
SectionEnd

; Removes exactly what the installer wrote; the shared plug-in folders go only when empty.
Section "Uninstall"
    RMDir /r "$COMMONFILES64\VST3\${PRODUCT}.vst3"
    RMDir "$COMMONFILES64\VST3"
!ifdef HAVE_CLAP
    Delete "$COMMONFILES64\CLAP\${PRODUCT}.clap"
    RMDir "$COMMONFILES64\CLAP"
!endif
!ifdef HAVE_PRESETS
    RMDir /r "$APPDATA\VST3 Presets\${COMPANY}\${PRODUCT}"
    RMDir "$APPDATA\VST3 Presets\${COMPANY}"
    RMDir "$APPDATA\VST3 Presets"
!endif

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\kavrel-render.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\${COMPANY}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
