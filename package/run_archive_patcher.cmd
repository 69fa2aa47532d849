@echo off
rem Double-click helper: runs archive_patcher.exe in this file's own folder,
rem tells from its exit status alone what happened, and keeps the window open
rem until a key is pressed.
setlocal
cd /d "%~dp0"
rem cmd cannot make a network (\\server\share) folder current; then the
rem program must not run at all, rather than run in some other folder.
if not exist ".\archive_patcher.exe" goto elsewhere
".\archive_patcher.exe"
if errorlevel 1 goto failed
echo Patched: ru_vek.dat now serves ru.png in place of STG_Player01.png.
echo The archive as it was before this run is saved as ru_vek.dat.bak.
goto done
:elsewhere
echo Nothing was patched: archive_patcher.exe is not in the current folder.
echo Keep this file beside it, in the game folder on a local disk.
goto done
:failed
echo Nothing was patched: ru_vek.dat is as it was.
echo See README.txt for the reasons a run fails.
:done
pause
