// Runtime benchmark: the time a quick asynchronous command (get_target_lang)
// takes while 0, 8 and 64 slow translate_text requests are in flight, each
// held by a loopback stand-in for the hosted backend until the row is done;
// then the process's threads and resident size after the burst and again
// SETTLE seconds later, beside the idle process. The real dispatcher behind
// the headless shell, with the program's heap policy.
//
// Usage: runtime_bench [RUNS] [SETTLE_SECONDS] (bench/runtime/run pins it to
// two cores, then runs it on all).
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/ai_commands.h"
#include "commands/dispatcher.h"
#include "ocr_engine/allocator.h"
#include "runtime/async_runtime.h"
#include "shell/headless/headless.h"
#include "store/settings_store.h"

using namespace pelu;
using Clock = std::chrono::steady_clock;

namespace {

// The hosted backend's stand-in, in a process of its own so that its memory
// and threads are not counted: every translation waits until the row
// releases it ("POST /release"); "GET /arrivals" counts those waiting.
class HoldingServer {
 public:
  // Forks the server and blocks until it has sent its port, so a constructed object can be used at
  // once. Both processes close the pipe end they do not use. If the fork fails or the child dies
  // early, no writer is left, the read ends short and the program exits instead of hanging.
  HoldingServer() {
    int ready[2];
    if (::pipe(ready) != 0) std::exit(1);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      // Blocks for the life of the child. The _Exit after it keeps the child from running the exit
      // handlers and flushing the output buffers it inherited from the parent.
      serve(ready[1]);
      std::_Exit(0);
    }
    ::close(ready[1]);
    if (::read(ready[0], &port_, sizeof port_) != sizeof port_) std::exit(1);
    ::close(ready[0]);
  }
  ~HoldingServer() {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void release() { control().Post("/release"); }
  // Polls about once a millisecond until at least count requests are held. After 60000 tries it
  // returns all the same. A count of 0 is met by the first reply.
  void await_arrivals(std::size_t count) {
    auto client = control();
    for (int i = 0; i < 60000; ++i) {
      auto reply = client.Get("/arrivals");
      if (reply && std::stoul(reply->body) >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  httplib::Client control() const { return httplib::Client("127.0.0.1", port_); }

  // Handlers run on the server's pool threads, so mutex guards both arrived and generation. A
  // request remembers the generation it came in with and waits for it to change. A release thus
  // frees all those waiting but none that come later, with no flag to reset.
  static void serve(int ready) {
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    std::uint64_t generation = 0;
    // Each held request blocks one pool thread. The pool must be larger than the biggest row, 64,
    // or the calls that count and release would find no thread and the row would never end. The
    // server takes ownership of the pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(96); };
    server.Post("/release", [&](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++generation;
      // Reset here and not by the woken requests, so the count for the next row starts at zero
      // even if some of them have yet to run.
      arrived = 0;
      changed.notify_all();
      response.set_content("ok", "text/plain");
    });
    server.Get("/arrivals", [&](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex);
      response.set_content(std::to_string(arrived), "text/plain");
    });
    // Matches every path, so it has to be registered after /release: the server takes the first
    // handler that matches.
    server.Post(R"(.*)", [&](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex);
      const std::uint64_t mine = generation;
      ++arrived;
      // Without a release the answer still goes out after 120 seconds, so a request is not held
      // for good.
      changed.wait_for(lock, std::chrono::seconds(120), [&] { return generation != mine; });
      response.set_content(R"({"result":"{\"translation\":\"Bonjour\"}"})", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so a second thread sends the port, and only once the server runs.
    // The parent's first request therefore finds it listening.
    std::thread announce([&] {
      while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      (void)!::write(ready, &port, sizeof port);
    });
    server.listen_after_bind();
    announce.join();
  }

  pid_t child_ = -1;
  int port_ = 0;
};

// "Threads:" and the resident size of this process.
std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number follows a tab, which std::stoul skips.
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// The second field of statm is the resident size in pages: 2560 pages of 4096 bytes are 10 MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Counts the cores this process may run on, so pinning it to two gives 2 on any larger machine. 0
// means that the mask could not be read.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// Takes the nearest rank without interpolating: for 50 times, p = 0.5 picks index 25, 0.95 picks
// 47 and 1.0 picks 49, the maximum. It sorts its own copy. times must not be empty; main ensures
// that with at least one run.
double percentile(std::vector<double> times, double p) {
  std::sort(times.begin(), times.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(times.size() - 1) + 0.5);
  return times[std::min(at, times.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does first thing.
  (void)ocr_engine::keep_model_memory_in_heap();
  // atoi gives 0 for text that is no number, which becomes one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int settle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 30;

  char folder_template[] = "/tmp/pelu-runtime-bench.XXXXXX";
  if (!::mkdtemp(folder_template)) return 1;
  const std::filesystem::path folder = folder_template;
  std::filesystem::create_directories(folder / "config");

  // Created before the shell, since a fork copies only the calling thread: locks held by other
  // threads at that moment would stay locked in the child.
  HoldingServer backend;
  shell::Builder builder;
  builder.invoke_handler = commands::dispatch_command;
  builder.setup = [](shell::App& app) -> Status {
    commands::register_ai_service_state(app);
    return {};
  };
  shell::headless::Options options;
  options.paths.app_config_dir = folder / "config";
  options.paths.app_data_dir = folder / "config";
  options.paths.temp_dir = folder;
  options.paths.executable = folder / "pelu";
  auto shell = shell::headless::build(std::move(builder), shell::AppContext{}, options);
  if (Status started = shell->start(); !started.ok()) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 1;
  }
  // Returns a pending answer without waiting, so that many requests can be in flight at once.
  auto translate = [&](int i) {
    return shell->invoke("main", "translate_text",
                         {{"text", "Hello " + std::to_string(i)},
                          {"sourceLang", "Auto"},
                          {"targetLang", "French"},
                          {"userLang", "English"},
                          {"sessionToken", "guest"},
                          {"supabaseUrl", backend.url()},
                          {"supabaseAnonKey", "anon"},
                          {"characterLimit", 5000}});
  };
  // Times the whole way from the invoke to the finished answer, including any wait for a free
  // worker.
  auto quick_ms = [&] {
    const auto start = Clock::now();
    auto answer = shell->invoke("main", "get_target_lang");
    answer.wait();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  // Warm-up: the store, one request answered, the first threads.
  for (int i = 0; i < 10; ++i) quick_ms();
  {
    auto first = translate(0);
    // A release before the request arrives would pass it by, and it would then be held until the
    // 120 second limit.
    backend.await_arrivals(1);
    backend.release();
    first.wait();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t idle_threads = thread_count();
  const std::size_t idle_workers = async_runtime::worker_threads();
  const double idle_rss = resident_mib();

  std::printf("cores %zu, base workers %zu, base blocking %zu, %d calls per row\n", usable_cores(),
              async_runtime::worker_count(), async_runtime::blocking_count(), runs);
  std::printf("%-10s %10s %10s %10s %10s %16s\n", "in flight", "median ms", "p95 ms", "max ms", "workers",
              "process threads");
  // The row with 0 requests runs the same steps and gives the figure the other two are compared
  // with.
  for (std::size_t in_flight : {0u, 8u, 64u}) {
    std::vector<std::future<shell::headless::Answer>> slow;
    for (std::size_t i = 0; i < in_flight; ++i) slow.push_back(translate(static_cast<int>(i)));
    // Starts the timing only when the requests are held at the backend, not while they are still
    // on their way.
    backend.await_arrivals(in_flight);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(quick_ms());
    // Both counts are read before the release, while the slow requests still occupy the process.
    const std::size_t threads = thread_count();
    const std::size_t workers = async_runtime::worker_threads();
    backend.release();
    // Lets the row finish, so that none of its requests run on into the next one.
    for (auto& answer : slow) answer.wait();
    std::printf("%-10zu %10.3f %10.3f %10.3f %10zu %16zu\n", in_flight, percentile(times, 0.5),
                percentile(times, 0.95), percentile(times, 1.0), workers, threads);
  }
  // Read right after the row of 64, before idle threads have had the settle time to end.
  const std::size_t burst_threads = thread_count();
  const double burst_rss = resident_mib();
  const std::size_t burst_workers = async_runtime::worker_threads();
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  std::printf("%-24s %10s %16s %14s\n", "process", "workers", "process threads", "resident MiB");
  std::printf("%-24s %10zu %16zu %14.1f\n", "idle, before", idle_workers, idle_threads, idle_rss);
  std::printf("%-24s %10zu %16zu %14.1f\n", "after the burst", burst_workers, burst_threads, burst_rss);
  std::printf("%-24s %10zu %16zu %14.1f\n", ("after " + std::to_string(settle) + " s").c_str(),
              async_runtime::worker_threads(), thread_count(), resident_mib());

  // The shell goes first because its config, data and temp paths lie in this folder, which is
  // removed last. The backend's process is ended when main returns.
  shell.reset();
  store::forget_settings_store(folder / "config");
  std::filesystem::remove_all(folder);
  return 0;
}
