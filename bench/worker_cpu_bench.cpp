// The worker's CPU time per asset with the full tagging sequence, against
// the CPU time of one payload build of the same image.
//
//   worker_cpu_bench WORKER IMAGE ASSETS [station|chat]
//
// Runs the real worker (WORKER, under /usr/bin/time -v) against a scripted
// station on loopback that answers at once: a caption, an object list of 26
// candidates, 24 detections of which the 8th box comes on the last try, 8
// outlines and a title answer, so each asset costs 1 + 1 + 24 + 8 + 1
// station calls. ASSETS + 1 copies of IMAGE are queued; the first asset
// (start-up, first touches) is left out of the count. With "chat" the worker
// runs with LORVANE_PROVIDER=openai_chat against a scripted chat completions
// server instead: a caption, the object list (its 26 items, unconfirmed, the
// first 8 kept) and the title, so each asset costs 3 calls of the same
// payload. The worker's CPU time
// is read from /proc (every thread, in nanoseconds) when each "done" line
// appears. One payload build is timed in this process on the same file.
// Prints "key value" lines:
//   payload_build_cpu_ms, worker_cpu_per_asset_ms, station_calls_per_asset,
//   worker_rss_after_kb (resident once the assets are done),
//   worker_max_rss_kb (the "Maximum resident set size" of time -v).
// No embedding model is loaded (HF_HUB_OFFLINE=1, an empty HOME).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_station.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/providers/image_payload.hpp"

namespace {

using lorvane::test::StationReply;

constexpr int k_detections = 24;
constexpr int k_outlines = 8;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Median CPU time of one payload build of `image` (after one warm-up).
double payload_build_cpu_ms(const std::string& image) {
  const lorvane::EnvironmentSettings settings{};
  (void)lorvane::make_image_payload(image, settings);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const double start = thread_cpu_ms();
    (void)lorvane::make_image_payload(image, settings);
    times.push_back(thread_cpu_ms() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// CPU time of every thread of process `pid` so far, in ms.
double process_cpu_ms(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream stat(read_text(task.path().string() + "/schedstat"));
    double ns = 0;
    stat >> ns;
    total += ns / 1e6;
  }
  return total;
}

long resident_kb(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

// The only child of `pid` (the worker under time), once it exists.
pid_t child_of(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::istringstream children(
        read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    pid_t child = 0;
    if (children >> child) {
      return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

void script_station(lorvane::test::ScriptedStation& station, int assets) {
  station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "A quiet room."})"));
  station.set_default_reply(
      "/v1/query",
      StationReply::json(
          R"({"answer": "[\"chair\", \"table\", \"lamp\", \"sofa\", \"rug\", \"window\", )"
          R"(\"door\", \"plant\", \"book\", \"vase\", \"clock\", \"mirror\", \"pillow\", )"
          R"(\"blanket\", \"shelf\", \"picture\", \"curtain\", \"cup\", \"bowl\", \"bottle\", )"
          R"(\"candle\", \"basket\", \"box\", \"bag\", \"hat\", \"shoe\"]"})"));
  station.set_default_reply("/v1/segment",
                            StationReply::json(R"({"path": "M 10 10 L 90 10 L 90 90 Z"})"));
  const StationReply box = StationReply::json(
      R"({"objects": [{"x_min": 0.1, "y_min": 0.2, "x_max": 0.5, "y_max": 0.6, "score": 0.9}]})");
  const StationReply none = StationReply::json(R"({"objects": []})");
  for (int a = 0; a < assets; ++a) {
    for (int i = 0; i < k_detections; ++i) {
      station.push_reply("/v1/detect", i < k_outlines - 1 || i == k_detections - 1 ? box : none);
    }
  }
}

std::string completion(const std::string& content) {
  std::string escaped;
  for (const char c : content) {
    escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  }
  return R"({"id": "c", "object": "chat.completion", "choices": [{"index": 0, "message": {"role": "assistant", )"
         R"("content": ")" +
         escaped + R"("}, "finish_reason": "stop"}]})";
}

void script_chat_server(lorvane::test::ScriptedStation& server, int assets) {
  const std::string path = "/v1/chat/completions";
  for (int a = 0; a < assets; ++a) {
    server.push_reply(path, StationReply::json(completion("<think>A room.</think>A quiet room.")));
    server.push_reply(
        path,
        StationReply::json(completion(
            R"(["chair", "table", "lamp", "sofa", "rug", "window", "door", "plant", "book", )"
            R"("vase", "clock", "mirror", "pillow", "blanket", "shelf", "picture", "curtain", )"
            R"("cup", "bowl", "bottle", "candle", "basket", "box", "bag", "hat", "shoe"])")));
    server.push_reply(path, StationReply::json(completion("Quiet Room")));
  }
}

