@echo off
rem Double-click helper that undoes a patch: after the player confirms, it
rem copies ru_vek.dat.bak back over ru_vek.dat in this file's own folder,
rem checks the copy against the backup and keeps the backup. Any answer but
rem Y, or no answer at all, changes nothing.
setlocal
cd /d "%~dp0" 2>nul
set "code=1"
if not exist "ru_vek.dat.bak" goto no_backup
for %%F in ("ru_vek.dat.bak") do if "%%~zF"=="0" goto empty_backup

echo This puts the saved archive ru_vek.dat.bak back as ru_vek.dat, as the
echo game archive was before the last run of run_archive_patcher.cmd.
echo ru_vek.dat.bak itself is kept.
echo.
echo Close the game first.
echo.
set "answer="
set /p "answer=Put ru_vek.dat.bak back now? Type Y and press Enter: "
echo.
if /i not "%answer%"=="Y" goto cancelled

copy /y /b "ru_vek.dat.bak" "ru_vek.dat" >nul 2>nul
if errorlevel 1 goto copy_failed
fc /b "ru_vek.dat.bak" "ru_vek.dat" >nul 2>nul
if errorlevel 1 goto differs
echo Done: ru_vek.dat is back as it was before the last patch, and matches
echo ru_vek.dat.bak, which is kept.
set "code=0"
goto end

:no_backup
echo There is no ru_vek.dat.bak in this folder, so there is nothing to put
echo back. Nothing was changed.
goto end

:empty_backup
echo ru_vek.dat.bak is empty (0 bytes), so it cannot be put back.
echo Nothing was changed.
goto end

:cancelled
echo Cancelled. Nothing was changed.
goto end

:copy_failed
echo Could not copy ru_vek.dat.bak over ru_vek.dat. The game may still be
echo running, or Windows does not let you change files in this folder (common
echo under C:\Program Files). ru_vek.dat.bak is kept; close the game and run
echo this again.
goto end

:differs
echo The copy does not match ru_vek.dat.bak: the disk may be full or failing.
echo ru_vek.dat.bak is kept. Free some space and run this again.
goto end

:end
echo.
pause
endlocal & exit /b %code%
