@echo off
rem Installs marbek for this Windows user, without administrator rights: copies the program to
rem %LOCALAPPDATA%\Programs\marbek\marbek.exe and puts that folder on the user's PATH.
setlocal
set "DEST=%LOCALAPPDATA%\Programs\marbek"
if not exist "%DEST%" mkdir "%DEST%"
copy /y "%~dp0marbek-windows-amd64.exe" "%DEST%\marbek.exe" >nul
if errorlevel 1 (
  echo Could not copy marbek-windows-amd64.exe to %DEST%\marbek.exe: close marbek if it runs, and try again.
  pause
  exit /b 1
)
rem The user's own PATH only, read and written as it stands (setx would cut it at 1024 characters).
powershell -NoProfile -ExecutionPolicy Bypass -Command "$d = $env:DEST; $p = [Environment]::GetEnvironmentVariable('Path', 'User'); if (-not $p) { $p = '' }; if (($p -split ';') -notcontains $d) { [Environment]::SetEnvironmentVariable('Path', (($p.TrimEnd(';') + ';' + $d).TrimStart(';')), 'User') }"
if errorlevel 1 (
  echo marbek.exe is in %DEST%, but it could not be put on your PATH: run it as "%DEST%\marbek.exe".
  pause
  exit /b 1
)
echo marbek is installed in %DEST% and on your PATH.
echo Open a NEW PowerShell or Command Prompt window in your work folder and run:  marbek init
pause