int run(const std::string& worker, const std::string& image, int assets, bool chat) {
  const double build_ms = payload_build_cpu_ms(image);

  lorvane::test::TempDir dir;
  const std::string db = dir.file("lorvane.sqlite3");
  lorvane::test::create_host_database(db);
  std::filesystem::create_directories(dir.path() / "project" / "files");
  for (int a = 0; a <= assets; ++a) {
    const std::string id = "asset-" + std::to_string(100 + a);
    const std::string path = (dir.path() / "project" / "files" / (id + ".jpg")).string();
    std::filesystem::copy_file(image, path);
    lorvane::test::AssetRow row;
    row.id = id;
    row.storage_path = path;
    row.original_name = id + ".jpg";
    lorvane::test::AiRow ai;
    ai.updated_at = "2024-05-01T12:00:" + std::to_string(10 + a) + "Z";
    lorvane::test::insert_asset(db, row, ai);
  }
  lorvane::test::ScriptedStation station;
  if (chat) {
    script_chat_server(station, assets + 1);
  } else {
    script_station(station, assets + 1);
  }

  const std::string out_path = dir.file("worker.out");
  const std::string time_path = dir.file("time.txt");
  const pid_t timer = fork();
  if (timer == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", dir.path().string()},
        {"HF_HUB_OFFLINE", "1"},
        {"LORVANE_DB_PATH", db},
        {"LORVANE_ENDPOINT", station.base_url()},
        {"LORVANE_POLL_SECONDS", "0.2"},
        {"LORVANE_RAW_IMAGE_BYTES", "0"},
        {"LORVANE_NAME_MODE", "query"},
    };
    if (chat) {
      env["LORVANE_PROVIDER"] = "openai_chat";
      env["LORVANE_CHAT_URL"] = station.base_url() + "/v1";
      env["LORVANE_CHAT_MODEL"] = "bench-model";
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : env) {
      texts.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& t : texts) {
      envp.push_back(t.data());
    }
    envp.push_back(nullptr);
    const char* argv[] = {"/usr/bin/time", "-v", "-o", time_path.c_str(), worker.c_str(), nullptr};
    ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  const pid_t pid = child_of(timer);
  // CPU time at each "done" line.
  std::vector<double> cpu_at_done;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (static_cast<int>(cpu_at_done.size()) <= assets &&
         std::chrono::steady_clock::now() < deadline) {
    const std::string out = read_text(out_path);
    std::size_t done = 0;
    for (std::size_t at = out.find("done asset="); at != std::string::npos;
         at = out.find("done asset=", at + 1)) {
      ++done;
    }
    while (cpu_at_done.size() < done) {
      cpu_at_done.push_back(process_cpu_ms(pid));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const long rss_after = resident_kb(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(timer, &status, 0);
  if (static_cast<int>(cpu_at_done.size()) <= assets) {
    std::fprintf(stderr, "worker_cpu_bench: the worker did not finish its assets:\n%s\n",
                 read_text(out_path).c_str());
    return 1;
  }
  const std::string timing = read_text(time_path);
  const std::string rss_key = "Maximum resident set size (kbytes): ";
  const std::size_t rss_at = timing.find(rss_key);
  const long max_rss =
      rss_at == std::string::npos ? -1 : std::atol(timing.c_str() + rss_at + rss_key.size());

  std::printf("payload_build_cpu_ms %.1f\n", build_ms);
  std::printf("worker_cpu_per_asset_ms %.1f\n",
              (cpu_at_done.back() - cpu_at_done.front()) / assets);
  std::printf("station_calls_per_asset %.1f\n",
              static_cast<double>(station.request_count()) / (assets + 1));
  std::printf("worker_rss_after_kb %ld\n", rss_after);
  std::printf("worker_max_rss_kb %ld\n", max_rss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 &&
      !(argc == 5 && (std::string(argv[4]) == "station" || std::string(argv[4]) == "chat"))) {
    std::fprintf(stderr, "usage: worker_cpu_bench WORKER IMAGE ASSETS [station|chat]\n");
    return 2;
  }
  try {
    return run(argv[1], argv[2], std::atoi(argv[3]), argc == 5 && std::string(argv[4]) == "chat");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "worker_cpu_bench: %s\n", error.what());
    return 1;
  }
}
