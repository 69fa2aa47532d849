@echo off
rem Double-click helper for archive_patcher.exe. It first checks what it can
rem see for itself and, where something is wrong, says what to do without
rem running the program. Then it runs the program in this file's own folder
rem and tells from the exit code alone what happened. The window stays open
rem until a key is pressed.
setlocal
cd /d "%~dp0" 2>nul
set "here=%~dp0"
set "here_short=%~sdp0"

rem cmd cannot make a network (\\server\share) folder current; the program
rem must then not run at all, rather than run in some other folder.
if not exist ".\archive_patcher.exe" goto no_program
rem Explorer runs a file from inside a zip in a temporary folder of its own.
if /i not "%here:.zip\=%"=="%here%" goto not_unpacked
if not defined TEMP goto unpacked
for %%T in ("%TEMP%\.") do set "temp_short=%%~sfT\"
call set "outside_temp=%%here_short:%temp_short%=%%"
if /i not "%outside_temp%"=="%here_short%" goto not_unpacked
:unpacked
if not exist "ru_vek.dat" goto no_archive
if not exist "ru.png" if exist "ru.png.png" goto double_extension
if not exist "ru.png" goto no_picture
for %%F in ("ru.png") do if "%%~zF"=="0" goto empty_picture
for %%F in ("ru_vek.dat") do set "attributes=%%~aF"
if /i "%attributes:~1,1%"=="r" goto read_only

echo Patching has started. A large game archive can take a minute.
echo Keep this window open until it says that it is done.
echo.
".\archive_patcher.exe"
set "code=%ERRORLEVEL%"
if "%code%"=="0" goto patched
if "%code%"=="1" goto refused
goto abnormal

:patched
echo Done: your picture is now in the game.
echo.
echo The game's archive as it was before is saved as ru_vek.dat.bak in this
echo folder. Copy ru_vek.dat.bak somewhere safe, such as your Documents: it is
echo your way back to the game as it was.
echo.
echo Running this again adds the picture to the archive again and replaces
echo ru_vek.dat.bak. To use another picture, first undo with
echo restore_archive.cmd, then put the new ru.png here and run this again.
goto end

:refused
echo Nothing was changed: the program did not patch ru_vek.dat.
echo.
echo The most likely reasons:
echo - The game is running. Close it and run this again.
echo - Windows does not let you change files in this folder. That is common
echo   when the game is under C:\Program Files. See README.txt.
echo - The disk is full.
echo - This ru_vek.dat is not the game archive this program is for.
echo - An earlier run was interrupted. Run restore_archive.cmd first to put
echo   the saved archive back, then run this again.
goto end

:abnormal
echo The program did not finish normally (exit code %code%).
echo This window cannot tell what state ru_vek.dat is in. If the game does not
echo start, run restore_archive.cmd to put ru_vek.dat.bak back.
goto end

:no_program
echo archive_patcher.exe is not in the same folder as this file.
echo Unpack all files of the zip into the game folder, on a disk of this
echo computer (not a network folder), and run this file from there.
goto not_run

:not_unpacked
echo This was started from inside the zip, or from a temporary folder.
echo Unpack the zip first: right-click it, choose "Extract All", and extract
echo into the game folder, the folder that holds ru_vek.dat. Then run
echo run_archive_patcher.cmd from there.
goto not_run

:no_archive
echo There is no ru_vek.dat here, so this is not the game folder.
echo Unpack the zip into the game folder, the folder that holds ru_vek.dat,
echo and run this file from there. README.txt says how to find that folder.
goto not_run

:double_extension
echo Your picture is named ru.png.png. Windows hides the ending .png, so it
echo shows as ru.png. Rename it to ru (Windows keeps the hidden .png), then
echo run this again.
goto not_run

:no_picture
echo There is no ru.png here. Put your picture in this folder, named ru.png,
echo then run this again.
goto not_run

:empty_picture
echo ru.png is empty (0 bytes). Put your picture here as ru.png again, then
echo run this again.
goto not_run

:read_only
echo ru_vek.dat is marked read-only, so it cannot be patched. Right-click it,
echo choose Properties, clear "Read-only", click OK, then run this again.
goto not_run

:not_run
echo.
echo Nothing was changed.
set "code=2"

:end
echo.
pause
endlocal & exit /b %code%
