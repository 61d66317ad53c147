// A small tmpfs mounted on a fresh folder, for tests of a full disk. Mounting
// needs the right to (root here); where it is missing, `mounted()` is false
// and the test skips itself. The mount is detached and the folder removed
// when the object goes.
#pragma once

#include <sys/mount.h>

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>

namespace pelu::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() / ("pelu-disk-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace pelu::testing
