// The install and removal commands with the real pnpm (tests/pnpm_peer, installed by
// scripts/setup), set through runtime_paths.pnpm, against a small npm registry on loopback that
// serves two packages packed here. HOME and the XDG folders lie in the test's temp folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "commands/packages/package_commands.h"
#include "package_fixture.h"
#include "store/projects.h"
#include "support/scoped_env.h"
#include "util/process.h"

namespace tarn_agent::commands::packages {
namespace {

namespace fs = std::filesystem;
namespace ws = infra::runtime_workspace;
namespace pk = infra::packages;
using packages_test::PackageCommandFixture;
using Strings = std::vector<std::string>;

// Output of a shell line run by the test itself (packing and hashing its fixtures).
std::string shell(const std::string& line) {
  // Stays empty if the shell cannot be started. The exit status is not passed on, so a caller has
  // only the output to go by.
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// An npm registry on 127.0.0.1 with one version of each package: its metadata at /<name>, its
// tarball at /tarballs/<name>.tgz.
class LoopbackRegistry {
 public:
  explicit LoopbackRegistry(const fs::path& dir) : dir_(dir) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The two routes cannot overlap, since the second pattern allows no slash after the first. The
    // tarball is read from disk at each request, so "/tarballs/semver.tgz" serves the file
    // semver.tgz in dir_.
    server_.Get(R"(/tarballs/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  res.set_content(zor_test::read_file_bytes(dir_ / req.matches[1].str()),
                                  "application/octet-stream");
                });
    server_.Get(R"(/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Runs on the server thread without a lock, so packages have to be added before a client
      // starts asking.
      auto it = metadata_.find(req.matches[1].str());
      if (it == metadata_.end()) {
        res.status = 404;
        res.set_content("{}", "application/json");
        return;
      }
      res.set_content(it->second, "application/json");
    });
    // Bound already: a connection made before the loop runs waits in the backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackRegistry() {
    // Stopping makes the listen loop return; without it the join would wait forever. Joining here
    // also ends the handlers before the members they use are destroyed.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // A package of one version; with `bin`, a program that prints the version.
  void add(const std::string& name, const std::string& version, bool bin) {
    // npm tarballs keep their files under a top folder named package, so the sources are laid out
    // that way and packed from the parent.
    const fs::path package = dir_ / ("src-" + name) / "package";
    fs::create_directories(package / "bin");
    // Left without its closing brace so that the bin entry can still be appended.
    std::string manifest = R"({"name":")" + name + R"(","version":")" + version + "\"";
    if (bin) {
      manifest += R"(,"bin":{")" + name + R"(":"bin/cli.js"})";
      // The temporary stream closes at the end of the statement, so the whole script is on disk
      // before it is made executable and packed.
      std::ofstream(package / "bin" / "cli.js")
          << "#!/usr/bin/env node\nconsole.log('" << version << "');\n";
      fs::permissions(package / "bin" / "cli.js", fs::perms::owner_all);
    }
    manifest += "}";
    std::ofstream(package / "package.json") << manifest;
    const fs::path tarball = dir_ / (name + ".tgz");
    shell("tar -czf '" + tarball.string() + "' -C '" + package.parent_path().string() +
          "' package");
    // npm's integrity format is the base64 of the raw digest, taken from the finished tarball. 64
    // bytes make 88 characters, more than the 76 at which base64 wraps, so -w0 is needed to keep a
    // line feed out of the JSON.
    const std::string integrity =
        "sha512-" + shell("openssl dgst -sha512 -binary '" + tarball.string() + "' | base64 -w0");
    // Reuses the manifest as the version entry: its last brace is cut off, dist is appended, and
    // the two closing braces end dist and the entry. The tarball address needs the bound port,
    // which the constructor has set by now.
    std::string entry = manifest.substr(0, manifest.size() - 1) + R"(,"dist":{"tarball":")" +
                        url() + "tarballs/" + name + R"(.tgz","integrity":")" + integrity + "\"}}";
    // Adding the same name again replaces its metadata, so there is one version per package, also
    // tagged latest.
    metadata_[name] = R"({"name":")" + name + R"(","dist-tags":{"latest":")" + version +
                      R"("},"versions":{")" + version + "\":" + entry + "}}";
  }

  // An unpacked package as it is (its files under `folder`), with the bin entries given.
  void add_folder(const std::string& name, const std::string& version, const fs::path& folder,
                  const std::string& bin_json) {
    const fs::path tarball = dir_ / (name + ".tgz");
    // Packing "." gives names such as ./bin/pnpm.cjs; the transform turns the leading dot into
    // package, giving package/bin/pnpm.cjs.
    shell("tar -czf '" + tarball.string() + "' --transform 's,^\\.,package,' -C '" +
          folder.string() + "' .");
    const std::string integrity =
        "sha512-" + shell("openssl dgst -sha512 -binary '" + tarball.string() + "' | base64 -w0");
    // Built from the arguments and not from the folder's package.json, so name, version and bin
    // have to describe what the folder holds.
    const std::string entry = R"({"name":")" + name + R"(","version":")" + version + R"(","bin":)" +
                              bin_json + R"(,"dist":{"tarball":")" + url() + "tarballs/" + name +
                              R"(.tgz","integrity":")" + integrity + "\"}}";
    metadata_[name] = R"({"name":")" + name + R"(","dist-tags":{"latest":")" + version +
                      R"("},"versions":{")" + version + "\":" + entry + "}}";
  }

 private:
  fs::path dir_;
  httplib::Server server_;
  int port_ = -1;
  std::map<std::string, std::string> metadata_;
  std::thread thread_;
};

