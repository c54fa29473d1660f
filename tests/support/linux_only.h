#pragma once
// MARBEK_LINUX_ONLY("reason") opens a test that cannot run in the Windows suite under Wine, with
// the reason. The Linux suite runs it; the Windows suite's copy of this header skips it.

#define MARBEK_LINUX_ONLY(reason) static_cast<void>(reason)
