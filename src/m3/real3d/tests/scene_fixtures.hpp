// Generated fixtures of the real3d folder, made once per build folder by a python3 script of the
// tests folder (Debian's, which has numpy), under a file lock so that test processes running side
// by side share one copy, and made again when the script is newer:
//  - scene_gen.py: frame dumps, VROM images and the scenes expected of them;
//  - game_ram_gen.py: game RAM images and a program ROM with model names;
// and other folders' tests make theirs with it too (the software 3D renderer's texel oracle).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include "support/build_paths.hpp"

namespace m3::testing {

inline std::filesystem::path generated(const std::string& script, const std::string& folder,
                                       const std::string& script_folder = "src/m3/real3d/tests") {
  namespace fs = std::filesystem;
  const fs::path maker = fs::path(testsupport::source_dir()) / script_folder / script;
  const fs::path dir = fs::path(testsupport::binary_dir()) / "fixtures" / folder;
  fs::create_directories(dir);
  const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("can't lock " + dir.string());
  std::error_code ec;
  // The scene generator takes its oracle from scene_reference.py beside it.
  const fs::path helper = maker.parent_path() / "scene_reference.py";
  const bool fresh = fs::exists(dir / ".done", ec) &&
                     fs::last_write_time(dir / ".done", ec) >= fs::last_write_time(maker, ec) &&
                     fs::last_write_time(dir / ".done", ec) >= fs::last_write_time(helper, ec);
  int rc = 0;
  std::string cmd;
  if (!fresh) {
    cmd = "/usr/bin/python3 '" + maker.string() + "' '" + dir.string() + "'";
    rc = std::system(cmd.c_str());
    if (rc == 0) ::close(::open((dir / ".done").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  if (rc != 0) throw std::runtime_error("a fixture generator failed: " + cmd);
  return dir;
}

inline std::filesystem::path scene_fixtures() {
  return generated("scene_gen.py", "real3d");
}
inline std::filesystem::path game_ram_fixtures() {
  return generated("game_ram_gen.py", "game_ram");
}

}  // namespace m3::testing