// Member order matters: home_ comes before the variables made from it, and registry_ before
// registry_env_, which needs its port. The constructor body runs after all of them, so the
// registry is already up when packages are added.
class PackageInstallRealPnpm : public PackageCommandFixture {
 protected:
  PackageInstallRealPnpm() {
    registry_.add("semver", "7.6.3", true);
    registry_.add("is-number", "7.0.0", false);
    // Changes a copy and puts it back whole, so the other settings keep their values.
    auto settings = state_->settings.copy();
    settings.runtime_paths["pnpm"] = PNPM_PROGRAM;
    state_->settings.replace(settings);
  }

  fs::path home_ = dir_.path() / "home";
  zor_test::ScopedEnv home_env_{"HOME", home_.string()};
  zor_test::ScopedEnv data_{"XDG_DATA_HOME", (home_ / "data").string()};
  zor_test::ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
  zor_test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_ / "cache").string()};
  zor_test::ScopedEnv state_home_{"XDG_STATE_HOME", (home_ / "state").string()};
  // Only the folder part is kept; x merely stands for a file inside it.
  LoopbackRegistry registry_{dir_.make_parent("registry/x").parent_path()};
  zor_test::ScopedEnv registry_env_{"npm_config_registry", registry_.url()};
};

TEST_F(PackageInstallRealPnpm, ACliGoesIntoTheWorkspaceRunsAndGoesAgain) {
  auto rows = install_package(*app_, services(), PackageManager::kPnpm, PackageKind::kCli, "semver",
                              std::nullopt);
  ASSERT_TRUE(rows) << rows.error().display();
  // Taken before the removal below, which may add events of its own.
  const Strings lines = events();
  // The command line and the closing confirmation make two, so at least one line of pnpm's own
  // output must lie between them.
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "$ pnpm add --global semver");
  EXPECT_EQ(lines.back(), "semver を確認しました");
  const std::string program = ws::path_text(runtime() / "pnpm" / "semver");
  EXPECT_EQ(*rows,
            (Rows{{PackageManager::kPnpm, PackageKind::kCli, "semver", "7.6.3", {program}}}));
  // Running the installed program shows that its link and script work, beyond what the returned
  // row claims. The line feed comes from console.log.
  zor_core::process::Spec spec;
  spec.program = program;
  auto ran = zor_core::process::run(spec);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "7.6.3\n");

  auto removed = uninstall_package(*app_, services(), PackageManager::kPnpm, PackageKind::kCli,
                                   "semver", std::nullopt);
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_TRUE(removed->empty());
  EXPECT_FALSE(fs::exists(program));
}

TEST_F(PackageInstallRealPnpm, ALibraryIntoAProjectWithoutPackageJsonInitialisesItFirst) {
  const fs::path folder = dir_.make_parent("project/x").parent_path();
  // The project row supplies the id by which the install command finds the folder.
  auto project = zor_core::store::insert_project(*state_->store, "p", folder.string());
  ASSERT_TRUE(project);
  auto rows = install_package(*app_, services(), PackageManager::kPnpm, PackageKind::kLibrary,
                              "is-number", project->id);
  ASSERT_TRUE(rows) << rows.error().display();
  // The folder starts out empty, so the init has to come before the add.
  EXPECT_EQ(events().front(), "$ pnpm init");
  EXPECT_TRUE(fs::exists(folder / "package.json"));
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].manager, PackageManager::kPnpm);
  EXPECT_EQ((*rows)[0].kind, PackageKind::kLibrary);
  EXPECT_EQ((*rows)[0].name, "is-number");
}

}  // namespace
}  // namespace tarn_agent::commands::packages

