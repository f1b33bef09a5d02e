// SPDX-License-Identifier: Apache-2.0
// The streams every flashgate command writes to, and how: stdout lines that keep their order
// with stderr, JSON lines (text that is not UTF-8 replaced), and stderr through its own writer.
// What goes on them, and in which format, is the renderers' business (line_reporter,
// live_reporter, json_reporter); this only writes.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "station/result_fields.h"

namespace flashgate::cli {


struct COutputOptions {
  bool json = false;
  bool quiet = false;
  // Trace and verbose lines share stderr: no bar or live view is drawn there then.
  bool trace = false;
  bool progress = true;
  bool verbose = false;  // phase timings
};

class COutput {
 public:
  explicit COutput(COutputOptions options);

  const COutputOptions& Options() const { return m_options; }
  bool Json() const { return m_options.json; }
  bool Quiet() const { return m_options.quiet; }
  bool Verbose() const { return m_options.verbose; }
  // Stderr is a terminal that takes cursor codes, and none of --json, --quiet, --trace,
  // --verbose or --no-progress: a live view may be drawn there.
  bool Terminal() const { return m_terminal; }
  // The size a live view must fit.
  std::size_t Columns() const;
  std::size_t Rows() const;

  // A line on stdout, unless --json or --quiet.
  void Line(const std::string& text);
  // A line on stdout whatever --quiet says (a result, a summary).
  void Always(const std::string& text);
  // Data on stdout as it is (CSV for a spreadsheet or an MES): every other text this writes has
  // its control characters spelled out.
  void Data(const std::string& text);
  // One JSON object as a line of its own on stdout.
  void Json(const nlohmann::json& object);
  // A result or summary object: with stderr_dropped where stderr output had to be dropped.
  void JsonClosing(nlohmann::json object);
  // With --json, the event; otherwise nothing.
  void Event(const nlohmann::json& event);
  // "flashgate: text" on stderr, and with --json an error event too.
  void Error(const std::string& text);
  // A line of its own on stderr (--verbose, reasons).
  void Note(const std::string& text);
  // Text on stderr as it is (a live view); Flush waits a moment for it to reach the terminal.
  void Draw(const std::string& text);
  void FlushDrawn();
  // The result of a command that never reached a device (usage, the file): its line, or with
  // --json its result object (with stderr_dropped where stderr output was dropped).
  void Result(const std::string& text, nlohmann::json result);

 private:
  COutputOptions m_options;
  bool m_terminal = false;
};

// A command on a file (inspect, release) that ends before it did its work: the reason on stderr,
// and with --json a result object with the file, outcome (invalid_input, or local_failure for
// kExitLocalFailure) and exit status. Returns code.
int FileCommandFailed(COutput& output, const char* command, const std::string& file, const std::string& reason, int code);
// Any command that ends before it did its work (history, sync): as above, with fields of its own.
int CommandFailed(COutput& output, const char* command, const std::string& reason, int code,
                  nlohmann::json fields = nlohmann::json::object());

}  // namespace flashgate::cli
