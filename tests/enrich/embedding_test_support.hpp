// Helpers of the embedding tests: the checked-in tiny models, a temporary
// folder per test, copies of model folders to alter, environment overrides
// undone at the end of a test, and a loopback server that answers like the
// model hub.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lorvane::enrich::embedding::testing {

// tests/enrich/data in the source tree.
std::filesystem::path data_dir();

// A fresh empty folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Copies the checked-in model `name` (e.g. "tiny_model") to `dest`.
void copy_model(const std::string& name, const std::filesystem::path& dest);

// Rewrites `file` with `tensor`'s shape replaced by `shape` (its values
// resized to fit), every other tensor as it was, in float32.
void reshape_tensor(const std::filesystem::path& file, const std::string& tensor,
                    const std::vector<std::int64_t>& shape);

// Rewrites `file` with every value of `tensor` set to `value`.
void fill_tensor(const std::filesystem::path& file, const std::string& tensor, float value);

// A loopback HTTP server laid out like the hub: GET
// /{org}/{name}/resolve/main/{file} answers the file from a folder, with an
// "X-Repo-Commit" header; model.safetensors is sent through a redirect to
// /cdn/... as the hub does. Runs on its own thread until destroyed.
class FakeHub {
 public:
  // Serves `folder` as repository `repo_id`, answering `commit` (no header
  // when empty).
  FakeHub(std::string repo_id, std::filesystem::path folder, std::string commit);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string endpoint() const;
  // The request paths received, in order.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lorvane::enrich::embedding::testing
