// Profile folders: creating and locking ours, and clearing those of runs that were killed.

#include "browser/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "browser/browser.h"
#include "browser/platform.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::browser {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockFile = "marbek.lock";
constexpr int kNameLength = 8;
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr auto kUnlockedAgeLimit = std::chrono::hours(24);

bool IsProfileName(const std::string& name) {
  return name.size() == kNameLength && name.find_first_not_of(kNameChars) == std::string::npos;
}

// A new directory with a random name below the profiles folder.
std::string MakeProfileDir() {
  std::string parent = ProfilesFolder();
  util::MakeDirs(parent, 0700);
  // Another user may have made the folder first, or planted a link to a folder of theirs.
  try {
    RequireOwnFolder(parent, true);
  } catch (const Error& e) {
    throw Error(fmt::format("refusing the profiles folder {} (remove it, or set TMPDIR to a folder of your own)",
                            e.what()));
  }
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name;
    for (int i = 0; i < kNameLength; ++i) name += kNameChars[rd() % (sizeof kNameChars - 1)];
    std::string dir = util::JoinPath(parent, name);
    if (util::MakeNewPrivateDir(dir)) return dir;
  }
  throw Error("creating browser profile directory: no free name");
}

bool OlderThan(const fs::path& dir, std::chrono::hours limit) {
  std::error_code ec;
  auto written = fs::last_write_time(dir, ec);
  return !ec && fs::file_time_type::clock::now() - written > limit;
}

// Removes one folder when its owner has gone; one in use is left alone.
void RemoveIfStale(const fs::path& dir) {
  std::error_code ec;
  std::string lock_path = util::PathText(dir / kLockFile);
  if (!fs::exists(fs::symlink_status(lock_path, ec))) {
    if (OlderThan(dir, kUnlockedAgeLimit)) fs::remove_all(dir, ec);
    return;
  }
  LockHandle lock = LockIfFree(lock_path);
  if (lock == kNoLock) return;
  fs::remove_all(dir, ec);
  ReleaseLock(lock);
}

}  // namespace

std::string ProfilesFolder() { return util::JoinPath(util::TempDir(), ProfilesFolderName()); }

Profile Profile::Create() {
  Profile p;
  p.path_ = MakeProfileDir();
  // Locked under another name first, so that no sweep ever sees an unlocked lock file of a
  // live folder.
  std::string lock_path = util::JoinPath(p.path_, kLockFile);
  try {
    p.lock_ = CreateLockFile(lock_path + ".new");
    fs::rename(util::FsPath(lock_path + ".new"), util::FsPath(lock_path));
  } catch (const std::exception& e) {
    p.Remove();
    throw Error(std::string("creating browser profile directory: ") + e.what());
  }
  return p;
}

Profile::~Profile() { Release(); }

Profile::Profile(Profile&& other) noexcept : path_(std::move(other.path_)), lock_(other.lock_) {
  other.lock_ = kNoLock;
  other.path_.clear();
}

Profile& Profile::operator=(Profile&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    lock_ = other.lock_;
    other.lock_ = kNoLock;
    other.path_.clear();
  }
  return *this;
}

void Profile::Release() {
  ReleaseLock(lock_);
  lock_ = kNoLock;
}

void Profile::Remove() {
  // The lock goes first: Windows removes no folder while a file in it is open.
  Release();
  if (!path_.empty()) util::RemoveTree(path_);
}

void RemoveStaleProfiles() {
  // Sweeping a folder that is not ours would remove another folder's contents; creating our
  // profile refuses it with the reason.
  try {
    RequireOwnFolder(ProfilesFolder(), true);
  } catch (const Error&) {
    return;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(util::FsPath(ProfilesFolder()), ec)) {
    std::error_code ec2;
    if (!IsProfileName(util::PathText(entry.path().filename())) || !entry.is_directory(ec2) || entry.is_symlink(ec2)) continue;
    RemoveIfStale(entry.path());
  }
}

}  // namespace marbek::browser
