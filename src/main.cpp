#include <cstdio>
#include <cstdlib>  // defines __GLIBC__ on glibc systems

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <vector>

#include "cli/cli.h"
#include "update/selfupdate.h"
#include "util/platform.h"

#ifndef MARBEK_VERSION
#define MARBEK_VERSION "dev"
#endif
// The build's MARBEK_UPDATE_PUBLIC_KEY (CMake cache).
#ifndef MARBEK_UPDATE_PUBLIC_KEY
#define MARBEK_UPDATE_PUBLIC_KEY ""
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Framing and CSV reading allocate many large buffers in turn; keeping freed memory in the
  // process spares the kernel handing out (and zeroing) fresh pages for each of them.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  std::vector<std::string> args;
  try {
    args = marbek::util::StartProcess(argc, argv);
  } catch (const std::exception& e) {  // a file pattern that matches nothing
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  marbek::update::RemoveReplacedProgram();
  marbek::cli::SetVersion(MARBEK_VERSION);
  marbek::cli::SetUpdatePublicKey(MARBEK_UPDATE_PUBLIC_KEY);
  // A double-click opens a window that would close with the program, before its lines are read.
  bool own_window = marbek::util::OwnConsoleWindow();
  int status = marbek::cli::Execute(static_cast<int>(args.size()), arg_ptrs.data());
  if (own_window) {
    if (args.size() == 1) std::printf("\nTo set up this folder for marbek, run: marbek init\n");
    marbek::util::WaitForEnter();
  }
  return status;
}
