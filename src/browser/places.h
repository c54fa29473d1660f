#pragma once
// Where a browser is found on this platform: places_posix.cpp (Linux) and places_win.cpp.

#include <string>
#include <vector>

namespace marbek::browser {

// The snapshot build's folder in the snapshot store ("Linux_x64", "Win_x64") and the
// executable inside its unpacked archive, relative to the archive's root
// ("chrome-linux/chrome", "chrome-win/chrome.exe"); the archive is named after the first part.
const char* SnapshotPlatform();
const char* SnapshotExecutable();

// A regular file we may run.
bool IsExecutableFile(const std::string& path);

// A browser installed on the machine: its path, or empty after adding to `tried` what was
// looked for. Linux: chromium, chromium-browser, google-chrome on the PATH. Windows: Google
// Chrome, then Microsoft Edge, in their install folders below %ProgramFiles%,
// %ProgramFiles(x86)% and %LOCALAPPDATA%.
std::string FindInstalledBrowser(std::vector<std::string>* tried);

// What a seller does when no browser is found, in this platform's words.
const char* InstallBrowserHint();

}  // namespace marbek::browser
