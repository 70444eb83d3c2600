@echo off
rem Rescales every .rwx model in this folder by the same three factors, each new model written
rem beside its original as scaled-NAME.rwx, and says how each run ended. Models named
rem scaled-... are left alone, so a second run does not scale them again.
rem Usage: rescale-all X Y Z    (put it beside quendivar.exe, or set QUENDIVAR to the program)
rem Exits 0 when every model was rescaled, 1 when any failed.
setlocal
if "%~3"=="" (
  echo usage: rescale-all X Y Z
  exit /b 2
)
set "x=%~1"
set "y=%~2"
set "z=%~3"
if not defined QUENDIVAR set "QUENDIVAR=%~dp0quendivar.exe"
set failed=0
rem The list is made before the first model is rescaled, so new models do not join it.
for /f "delims=" %%m in ('dir /b /a-d *.rwx') do call :rescale "%%m"
exit /b %failed%

:rescale
set "model=%~1"
if /i "%model:~0,7%"=="scaled-" exit /b 0
rem The seven answers, in a file of their own; the names go in quotes, which the program drops,
rem so that a name with spaces or brackets is typed whole.
set "answers=%TEMP%\quendivar-answers-%RANDOM%.txt"
> "%answers%" echo "%model%"
>> "%answers%" echo y
>> "%answers%" echo "scaled-%model%"
>> "%answers%" echo y
>> "%answers%" echo %x%
>> "%answers%" echo %y%
>> "%answers%" echo %z%
"%QUENDIVAR%" < "%answers%" > nul
set status=%errorlevel%
del "%answers%"
rem No brackets around these lines: a name may hold some.
if "%status%"=="0" echo "%model%": rescaled into "scaled-%model%"
if not "%status%"=="0" echo "%model%": failed with exit status %status%, run it by hand to see why
if not "%status%"=="0" set failed=1
exit /b 0
