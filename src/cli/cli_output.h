// SPDX-License-Identifier: Apache-2.0
// Everything a flashgate command prints. Plain mode: log lines on stdout, a progress bar on
// stderr when it is a terminal that takes cursor codes, plain progress lines otherwise. --json:
// one JSON object per line on stdout. --quiet: only errors (stderr) and the result.
// --no-progress: no bar, no progress lines, no progress events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace flashgate::cli {

struct COutputOptions {
  bool json = false;
  bool quiet = false;
  // Trace and verbose lines share stderr: no bar or live view is drawn there then.
  bool trace = false;
  bool progress = true;
  bool verbose = false;  // phase timings
};

struct CProgress {
  std::string phase;
  std::uint64_t position = 0;
  std::uint64_t range = 0;
  bool bytes = false;  // position and range count data bytes
};

class COutput {
 public:
  explicit COutput(COutputOptions options);
  ~COutput();

  void Log(const std::string& text);
  void Error(const std::string& text);
  void Progress(const CProgress& progress);
  // text for plain mode; result goes out as {"event":"result", ...} with --json.
  void Result(const std::string& text, nlohmann::json result);
  bool Json() const { return m_options.json; }
  bool Quiet() const { return m_options.quiet; }
  bool Verbose() const { return m_options.verbose; }
  // Stderr is a terminal that takes cursor codes, and none of --json, --quiet, --trace,
  // --verbose or --no-progress: a live view may be drawn there.
  bool Terminal() const { return m_terminal; }
  // The size a live view must fit.
  std::size_t Columns() const;
  std::size_t Rows() const;
  // With --json, one object as a line of its own; otherwise nothing.
  void Event(const nlohmann::json& event);
  // A plain line on stdout, unless --json or --quiet.
  void Line(const std::string& text);
  // Text drawn on stderr as it is (a live view).
  void Draw(const std::string& text);
  // A line of its own on stderr, clear of the bar (--verbose, reasons).
  void Note(const std::string& text);

 private:
  void ClearBar();
  void DrawBar(const CProgress& progress);
  void PlainProgress(const CProgress& progress);

  COutputOptions m_options;
  bool m_terminal = false;
  bool m_barShown = false;
  std::string m_phase;
  std::chrono::steady_clock::time_point m_phaseStart;
  std::uint64_t m_lastQuarter = 0;
  std::chrono::steady_clock::time_point m_lastJsonProgress;
};

}  // namespace flashgate::cli
