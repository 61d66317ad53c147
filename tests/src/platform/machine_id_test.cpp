#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace pelu::platform {
namespace {

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(MachineId, DigestIsHmacSha256KeyedWithTheIdentifier) {
  // HMAC-SHA-256(key "com.morvanta.pelu", "0123456789abcdef0123456789abcdef"), computed with openssl dgst.
  EXPECT_EQ(machine_id_digest("0123456789abcdef0123456789abcdef"),
            "5d4f7fd24a9ac33398499a03d08f3fe5c61dab4d3d50584bd6b1b64637049809");
}

TEST(MachineId, FirstReadableSourceWins) {
  testing::TempDir dir;
  auto first = dir / "machine-id";
  auto second = dir / "dbus-machine-id";
  write(second, "fedcba9876543210\n");
  // Missing first file: the second is used.
  EXPECT_EQ(get_machine_id({first, second}), machine_id_digest("fedcba9876543210"));
  // An empty or blank first file does not count.
  write(first, "  \n");
  EXPECT_EQ(get_machine_id({first, second}), machine_id_digest("fedcba9876543210"));
  // The first line, white space around it removed.
  write(first, " 0123456789abcdef \nsecond line\n");
  EXPECT_EQ(get_machine_id({first, second}), machine_id_digest("0123456789abcdef"));
  // The raw id never comes back.
  EXPECT_EQ(get_machine_id({first, second}).find("0123456789abcdef"), std::string::npos);
}

TEST(MachineId, FallbackWhenNothingCanBeRead) {
  testing::TempDir dir;
  EXPECT_EQ(get_machine_id({dir / "none", dir / "neither"}), "generic-kalm-id");
  EXPECT_EQ(get_machine_id({}), "generic-kalm-id");
}

}  // namespace
}  // namespace pelu::platform
