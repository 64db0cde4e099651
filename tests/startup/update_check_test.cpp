// The updater's checks: the manifest, version order, and archives signed by the minisign
// program (a real signer): a good signature passes; a flipped byte, another key or another
// trusted comment is refused.
#include "infra/updater/update_check.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace tarn_agent::infra::updater {
namespace update_check_test {

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair in a temp folder; signs files with the minisign program.
class Signer {
 public:
  explicit Signer(const zor_test::TempDir& dir, const std::string& name) : dir_(dir), name_(name) {
    const std::string cmd = "cd '" + dir.path().string() + "' && minisign -G -W -p " + name +
                            ".pub -s " + name + ".key >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string public_key() const {
    return base64(zor_test::read_file_bytes(dir_.path() / (name_ + ".pub")));
  }
  std::string sign(const std::string& data, const std::string& comment = "v1") const {
    dir_.write("archive.tar.gz", data);
    const std::string cmd = "cd '" + dir_.path().string() + "' && minisign -S -s " + name_ +
                            ".key -m archive.tar.gz -t '" + comment + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return base64(zor_test::read_file_bytes(dir_.path() / "archive.tar.gz.minisig"));
  }

 private:
  const zor_test::TempDir& dir_;
  std::string name_;
};

TEST(UpdateSignature, MinisignSignaturesAreCheckedWholly) {
  zor_test::TempDir dir;
  Signer release(dir, "release");
  Signer other(dir, "other");
  const std::string data = "archive bytes\x01\x02";
  const std::string signature = release.sign(data);
  // A whole minisign public key file: its comment names the key id in hex without leading
  // zeros, so its length varies from key to key; the key line is always 56 characters.
  const std::string pub = zor_test::read_file_bytes(dir.path() / "release.pub");
  ASSERT_EQ(pub.rfind("untrusted comment: minisign public key ", 0), 0u) << pub;
  ASSERT_EQ(pub.size() - pub.find('\n') - 1, 57u) << pub;  // the key line and its newline

  EXPECT_TRUE(verify_minisign(release.public_key(), signature, data));

  std::string flipped = data;
  flipped[3] ^= 1;
  EXPECT_EQ(verify_minisign(release.public_key(), signature, flipped).error(),
            "the signature does not match the file");
  EXPECT_EQ(verify_minisign(other.public_key(), signature, data).error(),
            "the signature was made with another key");

  // The trusted comment swapped for another signature's: the global signature fails.
  std::string file = zor_test::read_file_bytes(dir.path() / "archive.tar.gz.minisig");
  const auto at = file.find("trusted comment: v1");
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 19, "trusted comment: v2");
  EXPECT_EQ(verify_minisign(release.public_key(), base64(file), data).error(),
            "the trusted comment does not match its signature");
  EXPECT_EQ(verify_minisign(release.public_key(), "not base64!", data).error(),
            "the signature is not base64");
}

TEST(UpdateVersion, NewerBySemanticVersion) {
  struct Case {
    const char* candidate;
    const char* current;
    std::optional<bool> newer;
  };
  for (const Case& c :
       {Case{"0.15.1", "0.15.0", true}, Case{"v0.16.0", "0.15.0", true},
        Case{"0.15.0", "0.15.0", false}, Case{"0.14.9", "0.15.0", false},
        Case{"0.15.10", "0.15.9", true}, Case{"1.0.0", "1.0.0-rc.1", true},
        Case{"1.0.0-rc.2", "1.0.0-rc.10", false}, Case{"1.0.0-rc.1", "1.0.0-beta", true},
        Case{"1.0.0+build.5", "1.0.0", false}, Case{"1.0", "0.15.0", std::nullopt},
        Case{"01.0.0", "0.15.0", std::nullopt}, Case{"x", "0.15.0", std::nullopt}}) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  }
}

TEST(UpdateManifestReader, ReadsTheLinuxEntry) {
  auto manifest = read_update_manifest(
      R"({"version":"0.16.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
          "platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"c2ln"},
                       "windows-x86_64":{"url":"x","signature":"y"}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.16.0");
  EXPECT_EQ(manifest->notes, "n");
  EXPECT_EQ(manifest->date, "2026-01-01T00:00:00Z");
  EXPECT_EQ(manifest->url, "https://h/a.tar.gz");
  EXPECT_EQ(manifest->signature, "c2ln");

  EXPECT_EQ(read_update_manifest(R"({"version":"1.0.0","platforms":{}})").error(),
            "the update manifest has no linux-x86_64 entry");
  EXPECT_EQ(read_update_manifest("[]").error(), "the update manifest is not an object");
  EXPECT_EQ(read_update_manifest(R"({"platforms":{}})").error(),
            "the update manifest has no version");
}

}  // namespace update_check_test
}  // namespace tarn_agent::infra::updater
