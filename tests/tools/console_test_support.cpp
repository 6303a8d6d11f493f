#include "tests/tools/console_test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "tools/image_codec/rgb_image.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::test {

ConsoleAsset asset(std::string id, std::string status) {
  ConsoleAsset out;
  out.id = std::move(id);
  out.status = std::move(status);
  return out;
}

ConsoleLibrary::ConsoleLibrary() : m_db(m_dir.file("lorvane.sqlite3")) {
  std::filesystem::create_directories(m_dir.path() / "files");
  create_host_database(m_db);
  store::connect(m_db).close();
}

std::string ConsoleLibrary::image(const std::string& name, int width, int height, int r, int g,
                                  int b) const {
  const auto path = m_dir.path() / "files" / name;
  write_file(path, tools::encode_rgb(tools::RgbImage(width, height,
                                                     tools::Rgb{static_cast<std::uint8_t>(r),
                                                                static_cast<std::uint8_t>(g),
                                                                static_cast<std::uint8_t>(b)}),
                                     tools::ImageFormat::png));
  return path.string();
}

void ConsoleLibrary::add(const ConsoleAsset& asset) const {
  AssetRow row;
  row.id = asset.id;
  row.project_id = asset.project;
  row.original_name = asset.original_name;
  row.mime_type = "image/png";
  row.storage_path = asset.storage_path;
  AiRow ai;
  ai.status = asset.status;
  ai.caption = asset.caption;
  ai.tags_json = asset.tags_json;
  ai.model_version = "lorvane_station";
  ai.updated_at = asset.updated_at;
  insert_asset(m_db, row, ai);
  // The host's search row, as the worker leaves it (tags as plain words).
  std::string tags = asset.tags_json.value_or("");
  for (char& c : tags) {
    if (c == '[' || c == ']' || c == '"' || c == ',') {
      c = ' ';
    }
  }
  (void)query_rows(
      m_db,
      "INSERT INTO asset_search (asset_id, project_id, original_name, caption, tags)"
      " VALUES (?, ?, ?, ?, ?)",
      {asset.id, asset.project, asset.original_name, asset.caption.value_or(""), tags});
  for (const ConsoleSegment& s : asset.segments) {
    (void)query_rows(
        m_db, "INSERT INTO asset_segments (asset_id, tag, svg, bbox_json) VALUES (?, ?, ?, ?)",
        {asset.id, s.tag, s.svg, s.bbox_json});
  }
}

void ConsoleLibrary::record_outcome(const std::string& id, const std::string& outcome,
                                    const std::string& reason) const {
  store::Connection con = store::connect(m_db);
  store::Transaction transaction(con);
  store::Job job;
  job.asset_id = id;
  (void)store::record_failure(
      con, job, outcome == "failed" ? store::AssetStatus::failed : store::AssetStatus::pending,
      reason, "lorvane_station");
  transaction.commit();
}

std::optional<std::string> ConsoleLibrary::status_of(const std::string& id) const {
  const auto row = query_row(m_db, "SELECT status FROM asset_ai WHERE asset_id = ?", {id});
  if (!row) {
    return std::nullopt;
  }
  return row->at("status");
}

ConsoleProcess::ConsoleProcess(const std::string& db, const EnvChanges& env,
                               const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  m_pid = ::fork();
  if (m_pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (m_pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::unsetenv("LORVANE_DB_PATH");
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::vector<std::string> all = {"--db", db, "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    exec_program(tool_path("lorvane-console"), all);
  }
  ::close(fds[1]);
  m_out = fds[0];
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd p{m_out, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) {
      throw std::runtime_error("lorvane-console said nothing within a minute");
    }
    char buf[256];
    const ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n <= 0) {
      throw std::runtime_error("lorvane-console ended before it listened: " + line);
    }
    line.append(buf, static_cast<std::size_t>(n));
  }
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) {
    throw std::runtime_error("no address in lorvane-console's first line: " + line);
  }
  m_port = std::stoi(m[1]);
}

ConsoleProcess::~ConsoleProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  if (m_out >= 0) {
    ::close(m_out);
  }
}

std::string ConsoleProcess::host() const { return "127.0.0.1:" + std::to_string(m_port); }

HeldPresence::HeldPresence(const std::string& db, const PresenceRecord& record) {
  const std::string dir = presence_dir(db);
  std::filesystem::create_directories(dir);
  m_path = dir + "/" + std::to_string(record.pid) + std::string(k_presence_suffix);
  m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error("cannot hold " + m_path);
  }
  const std::string text = format_presence(record);
  if (::write(m_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write " + m_path);
  }
}

HeldPresence::~HeldPresence() {
  if (m_fd >= 0) {
    ::unlink(m_path.c_str());
    ::close(m_fd);
  }
}

}  // namespace lorvane::test
