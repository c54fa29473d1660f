#pragma once
// The Windows suite's MARBEK_LINUX_ONLY (see support/linux_only.h): the test is skipped, with
// its reason in the log.

#include <gtest/gtest.h>

#define MARBEK_LINUX_ONLY(reason) GTEST_SKIP() << "Linux only: " << (reason)
