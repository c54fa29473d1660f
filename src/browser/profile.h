#pragma once
// The browser's profile folders: <temp>/marbek-chromium-<uid>/<8 random characters> (Windows:
// <temp>/marbek-chromium/...), the parent refused unless only this user can use it. Each holds
// a lock file that the marbek process owning it keeps locked while it lives, so that a folder
// left behind by a killed run can be told from one in use and removed at the next start.

#include <string>

namespace marbek::browser {

class Profile {
 public:
  // Creates a fresh profile folder and locks it as ours.
  static Profile Create();
  Profile() = default;
  ~Profile();  // releases the lock, leaves the folder
  Profile(Profile&& other) noexcept;
  Profile& operator=(Profile&& other) noexcept;
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  const std::string& path() const { return path_; }
  // Releases the lock, then removes the folder. Errors are ignored.
  void Remove();

 private:
  void Release();

  std::string path_;
  int lock_ = -1;  // an open descriptor holding the lock
};

// The folder all our profiles live in.
std::string ProfilesFolder();

}  // namespace marbek::browser
