// The Debian package from outside, as an operator meets it: built from this
// build with cpack, checked by lintian, installed with dpkg, the installed
// worker run as the lorvane account through the installed stand-in station
// until a demo asset is done, then removed and purged, leaving nothing.
//
// Installing needs root; the test skips otherwise, and also when this
// machine already has something of the package's (the package itself, the
// lorvane account, /etc/lorvane or /var/lib/lorvane), which it must not
// touch. Runs of it at once on one machine take turns (a lock file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/main/worker_process.hpp"
#include "tests/packaging/packaging_support.hpp"
#include "tests/support/host_db.hpp"

namespace lorvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* k_package = "lorvane-worker";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Installed, or removed with its configuration left.
bool package_installed() {
  const Finished status = run_program({"dpkg-query", "-W", "-f=${Status}", k_package});
  return status.status == 0 && status.output.find("not-installed") == std::string::npos;
}

bool account_exists(const char* name) {
  return run_program({"getent", "passwd", name}).status == 0;
}
bool group_exists(const char* name) { return run_program({"getent", "group", name}).status == 0; }

// Why this machine cannot take the test, or nothing.
std::optional<std::string> why_not_here() {
  if (::geteuid() != 0) {
    return "installing a package needs root (the suite runs as root in CI)";
  }
  for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-shlibdeps", "cpack", "setpriv", "readelf"}) {
    if (run_program({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
      return std::string(tool) + " is not installed";
    }
  }
  if (package_installed()) {
    return "the package is installed on this machine; the test leaves it alone";
  }
  if (account_exists("lorvane") || group_exists("lorvane")) {
    return "this machine has a lorvane account or group; the test would remove it";
  }
  for (const char* path : {"/etc/lorvane", "/var/lib/lorvane"}) {
    if (fs::exists(path)) {
      return std::string(path) + " exists on this machine; the test would remove it";
    }
  }
  return std::nullopt;
}

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) {
      // One run at a time on this machine: the package is installed system-wide.
      m_lock = ::open("/tmp/lorvane-debian-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (m_lock >= 0) {
        (void)::flock(m_lock, LOCK_EX);
      }
    }
    if (auto why = why_not_here()) {
      GTEST_SKIP() << *why;
    }
  }

  void TearDown() override {
    if (m_installed) {
      // Whatever failed, nothing stays installed.
      (void)run_program({"dpkg", "--purge", k_package});
    }
    if (m_lock >= 0) {
      ::close(m_lock);
    }
  }

  // Builds the package into the test's folder; its path.
  fs::path build_package() {
    const fs::path out = m_dir.path() / "package";
    const Finished built =
        run_program({"cpack", "--config", std::string(LORVANE_BUILD_DIR) + "/CPackConfig.cmake",
                     "-G", "DEB", "-B", out.string()});
    EXPECT_EQ(built.status, 0) << built.output;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() == ".deb") {
        return entry.path();
      }
    }
    ADD_FAILURE() << "no .deb in " << out << ": " << built.output;
    return {};
  }

  TempDir m_dir;
  int m_lock = -1;
  bool m_installed = false;
};

