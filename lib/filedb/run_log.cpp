// The run log: the line format and its rules are drawn in run_log.h.
//
// The file is opened on the first line of a run (and again when QAVO_LOG
// names another file, as tests do), for appending through the DOS layer;
// each line is written whole by one call while the log file's own lock is
// held. The log never stops a run: a failure is named once on standard
// error and the log is left alone from then on. errno is kept across every
// call, so that a fatal path can log and still report the system's error.
#include "run_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "dos.h"
#include "exit_status.h"
#include "filedb.h"

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(10);
constexpr int kLockTries = 100;  // then the line goes without the lock
constexpr size_t kReasonMax = 1000;  // a damaged board can give many messages

struct RunLog {
  char program[16] = "-";
  std::time_t started = 0;
  std::vector<std::pair<std::string, int64_t>> counters;
  std::string reason;
  bool finished = false;
  std::string path;   // the file open as fh
  int fh = -1;
  bool broken = false;  // a failure was named: no more lines
};
RunLog run_log;

// "2024-05-01T03:30:02+02:00": local time with its offset from UTC.
std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string out(text, n);
  if (out.size() >= 5) out.insert(out.size() - 2, ":");  // +0200 -> +02:00
  return out;
}

bool needs_quotes(const std::string &value) {
  if (value.empty()) return true;
  for (unsigned char c : value)
    if (c <= ' ' || c == '"' || c == 0x7F) return true;
  return false;
}

// "\xHH" for a byte that a line cannot hold as it is.
void append_hex(std::string *out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", c);
  *out += hex;
}

void give_up(const char *what, int err) {
  run_log.broken = true;
  std::fflush(stdout);
  std::fprintf(stderr, "QAVO_LOG: cannot %s `%s': %s\n", what, run_log.path.c_str(), std::strerror(err));
  if (run_log.fh >= 0) dos_close(run_log.fh);
  run_log.fh = -1;
}

// The open log, or -1 when there is none (not set, or given up on).
int log_handle() {
  const char *setting = dos_setting("QAVO_LOG");
  if (setting == nullptr || *setting == '\0') return -1;
  if (run_log.fh >= 0 && run_log.path == setting) return run_log.fh;
  if (run_log.broken && run_log.path == setting) return -1;
  if (run_log.fh >= 0) dos_close(run_log.fh);
  run_log.path = setting;
  run_log.broken = false;
  run_log.fh = dos_open_append(setting);
  if (run_log.fh < 0) give_up("open", errno);
  return run_log.fh;
}

void write_line(const std::string &line) {
  const int saved = errno;
  int fh = log_handle();
  if (fh >= 0) {
    // Another run may be writing its line: wait for it a moment, but
    // never hold this run up for long (a file system without locks).
    bool locked = false;
    for (int i = 0; i < kLockTries; ++i) {
      if (dos_lock(fh, DOS_LOCK_EXCLUSIVE) == 0) {
        locked = true;
        break;
      }
      if (errno != EWOULDBLOCK && errno != EAGAIN) break;
      std::this_thread::sleep_for(kLockPoll);
    }
    const std::string text = line + "\n";
    int32_t put = dos_write(fh, text.data(), static_cast<uint32_t>(text.size()));
    int err = put < 0 ? errno : ENOSPC;
    if (locked) dos_lock(fh, DOS_UNLOCK);
    if (put != static_cast<int32_t>(text.size())) give_up("write", err);
  }
  errno = saved;
}

}  // namespace

std::string log_value(const std::string &value) {
  if (!needs_quotes(value)) return value;
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < ' ' || c == 0x7F) {
          append_hex(&out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// The board as one word of the line, so that the fields before the event
// never move: a blank, a double quote or a control character of the
// system path is written as \xHH (backslashes stay as they are); "-" before
// the path is known.
std::string board_word() {
  if (system_path[0] == '\0') return "-";
  std::string out;
  for (const char *p = system_path; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == '"' || c == 0x7F) {
      append_hex(&out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The line of an event as the log holds it, without its line end.
std::string log_line_text(const char *event, std::initializer_list<LogField> fields) {
  std::string line = local_time_text();
  line += ' ';
  line += run_log.program;
  line += ' ' + std::to_string(dos_process_id());
  line += ' ' + board_word();
  line += ' ';
  line += event;
  for (const LogField &f : fields) {
    line += ' ';
    line += f.key;
    line += '=' + log_value(f.value);
  }
  return line;
}

}  // namespace

void log_start(const char *program) {
  std::snprintf(run_log.program, sizeof run_log.program, "%s", program);
  run_log.started = std::time(nullptr);
  run_log.counters.clear();
  run_log.reason.clear();
  run_log.finished = false;
}

void log_event(const char *event, std::initializer_list<LogField> fields) {
  if (dos_setting("QAVO_LOG") == nullptr) return;
  write_line(log_line_text(event, fields));
}

void log_count(const char *name, int32_t n) {
  for (auto &counter : run_log.counters) {
    if (counter.first == name) {
      counter.second += n;
      return;
    }
  }
  run_log.counters.emplace_back(name, n);
}

void log_reason(const char *text) {
  std::string piece = text;
  while (!piece.empty() && (piece.back() == '\n' || piece.back() == ' ')) piece.pop_back();
  while (!piece.empty() && piece.front() == '\n') piece.erase(0, 1);
  if (piece.empty() || run_log.reason.size() >= kReasonMax) return;
  if (!run_log.reason.empty()) run_log.reason += ": ";
  run_log.reason += piece;
  if (run_log.reason.size() > kReasonMax) {
    run_log.reason.resize(kReasonMax);
    run_log.reason += "...";
  }
}

bool log_reason_noted() { return !run_log.reason.empty(); }

int log_finish(int status) {
  if (run_log.finished) return status;
  run_log.finished = true;
  if (dos_setting("QAVO_LOG") == nullptr) return status;
  std::string line = log_line_text("end", {{"status", log_number(status)}});
  for (const auto &counter : run_log.counters) line += ' ' + counter.first + '=' + log_number(counter.second);
  line += " seconds=" + log_number(static_cast<long long>(std::time(nullptr) - run_log.started));
  // A run that ended with 0 was stopped by nothing: what it noted were
  // warnings (fdbtool's wait for the lock).
  if (status != EXIT_OK && !run_log.reason.empty()) line += " reason=" + log_value(run_log.reason);
  write_line(line);
  return status;
}
