// The generated Real3D scenes: frame dumps, VROM images and the scenes expected of them, made once
// per build folder by scene_gen.py (Debian's python3 with numpy), under a file lock so that test
// processes running side by side share one copy. Remade when the generator is newer.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace m3::testing {

inline std::filesystem::path scene_fixtures() {
  namespace fs = std::filesystem;
  const fs::path maker = fs::path(QUARREND_SOURCE_DIR) / "src/m3/real3d/tests/scene_gen.py";
  const fs::path dir = fs::path(QUARREND_BINARY_DIR) / "fixtures" / "real3d";
  fs::create_directories(dir);
  const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("can't lock " + dir.string());
  std::error_code ec;
  const bool fresh = fs::exists(dir / ".done", ec) && fs::last_write_time(dir / ".done", ec) >= fs::last_write_time(maker, ec);
  int rc = 0;
  std::string cmd;
  if (!fresh) {
    cmd = "/usr/bin/python3 '" + maker.string() + "' '" + dir.string() + "'";
    rc = std::system(cmd.c_str());
    if (rc == 0) ::close(::open((dir / ".done").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  if (rc != 0) throw std::runtime_error("the scene generator failed: " + cmd);
  return dir;
}

}  // namespace m3::testing
