// dedup_server: the deduplication service test peer as a process.
//
//   dedup_server [--port N] [--dir DIR] [--label L]
//                [--s3-bucket B] [--s3-prefix P] [--s3-readonly]
//                [--s3-parallelism N] [--s3-part-size N] [--s3-dir DIR]
//                [--s3-clock-ms MS] [--s3-hold-uploads]
//                [--fault METHOD:KIND[:ARG[:SKIP]]]... [--report-holds]
//
// KIND is declared, error, drop, delay (ARG: milliseconds) or raw (ARG: hex
// bytes); each fault hits every call of METHOD after the first SKIP calls.
// --report-holds prints "held <METHOD>" as a delay starts holding a call.
// --s3-clock-ms fixes the bucket's upload times. Prints "port=<n>" once it
// listens on 127.0.0.1 and runs until stopService, SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "dedup_server.hpp"

namespace {

volatile std::sig_atomic_t g_signalled = 0;
void on_signal(int) { g_signalled = 1; }

std::string hex_bytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

bool parse_fault(const std::string& text, dedup_server::Fault& f) {
  size_t a = text.find(':');
  if (a == std::string::npos) return false;
  size_t b = text.find(':', a + 1);
  f.method = text.substr(0, a);
  std::string kind = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  std::string arg = b == std::string::npos ? "" : text.substr(b + 1);
  const size_t c = arg.find(':');
  if (c != std::string::npos) {
    f.skip = std::stoi(arg.substr(c + 1));
    arg.resize(c);
  }
  f.times = -1;
  if (kind == "declared") f.kind = dedup_server::FaultKind::Declared;
  else if (kind == "error") f.kind = dedup_server::FaultKind::ErrorReply;
  else if (kind == "drop") f.kind = dedup_server::FaultKind::Drop;
  else if (kind == "delay") f.kind = dedup_server::FaultKind::Delay, f.delay_ms = std::stoi(arg);
  else if (kind == "raw") f.kind = dedup_server::FaultKind::RawReply, f.raw = hex_bytes(arg);
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  dedup_server::Options options;
  std::vector<dedup_server::Fault> faults;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) options.port = std::stoi(argv[++i]);
    else if (arg == "--dir" && has_value) options.dir = argv[++i];
    else if (arg == "--label" && has_value) options.label = argv[++i];
    else if (arg == "--s3-bucket" && has_value) options.s3_bucket = argv[++i];
    else if (arg == "--s3-prefix" && has_value) options.s3_prefix = argv[++i];
    else if (arg == "--s3-readonly") options.s3_readonly = true;
    else if (arg == "--s3-parallelism" && has_value) options.s3_parallelism = std::stoi(argv[++i]);
    else if (arg == "--s3-part-size" && has_value) options.s3_part_size = std::stoi(argv[++i]);
    else if (arg == "--s3-dir" && has_value) options.s3_dir = argv[++i];
    else if (arg == "--s3-hold-uploads") options.s3_hold_uploads = true;
    else if (arg == "--s3-clock-ms" && has_value) {
      int64_t ms = std::stoll(argv[++i]);
      options.s3_clock = [ms] { return ms; };
    } else if (arg == "--report-holds") {
      options.on_hold = [](const std::string& method) {
        std::printf("held %s\n", method.c_str());
        std::fflush(stdout);
      };
    } else if (arg == "--fault" && has_value) {
      dedup_server::Fault f;
      if (!parse_fault(argv[++i], f)) {
        std::fprintf(stderr, "dedup_server: bad fault '%s'\n", argv[i]);
        return 2;
      }
      faults.push_back(f);
    } else {
      std::fprintf(stderr,
                   "usage: dedup_server [--port N] [--dir DIR] [--label L] [--fault M:KIND[:ARG[:SKIP]]]"
                   " [--report-holds]\n");
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  dedup_server::Server server(options);
  try {
    server.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dedup_server: %s\n", e.what());
    return 1;
  }
  for (const auto& f : faults) server.add_fault(f);
  std::printf("port=%d\n", server.port());
  std::fflush(stdout);
  while (!g_signalled && !server.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Let the stopService reply reach its client before the connections end.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.stop();
  return 0;
}
