/* bench-webvtt MODE FILE: one pass of the WebVTT work named by MODE over
 * FILE, timed inside the process, reported as one JSON line:
 *   {"mode": ..., "seconds": wall, "cpu": cpu, "cues": n, "maxrss_kb": peak}
 *
 *   getline     the floor: the file's lines read with getline(3)
 *   parse       the file parsing algorithm (cues, regions, style sheets)
 *   parse-text  the same, and each cue's text parsed into its node tree
 *   map         parse, map every cue to its attributes (every chain
 *               built), free them
 *   map-threads the same through webvtt::Converter, mapping on worker
 *               threads (BENCH_WEBVTT_THREADS, default: the cores, at
 *               most 8); cues handed over in file order
 *
 * bench-webvtt run [--quiet] -- COMMAND...: runs COMMAND (its standard
 * output discarded with --quiet) and prints its whole-process wall time
 * CPU time (user and system, all its threads) and peak resident memory,
 * {"wall": s, "cpu": s, "maxrss_kb": peak}. Forked from
 * this small process, the child's peak is its own: a child forked from a
 * large interpreter would inherit the interpreter's high-water mark.
 *
 * perf/bench-webvtt.py runs the modes side by side with the peers; the
 * input is read in 64 KiB chunks, as a GStreamer source hands it over. */

#include "webvtt-parser.h"
#if __has_include("webvtt-mapping.h")
#include "webvtt-mapping.h"
#define HAVE_WEBVTT_MAPPING 1
#endif
#if __has_include("webvtt-converter.h")
#include "webvtt-converter.h"
#define HAVE_WEBVTT_CONVERTER 1
#endif

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/* Feeds the file to a parser whose cue handler is on_cue. */
template <typename OnCue>
void parse_file(FILE *in, OnCue &&on_cue, std::vector<std::string> *sheets = nullptr) {
  webvtt::Parser parser({
      nullptr,
      [sheets](const std::string &sheet) {
        if (sheets)
          sheets->push_back(sheet);
      },
      [&on_cue](webvtt::Cue &&cue) { on_cue(std::move(cue)); },
  });
  std::vector<char> buf(65536);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
    parser.feed(buf.data(), n);
  parser.finish();
}

int run_command(int argc, char **argv) {
  bool quiet = false;
  int i = 2;
  if (i < argc && std::strcmp(argv[i], "--quiet") == 0) {
    quiet = true;
    i++;
  }
  if (i < argc && std::strcmp(argv[i], "--") == 0)
    i++;
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s run [--quiet] -- COMMAND...\n", argv[0]);
    return 2;
  }
  std::fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    if (quiet) {
      int fd = open("/dev/null", O_WRONLY);
      dup2(fd, STDOUT_FILENO);
    }
    execvp(argv[i], argv + i);
    std::perror(argv[i]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                     usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  std::printf("{\"wall\": %.6f, \"cpu\": %.6f, \"maxrss_kb\": %ld}\n", wall, cpu,
              usage.ru_maxrss);
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
    return run_command(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s getline|parse|parse-text|map|map-threads FILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
#ifdef HAVE_WEBVTT_MAPPING
  if (mode == "map" || mode == "map-threads") {
    gst_init(nullptr, nullptr);
    gst_sub_attributes_init();
  }
#endif
  FILE *in = std::fopen(argv[2], "rb");
  if (in == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::size_t cues = 0, check = 0;
  auto wall0 = std::chrono::steady_clock::now();
  double cpu0 = cpu_seconds();

  if (mode == "getline") {
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, in)) >= 0) {
      cues++;  // lines, here
      check += static_cast<std::size_t>(len);
    }
    std::free(line);
  } else if (mode == "parse") {
    parse_file(in, [&](webvtt::Cue &&cue) {
      cues++;
      check += cue.text.size();
    });
  } else if (mode == "parse-text") {
    parse_file(in, [&](webvtt::Cue &&cue) {
      cues++;
      check += webvtt::parse_cue_text(cue.text).children.size();
    });
#ifdef HAVE_WEBVTT_MAPPING
  } else if (mode == "map") {
    std::vector<std::string> sheets;
    webvtt::StyleSheets shared;
    parse_file(
        in,
        [&](webvtt::Cue &&cue) {
          // Every cue carries the style sheets, one value made at the first
          // cue (they all precede it), as the parser element sends them.
          if (cues == 0)
            shared = webvtt::StyleSheets(sheets);
          webvtt::AttributeSet set = webvtt::map_cue(cue, shared);
          check += set.empty() ? 0 : 1;
          cues++;
        },
        &sheets);
#endif
#ifdef HAVE_WEBVTT_CONVERTER
  } else if (mode == "map-threads") {
    webvtt::Converter::Options options;
    const char *threads = std::getenv("BENCH_WEBVTT_THREADS");
    options.threads = threads ? static_cast<unsigned>(std::atoi(threads))
                              : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    webvtt::Converter converter(
        {nullptr, nullptr,
         [&](webvtt::Cue &&, webvtt::AttributeSet &&attributes) {
           // Left to the converter, which frees it outside the handler's turn.
           check += attributes.empty() ? 0 : 1;
           cues++;
         }},
        options);
    std::vector<char> buf(65536);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
      converter.feed(buf.data(), n);
    converter.finish();
#endif
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }

  double cpu = cpu_seconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::fclose(in);
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"mode\": \"%s\", \"seconds\": %.6f, \"cpu\": %.6f, \"cues\": %zu, \"check\": %zu, "
              "\"maxrss_kb\": %ld}\n",
              mode.c_str(), wall, cpu, cues, check, usage.ru_maxrss);
  return 0;
}
