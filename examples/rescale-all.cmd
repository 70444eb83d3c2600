@echo off
rem Rescales every model in this folder, .rwx and .zip in any case, hidden files left alone, by
rem the same three factors, each new model written beside its original as scaled-NAME, and
rem says how each run ended: for a run that failed, the program's own report. Models named
rem scaled-... are left alone, so a second run does not scale them again. A summary line ends
rem the list.
rem Usage: rescale-all X Y Z    (put it beside quendivar.exe, or set QUENDIVAR to the program)
rem The factors are taken from the whole command line and split at spaces only, so 1,5 is one
rem factor, one and a half, as the program reads it; quotes around a factor are dropped.
rem Exits 0 when every model was rescaled, 1 when any failed, 2 when it cannot start.
setlocal EnableExtensions DisableDelayedExpansion
if not defined QUENDIVAR set "QUENDIVAR=%~dp0quendivar.exe"
rem No brackets around lines that show a name or a folder: it may hold some.
if not exist "%QUENDIVAR%" >&2 echo rescale-all: there is no "%QUENDIVAR%"; put rescale-all.cmd beside quendivar.exe, or set QUENDIVAR to the program
if not exist "%QUENDIVAR%" exit /b 2
rem The batch's own files go in a folder of its own. cmd instances started in the same second
rem draw the same random numbers, so a name another one took is passed over.
set tries=0
:make_folder
set /a tries+=1
set "work=%TEMP%\rescale-all-%RANDOM%"
md "%work%" 2>nul
if not errorlevel 1 goto folder_made
if %tries% lss 100 goto make_folder
>&2 echo rescale-all: no folder can be made in "%TEMP%"
exit /b 2
:folder_made
set "factors=%work%\factors.txt"
set "answers=%work%\answers.txt"
set "said=%work%\said.txt"

rem Each value is expanded once and written by a FOR variable, so that % and the characters
rem cmd gives a meaning to reach the program as typed. Exactly three factors are written.
set "arguments=%*"
if defined arguments set "arguments=%arguments:"=%"
set "given="
if defined arguments for /f "tokens=1-3*" %%a in ("%arguments%") do (
  if not "%%c"=="" if "%%d"=="" (
    > "%factors%" echo.%%a
    >> "%factors%" echo.%%b
    >> "%factors%" echo.%%c
    set "given=yes"
  )
)
if not defined given goto usage

rem cmd writes what it echoes into a file in the console's code page, which is not the ANSI
rem one the program reads a name in when it is not UTF-8: while the models are rescaled, the
rem console is in UTF-8, which every name can be written in, and then gets its own code page
rem back. Without a console (code page 0) what cmd writes is ANSI already.
set "codepage="
for /f "tokens=2 delims=:." %%p in ('chcp') do set /a "codepage=%%p" >nul 2>&1
if "%codepage%"=="0" set "codepage="
if defined codepage chcp 65001 >nul
set rescaled=0
set failed=0
rem FOR takes each name from the folder as the system holds it; a list read back from dir
rem goes through a code page and back, which loses names. The new models it may meet are
rem named scaled-... and left alone.
for %%m in (*.rwx *.zip) do (
  set "model=%%m"
  set "extension=%%~xm"
  call :rescale
)
if defined codepage chcp %codepage% >nul
rd /s /q "%work%"
echo %rescaled% rescaled, %failed% failed
if not "%failed%"=="0" exit /b 1
exit /b 0

:rescale
rem A wildcard also matches *.rwx by a short name (x.rwxa is X~1.RWX): the extension is checked.
if /i not "%extension%"==".rwx" if /i not "%extension%"==".zip" exit /b 0
if /i "%model:~0,7%"=="scaled-" exit /b 0
rem The seven answers: the model, y, the new model, y and the factors. The names go in quotes,
rem which the program drops, so that a name with spaces or brackets is typed whole.
> "%answers%" echo "%model%"
>> "%answers%" echo y
>> "%answers%" echo "scaled-%model%"
>> "%answers%" echo y
type "%factors%" >> "%answers%"
"%QUENDIVAR%" < "%answers%" > "%said%"
set status=%errorlevel%
if "%status%"=="0" set /a rescaled+=1
if "%status%"=="0" echo "%model%": rescaled into "scaled-%model%"
if not "%status%"=="0" set /a failed+=1
if not "%status%"=="0" echo "%model%": not rescaled, exit status %status%
rem What the program said that matters here: a refusal of a name, a note on a factor it could
rem not use and, after a size, the line saying why ("That size ..."), and a failure report,
rem all its lines up to the wait for Enter.
set "report="
for /f "usebackq tokens=1,2*" %%a in ("%said%") do (
  if "%%a %%b"=="Unable to" set "report=1"
  if "%%a %%b"=="No file" set "report=1"
  if "%%a %%b"=="Press Enter" set "report="
  set "show="
  if defined report set "show=1"
  if "%%a"=="That" set "show=1"
  if "%%a"=="Uh....sorry," set "show=1"
  if defined show echo   %%a %%b %%c
)
exit /b 0

:usage
rd /s /q "%work%"
>&2 echo usage: rescale-all X Y Z, three factors separated by spaces, such as 2 2 2 or 1,5 1,5 1,5
exit /b 2