TEST_F(DebianPackage, InstallsRunsAsItsOwnAccountAndPurgesClean) {
  const fs::path deb = build_package();
  ASSERT_FALSE(deb.empty());
  EXPECT_THAT(deb.filename().string(),
              HasSubstr(std::string(k_package) + "_" + LORVANE_PROJECT_VERSION + "_"));

  // What it holds and what it asks for.
  const std::string contents = run_program({"dpkg-deb", "--contents", deb.string()}).output;
  for (const std::string& program : listed_programs()) {
    EXPECT_THAT(contents, HasSubstr(" ./usr/bin/" + program + "\n")) << program;
  }
  for (const std::string& program : listed_programs()) {
    EXPECT_THAT(contents, HasSubstr(" ./usr/share/man/man1/" + program + ".1.gz\n")) << program;
  }
  for (const char* file :
       {"./usr/lib/systemd/system/lorvane-worker.service",
        "./usr/lib/systemd/system/lorvane-worker@.service",
        "./usr/lib/systemd/system/lorvane-console.service",
        "./usr/lib/systemd/system/lorvane-metrics.service",
        "./usr/lib/systemd/system/lorvane-metrics.timer", "./etc/lorvane/worker.env",
        "./usr/share/doc/lorvane-worker/README.md", "./usr/share/doc/lorvane-worker/copyright",
        "./usr/share/doc/lorvane-worker/changelog.gz"}) {
    EXPECT_THAT(contents, HasSubstr(std::string(" ") + file + "\n")) << file;
  }
  EXPECT_THAT(contents, Not(HasSubstr("/usr/local")));
  const std::string depends = run_program({"dpkg-deb", "--field", deb.string(), "Depends"}).output;
  for (const char* dependency : {"adduser", "libc6", "libsqlite3-0", "libcurl4", "libvips42"}) {
    EXPECT_THAT(depends, HasSubstr(dependency)) << depends;
  }
  EXPECT_EQ(run_program({"dpkg-deb", "--info", deb.string(), "conffiles"}).output,
            "/etc/lorvane/worker.env\n");
  // The description names every operator tool of the list.
  const std::string description =
      run_program({"dpkg-deb", "--field", deb.string(), "Description"}).output;
  for (const std::string& program : listed_programs()) {
    if (program != "lorvane-worker" && program != "lorvane-station-standin" &&
        program != "lorvane-demo-host") {
      EXPECT_THAT(description, HasSubstr(program.substr(std::string("lorvane-").size())))
          << description;
    }
  }

  if (run_program({"sh", "-c", "command -v lintian"}).status == 0) {
    const Finished lint =
        run_program({"lintian", "--fail-on", "error", "--tag-display-limit", "0", deb.string()});
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_THAT(lint.output, Not(HasSubstr("E: "))) << lint.output;
  } else {
    std::cout << "[ NOTE     ] lintian is not installed: the package was not linted\n";
  }

  // Installed: the programs, stripped; the account and its state folder.
  m_installed = true;
  const Finished installed = run_program({"dpkg", "-i", deb.string()});
  ASSERT_EQ(installed.status, 0) << installed.output;
  // A first installation says what to do next; the installed unit does not
  // ask for the account the package made.
  EXPECT_THAT(installed.output, HasSubstr("Next steps:"));
  EXPECT_THAT(installed.output,
              HasSubstr("sudo -u lorvane lorvane-check --env-file /etc/lorvane/worker.env"));
  EXPECT_THAT(installed.output, HasSubstr("systemctl enable --now lorvane-worker"));
  EXPECT_THAT(read_text("/usr/lib/systemd/system/lorvane-worker.service"),
              HasSubstr("made by the Debian package"));
  const Finished manual = run_program({"sh", "-c", "zcat /usr/share/man/man1/lorvane-check.1.gz"});
  EXPECT_THAT(manual.output, HasSubstr(".TH LORVANE-CHECK 1"));
  EXPECT_THAT(manual.output, HasSubstr("\\-\\-before\\-start"));
  ASSERT_TRUE(account_exists("lorvane"));
  const struct passwd* account = ::getpwnam("lorvane");
  ASSERT_NE(account, nullptr);
  EXPECT_LT(account->pw_uid, 1000u) << "a system account";
  struct stat state {};
  ASSERT_EQ(::stat("/var/lib/lorvane", &state), 0);
  EXPECT_EQ(state.st_uid, account->pw_uid);
  struct stat settings {};
  ASSERT_EQ(::stat("/etc/lorvane/worker.env", &settings), 0);
  EXPECT_EQ(settings.st_mode & 07777, 0640u) << "the settings may hold a token";
  EXPECT_EQ(settings.st_gid, account->pw_gid);
  for (const std::string& program : listed_programs()) {
    EXPECT_THAT(run_program({"readelf", "-S", "/usr/bin/" + program}).output,
                Not(HasSubstr(".debug_info")))
        << program << " is not stripped";
    EXPECT_EQ(run_program({"/usr/bin/" + program, "--version"}).output.rfind(program + " ", 0), 0u)
        << program;
  }

  // A demo asset, done by the installed worker as lorvane through the
  // installed stand-in.
  fs::permissions(m_dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path host = m_dir.path() / "host";
  fs::create_directories(host);
  const std::string db = (host / "lorvane.sqlite3").string();
  ASSERT_EQ(run_program({"/usr/bin/lorvane-demo-host", "init", db}).status, 0);
  const Finished samples =
      run_program({"/usr/bin/lorvane-demo-host", "samples", db, (host / "project").string()});
  ASSERT_EQ(samples.status, 0) << samples.output;
  ASSERT_EQ(run_program({"chown", "-R", "lorvane:lorvane", host.string()}).status, 0);

  WorkerProcess station(m_dir.path().string(), {}, "/usr/bin/lorvane-station-standin",
                        {"--port", "0"});
  const int port = wait_for_standin_port(station);
  ASSERT_NE(port, 0) << station.err();
  const WorkerProcess::Env env = {
      {"LORVANE_DB_PATH", db},
      {"LORVANE_ENDPOINT", "http://127.0.0.1:" + std::to_string(port)},
      {"LORVANE_POLL_SECONDS", "0.1"},
      {"HOME", "/var/lib/lorvane"},
  };
  WorkerProcess worker(
      m_dir.path().string(), env, "/usr/bin/setpriv",
      {"--reuid=lorvane", "--regid=lorvane", "--init-groups", "/usr/bin/lorvane-worker"});
  ASSERT_TRUE(worker.wait_for_out("done asset=", 60s)) << worker.out() << worker.err();
  struct stat presence {};
  ASSERT_EQ(::stat((db + ".workers/" + std::to_string(worker.pid()) + ".lock").c_str(), &presence),
            0);
  EXPECT_EQ(presence.st_uid, account->pw_uid) << "the worker ran as lorvane";
  worker.send(SIGTERM);
  EXPECT_EQ(worker.wait_exit(20s), std::optional<int>(143)) << worker.err();
  station.send(SIGTERM);
  (void)station.wait_exit(10s);

  // An upgrade keeps the operator's configuration.
  std::ofstream("/etc/lorvane/worker.env", std::ios::app) << "LORVANE_POLL_SECONDS=7\n";
  const Finished again = run_program({"dpkg", "-i", deb.string()});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_THAT(read_text("/etc/lorvane/worker.env"), HasSubstr("LORVANE_POLL_SECONDS=7\n"));
  EXPECT_THAT(again.output, Not(HasSubstr("Next steps:")));

  // The metrics file goes with the package: node_exporter would go on
  // showing its last values as fresh.
  const fs::path collector = "/var/lib/prometheus/node-exporter";
  const bool made_collector = !fs::exists("/var/lib/prometheus");
  fs::create_directories(collector);
  std::ofstream(collector / "lorvane.prom") << "lorvane_queue_assets{status=\"pending\"} 3\n";

  // Removed: the programs go; the account, its folder and the configuration stay.
  const Finished removed = run_program({"dpkg", "--remove", k_package});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(fs::exists("/usr/bin/lorvane-worker"));
  EXPECT_FALSE(fs::exists(collector / "lorvane.prom"));
  if (made_collector) {
    fs::remove_all("/var/lib/prometheus");
  }
  EXPECT_TRUE(account_exists("lorvane"));
  EXPECT_TRUE(fs::is_directory("/var/lib/lorvane"));
  EXPECT_TRUE(fs::exists("/etc/lorvane/worker.env"));

  // Purged: nothing of it is left.
  const Finished purged = run_program({"dpkg", "--purge", k_package});
  ASSERT_EQ(purged.status, 0) << purged.output;
  m_installed = false;
  EXPECT_FALSE(package_installed());
  EXPECT_FALSE(account_exists("lorvane"));
  EXPECT_FALSE(group_exists("lorvane"));
  EXPECT_FALSE(fs::exists("/var/lib/lorvane"));
  EXPECT_FALSE(fs::exists("/etc/lorvane"));
  for (const std::string& program : listed_programs()) {
    EXPECT_FALSE(fs::exists("/usr/bin/" + program)) << program;
  }
  EXPECT_FALSE(fs::exists("/usr/lib/systemd/system/lorvane-worker.service"));
}

}  // namespace
}  // namespace lorvane::test
