/*
 * Supplies the embedding tests with unique temporary folders, copies of the checked-in model
 * folders, in-place edits of one tensor in a safetensors file, and a loopback HTTP server that
 * answers like the model hub. The tensor edits share one path: they read every tensor of a file as
 * float32 through SafetensorsReader, let a callback alter the chosen one, and write them all back
 * with write_safetensors. FakeHub keeps all its state in Impl, which the server thread shares with
 * the test thread. Its one route handler records each request path under a mutex, then serves a
 * file, redirects model.safetensors to /cdn/, or answers 401. The constructor returns only once
 * the server thread is listening.
 */
#include "tests/enrich/embedding_test_support.hpp"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "worker/enrich/embedding/safetensors_reader.hpp"
#include "worker/enrich/embedding/safetensors_writer.hpp"

namespace lorvane::enrich::embedding::testing {

std::filesystem::path data_dir() { return LORVANE_EMBEDDING_TEST_DATA; }

TempDir::TempDir() {
  // Shared by every TempDir in the process, so two folders made in one process differ even if the
  // random number repeats; the process id keeps parallel test processes apart.
  static std::atomic<int> counter{0};
  std::random_device rd;
  m_path = std::filesystem::temp_directory_path() /
           ("lorvane-embedding-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
            "-" + std::to_string(rd()));
  std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

void copy_model(const std::string& name, const std::filesystem::path& dest) {
  std::filesystem::create_directories(dest);
  // A recursive copy puts the contents of the model folder directly into dest, so dest must exist
  // first; no overwrite option is given, so a file that already exists there makes the copy throw.
  std::filesystem::copy(data_dir() / name, dest, std::filesystem::copy_options::recursive);
}

namespace {

void rewrite(const std::filesystem::path& file, const std::string& tensor,
             const std::function<void(NamedTensor&)>& change) {
  // The reader lives only in this block, so it is destroyed before write_safetensors replaces the
  // same file.
  std::vector<NamedTensor> tensors;
  {
    SafetensorsReader reader(file);
    for (const std::string& name : reader.names()) {
      if (name.ends_with("position_ids")) {
        continue;  // an integer tensor the engine does not read
      }
      // Every tensor is read as float32, so the file is written back in float32 whatever dtype it
      // had.
      NamedTensor t{name, reader.shape(name), reader.read_f32(name)};
      // A name that matches no tensor leaves every value as it was, yet the file is still
      // rewritten.
      if (name == tensor) {
        change(t);
      }
      tensors.push_back(std::move(t));
    }
  }
  write_safetensors(file, tensors);
}

}  // namespace

void reshape_tensor(const std::filesystem::path& file, const std::string& tensor,
                    const std::vector<std::int64_t>& shape) {
  rewrite(file, tensor, [&](NamedTensor& t) {
    // count is the product of the new dimensions, so {2, 3} gives 6; resize keeps the existing
    // values up to that count and fills any new ones with 0.5.
    std::size_t count = 1;
    for (std::int64_t d : shape) {
      count *= static_cast<std::size_t>(d);
    }
    t.shape = shape;
    t.values.resize(count, 0.5f);
  });
}

void fill_tensor(const std::filesystem::path& file, const std::string& tensor, float value) {
  rewrite(file, tensor,
          [&](NamedTensor& t) { std::fill(t.values.begin(), t.values.end(), value); });
}

struct FakeHub::Impl {
  std::string repo_id;
  std::filesystem::path folder;
  std::string commit;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> requests;

  void answer_file(const std::string& file, httplib::Response& res) {
    const auto path = folder / file;
    // Any path containing ".." and anything that is not a regular file get the hub's 404 text.
    if (file.find("..") != std::string::npos || !std::filesystem::is_regular_file(path)) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    res.status = 200;
    res.set_content(bytes.str(), "application/octet-stream");
  }
};

FakeHub::FakeHub(std::string repo_id, std::filesystem::path folder, std::string commit)
    : m_impl(std::make_unique<Impl>()) {
  Impl& impl = *m_impl;
  impl.repo_id = std::move(repo_id);
  impl.folder = std::move(folder);
  impl.commit = std::move(commit);
  const std::string prefix = "/" + impl.repo_id + "/resolve/main/";
  // The handler holds impl by reference; that reference stays valid because Impl lives on the heap
  // and the destructor stops and joins the server before m_impl is freed.
  impl.server.Get(".*", [&impl, prefix](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(impl.mutex);
      impl.requests.push_back(req.path);
    }
    // The redirect targets of the branch below arrive here; the rest of the path is served
    // straight from the folder, with no repository check and no commit header.
    if (req.path.starts_with("/cdn/")) {
      impl.answer_file(req.path.substr(5), res);
      return;
    }
    // Any other repository, or any revision but main, gets 401 with the hub's text for an unknown
    // repository.
    if (!req.path.starts_with(prefix)) {
      res.status = 401;
      res.set_content("Repository not found", "text/plain");
      return;
    }
    if (!impl.commit.empty()) {
      res.set_header("X-Repo-Commit", impl.commit);
    }
    const std::string file = req.path.substr(prefix.size());
    // Only weight files that exist are redirected; a missing one falls through to answer_file and
    // gets 404.
    if (file.ends_with("model.safetensors") && std::filesystem::exists(impl.folder / file)) {
      res.status = 302;
      res.set_header("Location", "/cdn/" + file);
      return;
    }
    impl.answer_file(file, res);
  });
  // Binding to any port lets the OS pick a free one, so tests can run side by side; a port of zero
  // or less means binding failed.
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) {
    throw std::runtime_error("cannot bind the fake hub");
  }
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // Waits for listen_after_bind to start, so the first request after construction is not refused.
  while (!impl.server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHub::~FakeHub() {
  // stop makes listen_after_bind return, which lets the join below finish.
  m_impl->server.stop();
  if (m_impl->thread.joinable()) {
    m_impl->thread.join();
  }
}

std::string FakeHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

std::vector<std::string> FakeHub::requests() const {
  // The list is copied under the lock because the server thread may append to it at the same
  // moment.
  std::lock_guard lock(m_impl->mutex);
  return m_impl->requests;
}

}  // namespace lorvane::enrich::embedding::testing
