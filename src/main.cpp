#include "cli/cli.h"

#ifndef MARBEK_VERSION
#define MARBEK_VERSION "dev"
#endif

int main(int argc, char** argv) {
  marbek::cli::SetVersion(MARBEK_VERSION);
  return marbek::cli::Execute(argc, argv);
}
