// SPDX-License-Identifier: Apache-2.0
#include "cli/cli_output.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/stderr_writer.h"
#include "cli/terminal_style.h"
#include "image/text_encoding.h"
#include "run/outcome_table.h"
#include "station/run_history.h"

namespace flashgate::cli {
namespace {

// Text that is not UTF-8 (a Latin-1 file name, say) is replaced, never fatal: a script must
// always get its line. A write to a closed stdout is dropped and the run goes on. Every line
// carries the version of the JSON contract and when it was written (UTC), for an MES that keeps
// the lines of many stations.
void PrintJson(nlohmann::json object) {
  object["schema"] = kJsonSchema;
  object["time"] = UtcText(std::chrono::system_clock::now());
  const std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

CStderrWriter& Stderr() { return CStderrWriter::Instance(); }

// A stdout line follows what went to stderr before it, where both reach one log (2>&1); a
// stderr nobody reads delays it by no more than this.
void KeepOrderWithStderr() { Stderr().Flush(std::chrono::milliseconds(20)); }

// Text from outside (a file's name, a release's note, a unit's serial, a history row) may hold
// control characters: every line is printed with them spelled out (image/text_encoding's
// Visible), so none of them reaches a terminal raw. The JSON lines escape them by their own rules.
std::string Shown(const std::string& text) {
  std::string shown;
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    shown += Visible(std::string_view(text).substr(begin, end - begin));
    if (end == text.size()) break;
    shown += '\n';
    begin = end + 1;
  }
  return shown;
}

void PrintRaw(const std::string& text) {
  KeepOrderWithStderr();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void PrintLine(const std::string& text) { PrintRaw(Shown(text)); }

}  // namespace

COutput::COutput(COutputOptions options)
    : m_options(options),
      m_terminal(DrawsLive() && options.progress && !options.json && !options.quiet &&
                 !options.trace && !options.verbose) {}

std::size_t COutput::Columns() const { return TerminalColumns(); }
std::size_t COutput::Rows() const { return TerminalRows(); }

void COutput::Line(const std::string& text) {
  if (m_options.json || m_options.quiet) return;
  PrintLine(text);
}

void COutput::Always(const std::string& text) { PrintLine(text); }

void COutput::Data(const std::string& text) { PrintRaw(text); }

void COutput::Json(const nlohmann::json& object) { PrintJson(object); }

void COutput::JsonClosing(nlohmann::json object) {
  if (const std::uint64_t dropped = Stderr().Dropped()) object["stderr_dropped"] = dropped;
  PrintJson(object);
}

void COutput::Event(const nlohmann::json& event) {
  if (m_options.json) PrintJson(event);
}

void COutput::Error(const std::string& text) {
  if (m_options.json) PrintJson({{"event", "error"}, {"text", text}});
  Stderr().Write("flashgate: " + Shown(text) + "\n");
}

void COutput::Note(const std::string& text) { Stderr().Write(Shown(text) + "\n"); }

void COutput::Draw(const std::string& text) { Stderr().Write(text); }

// A terminal reads at once; a stdout line that follows must not overtake what was drawn.
void COutput::FlushDrawn() { Stderr().Flush(std::chrono::milliseconds(100)); }

void COutput::Result(const std::string& text, nlohmann::json result) {
  if (!m_options.json) return PrintLine(text);
  result["event"] = "result";
  JsonClosing(std::move(result));
}

int CommandFailed(COutput& output, const char* command, const std::string& reason, int code, nlohmann::json fields) {
  output.Error(reason);
  if (output.Json()) {
    fields["command"] = command;
    fields["outcome"] = code == kExitLocalFailure ? "local_failure" : "invalid_input";
    fields["exit_code"] = code;
    fields["reason"] = reason;
    output.Result("", std::move(fields));
  }
  return code;
}

int FileCommandFailed(COutput& output, const char* command, const std::string& file, const std::string& reason, int code) {
  return CommandFailed(output, command, reason, code, {{"file", file}});
}

}  // namespace flashgate::cli
