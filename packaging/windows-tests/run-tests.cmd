@echo off
rem linklist @PROJECT_VERSION@: its tests, run on this Windows.
rem
rem   run-tests.cmd [LINKLIST.EXE]
rem
rem Runs every test program beside this file (each *_tests.exe) against the
rem linklist.exe beside it, or against the one named, and writes the report
rem in the folder linklist-test-report in the current folder, made anew:
rem   PROGRAM.xml   each program's JUnit report, as GoogleTest writes it
rem   PROGRAM.txt   what the program printed
rem   machine.txt   this Windows: its version and build, its code pages,
rem                 whether long paths are enabled; the linklist.exe tested
rem   summary.txt   the exit status of each program
rem Exit status: 0 when every program passed, 1 when one did not, 2 when
rem the tests could not start.
rem
rem It uses only what every Command Prompt has and Wine's has too, so that it
rem is tested there: a path only ever inside quotes, and no delayed
rem expansion, quoted wildcard, parenthesised block or || after a built-in.
setlocal EnableExtensions DisableDelayedExpansion
set "package=%~dp0"
set "tool=%package%linklist.exe"
if not "%~1" == "" set "tool=%~f1"
set "report=%CD%\linklist-test-report"
if not exist "%tool%" goto no_tool
if exist "%report%\" rd /s /q "%report%"
md "%report%"
if not exist "%report%\" goto no_report_folder

call :machine > "%report%\machine.txt" 2>&1
type "%report%\machine.txt"

set programs=0
set failures=0
pushd "%package%"
for %%p in (*_tests.exe) do call :run "%%~fp"
popd
if %programs% == 0 goto no_programs
echo %programs% test programs, %failures% failed; the report is in "%report%"
if %failures% == 0 exit /b 0
exit /b 1

:no_tool
echo run-tests.cmd: there is no linklist.exe at "%tool%" 1>&2
exit /b 2

:no_report_folder
echo run-tests.cmd: cannot make the folder "%report%" 1>&2
exit /b 2

:no_programs
echo run-tests.cmd: there is no test program beside it 1>&2
exit /b 2

rem This Windows, as the report gives it. A value that is not there is said
rem to be so: LongPathsEnabled is off unless it is set to 1.
:machine
ver
reg query "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion" /v ProductName
reg query "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion" /v DisplayVersion
reg query "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion" /v CurrentBuild
reg query "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion" /v UBR
reg query "HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage" /v ACP
reg query "HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage" /v OEMCP
reg query "HKLM\SYSTEM\CurrentControlSet\Control\FileSystem" /v LongPathsEnabled
if errorlevel 1 echo LongPathsEnabled is not set: long paths are not enabled
echo linklist.exe tested: "%tool%"
certutil -hashfile "%tool%" SHA256
if errorlevel 1 echo certutil gave no SHA-256 of it
exit /b 0

rem One test program, against the tool: its report, its output and its
rem exit status; a program that wrote no report, as one that crashed, gets
rem one of a single failed test in its place.
rem   call :run PROGRAM.EXE
:run
set /a programs+=1
echo == %~nx1
"%~f1" "--tool=%tool%" "--helper=%package%helper.exe" "--gtest_output=xml:%report%\%~n1.xml" > "%report%\%~n1.txt" 2>&1
set status=%errorlevel%
echo exit status %status%: %~nx1>> "%report%\summary.txt"
if not exist "%report%\%~n1.xml" call :lost_report %~n1 %status% > "%report%\%~n1.xml"
if %status% == 0 echo %~nx1 passed
if %status% == 0 exit /b 0
set /a failures+=1
echo %~nx1 FAILED with exit status %status%: see %~n1.txt and %~n1.xml
exit /b 0

rem   call :lost_report PROGRAM STATUS
:lost_report
echo ^<?xml version="1.0" encoding="UTF-8"?^>
echo ^<testsuites tests="1" failures="1" disabled="0" errors="0" name="AllTests"^>
echo   ^<testsuite name="%1" tests="1" failures="1" disabled="0" skipped="0" errors="0"^>
echo     ^<testcase name="WritesItsReport" classname="%1"^>
echo       ^<failure message="%1.exe ended with exit status %2 and wrote no report" type=""/^>
echo     ^</testcase^>
echo   ^</testsuite^>
echo ^</testsuites^>
exit /b 0