namespace tarn_agent::commands::packages {
namespace {

// bootstrap_manager pnpm installs the pinned pnpm of tests/pnpm_peer from the loopback registry
// with the system's npm, into the workspace, where runtime detection then finds it.
class PnpmBootstrapRealNpm : public PackageCommandFixture {
 protected:
  fs::path home_ = dir_.path() / "home";
  zor_test::ScopedEnv home_env_{"HOME", home_.string()};
  zor_test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_ / "cache").string()};
  zor_test::ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
  // Auditing, funding notes and update checks would add requests or output that have nothing to do
  // with the install.
  zor_test::ScopedEnv audit_{"npm_config_audit", "false"};
  zor_test::ScopedEnv fund_{"npm_config_fund", "false"};
  zor_test::ScopedEnv notifier_{"npm_config_update_notifier", "false"};
  LoopbackRegistry registry_{dir_.make_parent("registry/x").parent_path()};
  zor_test::ScopedEnv registry_env_{"npm_config_registry", registry_.url()};
};

TEST_F(PnpmBootstrapRealNpm, PnpmGoesIntoTheWorkspaceAndIsFound) {
  // Going up twice from the program and into pnpm finds the package itself: from a/.bin/pnpm to
  // a/pnpm. The version given has to satisfy the pnpm@10 that is requested below.
  registry_.add_folder("pnpm", "10.34.10",
                       fs::path(PNPM_PROGRAM).parent_path().parent_path() / "pnpm",
                       R"({"pnpm":"bin/pnpm.cjs","pnpx":"bin/pnpx.cjs"})");
  auto rows = bootstrap_manager(*app_, services(), "pnpm");
  ASSERT_TRUE(rows) << rows.error().display();
  const std::string program = ws::path_text(runtime() / "pnpm" / "pnpm");
  const Strings lines = events();
  ASSERT_GT(lines.size(), 1u);
  // npm installs under the workspace's npm folder, while the program is expected in its pnpm
  // folder, so both places matter for the removal.
  EXPECT_EQ(lines.front(),
            "$ npm install --global --prefix " + ws::path_text(runtime() / "npm") + " pnpm@10");
  EXPECT_EQ(lines.back(), "pnpm を確認しました: " + program);
  zor_core::process::Spec spec;
  spec.program = program;
  spec.args = {"--version"};
  auto ran = zor_core::process::run(spec);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "10.34.10\n");
  // The result has rows for other runtimes too, so the row is found by name and checked before it
  // is read.
  const auto pnpm =
      std::find_if(rows->begin(), rows->end(), [](const auto& row) { return row.name == "pnpm"; });
  ASSERT_NE(pnpm, rows->end());
  EXPECT_EQ(pnpm->source, "managed");
  EXPECT_EQ(pnpm->managed_path, program);

  // Once there, nothing runs again.
  ASSERT_TRUE(bootstrap_manager(*app_, services(), "pnpm"));
  // Events pile up over the whole test, so only the last one tells what this second call did.
  EXPECT_EQ(events().back(), "pnpm は導入済みです");

  // And the removal takes npm's whole install with the link, so detection stops reporting it.
  auto removed = uninstall_manager(*app_, services(), "pnpm");
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(events().back(), "pnpm を削除しました");
  // symlink_status does not follow the link, so a link left behind with its target gone would
  // still be noticed; a plain exists would miss it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(program)));
  EXPECT_FALSE(fs::exists(runtime() / "npm"));
  const auto after = std::find_if(removed->begin(), removed->end(),
                                  [](const auto& row) { return row.name == "pnpm"; });
  ASSERT_NE(after, removed->end());
  // The row remains after the removal. A pnpm elsewhere on the machine may still be detected, so
  // the check only rules out the managed one.
  EXPECT_NE(after->source, "managed");
  EXPECT_EQ(after->managed_path, std::nullopt);
}

}  // namespace
}  // namespace tarn_agent::commands::packages
