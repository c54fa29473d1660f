#pragma once
// Windows only: UTF-8 <-> UTF-16 for the wide (…W) system calls, and their error texts.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace marbek::util {

std::wstring Widen(std::string_view utf8);

// A path for the wide file calls: Widen's, and when the whole path is longer than Windows' old
// limit (a folder deep in OneDrive, say), absolute in the \\?\ form that lifts it
// (\\?\UNC\server\share\... for a share). Every call that takes a path uses it.
std::wstring WidePath(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for a GetLastError() code, first letter lower-cased, no trailing period.
std::string WinErrorText(DWORD code);

// The command line that starts `executable` with `args`: each quoted so that CommandLineToArgvW
// and the C runtime read it back unchanged.
std::wstring CommandLine(const std::string& executable, const std::vector<std::string>& args);

}  // namespace marbek::util
