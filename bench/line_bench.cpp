// SPDX-License-Identifier: Apache-2.0
// A line of stations against one server: a real PostgreSQL and 50 station processes, each with
// its own history file holding a backlog (a shift offline), that send it through the stations'
// own sync and then record a row a second and send it, for a while. No devices: the rows are
// made up, the sending is the stations' own. Prints the rows a second the server took, the
// slowest send, and how long the line's summary takes meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "history/central_history.h"
#include "history/history_store.h"
#include "postgres_server.h"
#include "run_command.h"
#include "station/central_sync.h"

namespace {

using namespace flashgate;
using Clock = std::chrono::steady_clock;

constexpr int kStations = 50;
constexpr int kBacklog = 2000;   // rows a station holds when it comes back
constexpr int kLiveSeconds = 10;  // then a row a second

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

CHistoryRow MadeRow(int station, int n) {
  CHistoryRow row;
  row.state = "ended";
  row.startedAt = UtcNow();
  row.elapsedS = 2.5;
  row.phases = R"([{"phase":"erasing","start_s":0.2,"duration_s":0.03}])";
  row.host = fmt::format("station-{}", station);
  row.user = "line";
  row.toolVersion = "0.4.0";
  row.command = "program";
  row.device = "127.0.0.11";
  row.unit = fmt::format("SN-{:02}-{:06}", station, n);
  row.file = "/srv/fw/release-7.hex";
  row.fileSha256 = "5b559430aa32b20eaf4f1475b5681a15850673d3f3e80c10b470e7788b885492";
  row.crc = "0xA270";
  row.rangeStart = "0x9D000000";
  row.rangeLength = 49152;
  row.outcome = n % 17 == 0 ? "no_response" : "verified";
  row.exitCode = n % 17 == 0 ? 2 : 0;
  row.deviceCrc = "0xA270";
  row.pid = 4242;
  return row;
}

struct CStationFigures {
  int rows = 0;
  double slowestSend = 0.0;
  double backlogSeconds = 0.0;
  bool failed = false;
};

// One station: its backlog sent, then a row a second. Its figures go to figuresPath.
int Station(int number, const std::string& folder, const std::string& address, const std::string& figuresPath) {
  const std::string path = fmt::format("{}/station-{}.sqlite", folder, number);
  CHistoryStore local;
  CCentralHistory central;
  std::string error;
  CStationFigures figures;
  if (!local.Open(path, error) || !central.OpenForWriting(address, error)) {
    std::fprintf(stderr, "station %d: %s\n", number, error.c_str());
    return 1;
  }
  const CStation station = CStation::ThisOne();
  const auto send = [&] {
    CSyncReport report;
    const auto started = Clock::now();
    const bool sent = SyncToCentral(local, central, station, report);
    figures.slowestSend = std::max(figures.slowestSend, Seconds(Clock::now() - started));
    figures.rows += static_cast<int>(report.sent);
    if (!sent) {
      if (!figures.failed) std::fprintf(stderr, "station %d: %s\n", number, report.error.c_str());
      figures.failed = true;
    }
    return Seconds(Clock::now() - started);
  };
  figures.backlogSeconds = send();
  for (int second = 0; second < kLiveSeconds; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CHistoryRow row = MadeRow(number, kBacklog + second);
    if (!local.Insert(row, error)) figures.failed = true;
    send();
  }
  std::ofstream(figuresPath) << figures.rows << ' ' << figures.slowestSend << ' ' << figures.backlogSeconds << ' '
                             << figures.failed << '\n';
  return figures.failed ? 1 : 0;
}

bool MakeBacklog(int number, const std::string& folder) {
  CHistoryStore local;
  std::string error;
  if (!local.Open(fmt::format("{}/station-{}.sqlite", folder, number), error)) return false;
  // Row by row, as the runs of a shift wrote them.
  for (int n = 0; n < kBacklog; ++n) {
    CHistoryRow row = MadeRow(number, n);
    if (!local.Insert(row, error)) return std::fprintf(stderr, "%s\n", error.c_str()), false;
  }
  return true;
}

}  // namespace

int main() {
  test::CPostgresServer server;
  server.SetMaxConnections(2 * kStations + 10);
  std::string why;
  if (!server.Start(why)) return std::printf("line_bench: not measured: %s\n", why.c_str()), 0;
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("flashgate-line-{}", ::getpid());
  std::filesystem::create_directories(folder);
  {
    CCentralHistory schema;  // made once, before the stations come
    if (!schema.OpenForWriting(server.Address(), why)) return std::fprintf(stderr, "%s\n", why.c_str()), 1;
  }
  for (int n = 0; n < kStations; ++n) {
    if (!MakeBacklog(n, folder.string())) return std::fprintf(stderr, "station %d: no backlog\n", n), 1;
  }
  const auto started = Clock::now();
  std::vector<pid_t> children;
  for (int n = 0; n < kStations; ++n) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(Station(n, folder.string(), server.Address(), fmt::format("{}/figures-{}", folder.string(), n)));
    children.push_back(child);
  }
  // The line's summary while the stations send, as the line lead would ask for it.
  std::vector<double> summaries;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto asked = Clock::now();
    const bench::CCommandRun summary =
        bench::RunCommand({FLASHGATE_BIN, "history", "--central", "--summary", "--history-url", server.Address()});
    if (summary.status == 0) summaries.push_back(Seconds(Clock::now() - asked));
  }
  int failed = 0;
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  const double elapsed = Seconds(Clock::now() - started);
  int rows = 0;
  double slowest = 0.0;
  double slowestBacklog = 0.0;
  for (int n = 0; n < kStations; ++n) {
    std::ifstream in(folder / fmt::format("figures-{}", n));
    CStationFigures figures;
    in >> figures.rows >> figures.slowestSend >> figures.backlogSeconds >> figures.failed;
    rows += figures.rows;
    slowest = std::max(slowest, figures.slowestSend);
    slowestBacklog = std::max(slowestBacklog, figures.backlogSeconds);
  }
  const auto stored = server.Sql("SELECT count(*) FROM runs");
  std::sort(summaries.begin(), summaries.end());
  std::printf("line_bench: %d stations, each a backlog of %d rows and then a row a second for %d s, against one "
              "PostgreSQL: %d rows sent (%s stored) in %.1f s; backlogs all in by %.2f s (%.0f rows/s); slowest send "
              "%.2f s; --summary meanwhile %s s (of %zu); %d stations failed\n",
              kStations, kBacklog, kLiveSeconds, rows, stored.empty() ? "?" : stored.front().c_str(), elapsed,
              slowestBacklog, kStations * kBacklog / std::max(slowestBacklog, 1e-9), slowest,
              summaries.empty() ? "not measured" : fmt::format("{:.2f}-{:.2f}", summaries.front(), summaries.back()).c_str(),
              summaries.size(), failed);
  std::filesystem::remove_all(folder);
  return failed == 0 ? 0 : 1;
}
