// The CA store chosen for the distribution families' layouts, in a scratch
// directory that stands in for the system's places.
#include "transport/ca_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using httpclient::CaLocations;
using httpclient::CaStore;
using httpclient::SelectCaStore;
namespace fs = std::filesystem;

class CaStoreTest : public ::testing::Test {
 protected:
  CaStoreTest() {
    root_ = fs::temp_directory_path() /
            ("ca-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The places in the order the system's are tried: three bundles, two
    // directories.
    where_.bundles = {Path("debian.crt"), Path("fedora.crt"), Path("alpine.pem")};
    where_.dirs = {Path("ssl-certs"), Path("pki-certs")};
  }
  ~CaStoreTest() override { fs::remove_all(root_); }

  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  void File(const std::string& name) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << "-----BEGIN CERTIFICATE-----\n";
  }

  fs::path root_;
  CaLocations where_;
};

TEST_F(CaStoreTest, DefaultsPerLayout) {
  struct Row {
    const char* layout;
    std::vector<std::string> files;  // made under the root
    std::vector<std::string> links;  // "link=target" directory links
    std::string file, dir;           // the store chosen, names under the root
  };
  const Row rows[] = {
      // Both written by update-ca-certificates: the hashed directory stands in.
      {"Debian", {"debian.crt", "ssl-certs/5a4d6896.0", "ssl-certs/ISRG.pem"}, {}, "", "ssl-certs"},
      // /etc/ssl/certs a link to a directory with the bundle and no hashes.
      {"Fedora",
       {"pki-certs/ca-bundle.crt", "fedora.crt"},
       {"ssl-certs=pki-certs"},
       "fedora.crt",
       ""},
      {"distroless", {"debian.crt"}, {}, "debian.crt", ""},
      {"Alpine, second bundle", {"alpine.pem", "ssl-certs/cert.pem"}, {}, "alpine.pem", ""},
      {"the first bundle wins", {"fedora.crt", "alpine.pem"}, {}, "fedora.crt", ""},
      {"a hashed CRL or odd names are no certificates",
       {"ssl-certs/5a4d6896.r0", "ssl-certs/5a4d6896.", "ssl-certs/5A4D6896.0",
        "ssl-certs/5a4d689.0", "alpine.pem"},
       {},
       "alpine.pem",
       ""},
      {"second directory hashed", {"pki-certs/0123abcd.1"}, {}, "", "pki-certs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const std::string& f : row.files) File(f);
    for (const std::string& l : row.links) {
      const size_t eq = l.find('=');
      fs::create_directory_symlink(Path(l.substr(eq + 1)), Path(l.substr(0, eq)));
    }
    const CaStore s = SelectCaStore("", "", where_);
    EXPECT_TRUE(s.err.ok()) << s.err.Text();
    EXPECT_EQ(s.file, row.file.empty() ? "" : Path(row.file));
    EXPECT_EQ(s.dir, row.dir.empty() ? "" : Path(row.dir));
  }
}

TEST_F(CaStoreTest, EachVariableReplacesItsOwnDefaultOnly) {
  File("debian.crt");
  File("ssl-certs/5a4d6896.0");
  // The named file, and the default directory beside it.
  CaStore s = SelectCaStore("/ca/mine.pem", "", where_);
  EXPECT_EQ(s.file, "/ca/mine.pem");
  EXPECT_EQ(s.dir, Path("ssl-certs"));
  // The named directory, and the default bundle beside it: a directory the
  // caller chose does not stand in for the system's bundle.
  s = SelectCaStore("", "/ca/dir:/ca/other", where_);
  EXPECT_EQ(s.file, Path("debian.crt"));
  EXPECT_EQ(s.dir, "/ca/dir:/ca/other");
  // Both named: taken as given, even where nothing exists.
  s = SelectCaStore("/nowhere.pem", "/nowhere", CaLocations{});
  EXPECT_EQ(s.file, "/nowhere.pem");
  EXPECT_EQ(s.dir, "/nowhere");
  EXPECT_TRUE(s.err.ok());
}

TEST_F(CaStoreTest, NoStoreAtAllIsAnErrorThatNamesTheVariable) {
  // A certificate directory without hashed names, a bundle path that is a
  // directory: nothing to verify against.
  File("ssl-certs/ca-bundle.crt");
  fs::create_directories(Path("debian.crt"));
  const CaStore s = SelectCaStore("", "", where_);
  EXPECT_EQ(s.file, "");
  EXPECT_EQ(s.dir, "");
  ASSERT_FALSE(s.err.ok());
  EXPECT_NE(s.err.Text().find("no CA certificates found"), std::string::npos) << s.err.Text();
  EXPECT_NE(s.err.Text().find("SSL_CERT_FILE"), std::string::npos) << s.err.Text();
}

}  // namespace
