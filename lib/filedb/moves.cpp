// The moves of files that a GORVA run makes once its update is committed
// (received files into their areas, control files to their DONE or BAD
// directory, replaced files aside), recorded before the commit so that a
// run that dies between the commit and the last move is finished by the
// next tool, and a run whose update never committed moves nothing.
//
// filesbbs.mov in system_path, text, fields separated by one tab:
//
//   PROGRAM\n                      the run that moves (1 to 15 characters)
//   KIND\tFROM\tTO\n               one line per move, in the order made;
//                                  KIND: placed, replaced or done
//   bad\tFROM\tTO\tWHY\tREASON\n   a move to BAD: the one line REASON is
//                                  written into WHY first
//   end\n                          the plan is complete
//
// FROM, TO and WHY are DOS paths with their drive (C:\INBOUND\U.ZIP), which
// every tool of the board maps alike (QAVO_DRIVES), or else absolute host
// paths, resolved when the move was planned, so that any tool finishes the
// moves from whatever directory it runs in; none holds a tab or a line
// end. A path that names nowhere when the moves are made (a directory
// gone, a drive not mapped) stops the tool with the marker kept. Lines
// behind the first that is not a move (a damaged marker) are left alone:
// every move is safe alone.
//
// The order of a run (safe_update.h): the plan is written as filesbbs.mo$,
// forced, renamed to filesbbs.mov and the directory forced, all before the
// update's commit; after the commit each move is made, every directory a
// move touched is forced, and the marker is removed. At the start of the
// next tool: a journal left beside the marker (rolled back, or set aside
// as another's) belongs to a run that never committed, whose marker is
// simply removed (its files stay where they were, for its next run);
// otherwise the marker's moves are finished.
//
// Each move can be made again from any state that a dead run left:
//   - the source is gone: the move was made;
//   - a later move puts a file under the source's name (a placed file
//     where the one it replaces was) and its own source is gone: both were
//     made (the directories of this one are forced before that one begins,
//     so that no power loss keeps the later without it);
//   - source and target are both there with the same bytes: a copy across
//     file systems was complete; the source goes;
//   - both there with other bytes: under the source's name stands what a
//     later move puts there, so the move was made; without such a move,
//     something else took the target's name, and the run stops ("cannot
//     move"), overwriting nothing;
//   - only the source: the move is made, a rename, or where the two lie on
//     different file systems a copy under a work name beside the target
//     (same stem, extension MV$), its time kept, forced, then renamed to
//     the target and the directory forced before the source is deleted;
//     a work file left by a copy that a dead run began goes once the move
//     is made.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dos.h"
#include "filedb.h"
#include "run_log.h"
#include "safe_update.h"

namespace {

struct PlannedMove {
  MoveKind kind;
  std::string from, to, why, reason;  // as the marker holds them
  std::string host_from, host_to, host_why;  // what they named when planned
};
std::vector<PlannedMove> plan;

constexpr const char *kKindNames[] = {"placed", "replaced", "done", "bad"};
constexpr int kKinds = sizeof kKindNames / sizeof kKindNames[0];
constexpr uint32_t kChunk = 65536;

std::string marker_name() { return database_name("filesbbs.mov"); }

[[noreturn]] void pair_failed(const char *action, const std::string &from, const std::string &to) {
  const int saved = errno;
  std::printf("%s `%s' to `%s'\n", action, from.c_str(), to.c_str());
  errno = saved;
  fatal_errno(nullptr);
}

[[noreturn]] void move_failed(const std::string &from, const std::string &to) {
  pair_failed("cannot move", from, to);
}

bool has_drive(const std::string &path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// `path` as the marker keeps it (a DOS path with its drive as given, else
// its absolute host path), and in *host what it names now.
std::string marker_path(const char *path, std::string *host) {
  if (dos_host_path(path, host) != 0) fatal_file_error("cannot move", path);
  std::string kept = has_drive(path) ? path : *host;
  if (kept.find_first_of("\t\r\n") != std::string::npos) {
    errno = EINVAL;
    fatal_file_error("cannot move", path);
  }
  return kept;
}

// What a path of the move `m` names now. One that names nowhere (a
// directory gone, a drive that the settings no longer map) stops the run,
// the marker staying: no move is then taken as made, nor made elsewhere.
std::string named_now(const PlannedMove &m, const std::string &path) {
  std::string host;
  if (dos_host_path(path.c_str(), &host) != 0) move_failed(m.from, m.to);
  return host;
}

void commit_directory_of(const std::string &path) {
  if (dos_commit_dir(path.c_str()) != 0) fatal_file_error("cannot flush", path.c_str());
}

// A file as a move names it: its directory's host path and its name
// there, so that the moves look up no name (thousands of them go into one
// directory, whose listing each would read again).
struct Named {
  std::string dir, leaf;
};
Named split(const std::string &host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return {".", host};
  return {host.substr(0, slash + 1), host.substr(slash + 1)};
}
bool there(const Named &n) { return dos_exists_named(n.dir, n.leaf) == 1; }

// A new file of the name (a .why or a copy's work file): one that a dead
// run left under it goes first, so that nothing it names is written.
int create_new(const Named &n) {
  if (there(n) && dos_delete_named(n.dir, n.leaf) != 0) return -1;
  return dos_create_named(n.dir, n.leaf);
}

// True when both files hold the same bytes.
bool same_bytes(const Named &a, const Named &b) {
  const int fa = dos_open_named(a.dir, a.leaf, DOS_READ);
  const int fb = fa == -1 ? -1 : dos_open_named(b.dir, b.leaf, DOS_READ);
  bool same = fb != -1;
  std::vector<char> x(kChunk), y(kChunk);
  while (same) {
    const int32_t got = dos_read(fa, x.data(), kChunk);
    same = got >= 0 && dos_read(fb, y.data(), kChunk) == got &&
           std::memcmp(x.data(), y.data(), static_cast<size_t>(got)) == 0;
    if (got <= 0) break;
  }
  if (fa != -1) dos_close(fa);
  if (fb != -1) dos_close(fb);
  return same;
}

// The one line of a BAD move's .why file, on the device with its name.
void write_why(const PlannedMove &m) {
  const Named why = split(named_now(m, m.why));
  const std::string text = m.reason + "\r\n";
  const int fh = create_new(why);
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t put = fh == -1 ? -1 : dos_write(fh, text.data(), static_cast<uint32_t>(length));
  if (put >= 0 && put != length) errno = ENOSPC;
  if (put != length || dos_commit(fh) != 0 || dos_close(fh) != 0)
    fatal_file_error("cannot write", m.why.c_str());
  commit_directory_of(why.dir);
}

// The work name of a copy into `leaf`: the same stem, extension MV$, in
// lower case as every new name, so that it is found again whatever case
// the target's name has then.
std::string copy_work_name(const std::string &leaf) {
  std::string work = leaf.substr(0, leaf.find('.')) + ".mv$";
  for (char &c : work)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return work;
}

// A move across file systems: the copy is whole on the device, with the
// source's time and under its final name, before the source goes.
void copy_across(const PlannedMove &m, const Named &from, const Named &to) {
  const std::string work = copy_work_name(to.leaf);
  const int in = dos_open_named(from.dir, from.leaf, DOS_READ);
  if (in == -1) move_failed(m.from, m.to);
  const int out = create_new({to.dir, work});
  if (out == -1) move_failed(m.from, m.to);
  std::vector<char> buffer(kChunk);
  int32_t got;
  while ((got = dos_read(in, buffer.data(), kChunk)) > 0) {
    const int32_t put = dos_write(out, buffer.data(), static_cast<uint32_t>(got));
    if (put >= 0 && put != got) errno = ENOSPC;
    if (put != got) move_failed(m.from, m.to);
  }
  DosFileVersion source;
  if (got < 0 || dos_file_version(in, &source) != 0 || dos_set_file_time(out, source.mtime_ns) != 0 ||
      dos_commit(out) != 0 || dos_close(out) != 0)
    move_failed(m.from, m.to);
  dos_close(in);
  if (dos_move_named(to.dir, work, to.dir, to.leaf) != 0) move_failed(m.from, m.to);
  commit_directory_of(to.dir);
  if (dos_delete_named(from.dir, from.leaf) != 0) move_failed(m.from, m.to);
}

void log_move(const PlannedMove &m) {
  const char *event = kKindNames[static_cast<int>(m.kind)];
  if (m.kind == MoveKind::bad)
    log_event(event, {{"from", m.from}, {"to", m.to}, {"reason", m.reason}});
  else
    log_event(event, {{"from", m.from}, {"to", m.to}});
}

// The later move that puts a file where moves[i] takes one away (a file
// placed under the name of the one it replaces), or null; the paths as
// they name files now.
const PlannedMove *refilled_by(const std::vector<PlannedMove> &moves, size_t i) {
  for (size_t j = i + 1; j < moves.size(); ++j)
    if (moves[j].host_to == moves[i].host_from) return &moves[j];
  return nullptr;
}

// Move i, from whatever state a run that died left (the rules at the top).
void make_move(const std::vector<PlannedMove> &moves, size_t i) {
  const PlannedMove &m = moves[i];
  const Named from = split(m.host_from), to = split(m.host_to);
  const PlannedMove *later = refilled_by(moves, i);
  // A later move whose source is gone was made, and this one before it.
  if (!there(from) || (later != nullptr && !there(split(later->host_from)))) return;
  if (there(to)) {
    if (same_bytes(from, to)) {
      if (dos_delete_named(from.dir, from.leaf) != 0) move_failed(m.from, m.to);
    } else if (later == nullptr) {
      errno = EEXIST;
      move_failed(m.from, m.to);
    }
    // else: the source's name holds the later move's file, whole or being
    // copied; this move was made.
  } else {
    if (m.kind == MoveKind::bad) write_why(m);
    if (dos_move_named(from.dir, from.leaf, to.dir, to.leaf) != 0) {
      if (errno != EXDEV) move_failed(m.from, m.to);
      copy_across(m, from, to);
    }
  }
  log_move(m);
}

// Every move of the plan, then every directory it touched is forced and
// the marker removed.
void make_moves(std::vector<PlannedMove> moves) {
  for (PlannedMove &m : moves) {
    m.host_from = named_now(m, m.from);
    m.host_to = named_now(m, m.to);
  }
  auto directory = [](const std::string &host) { return host.substr(0, host.find_last_of('/') + 1); };
  std::set<std::string> touched;
  for (size_t i = 0; i < moves.size(); ++i) {
    // A file put where an earlier move took one away: that move is on the
    // device first, so that no power loss keeps this one without it.
    for (size_t k = 0; k < i; ++k)
      if (moves[k].host_from == moves[i].host_to) {
        commit_directory_of(directory(moves[k].host_from));
        commit_directory_of(directory(moves[k].host_to));
      }
    make_move(moves, i);
    // A copy that a dead run began and the move then made another way.
    const Named to = split(moves[i].host_to);
    const std::string work = copy_work_name(to.leaf);
    if (dos_exists_named(to.dir, work) && dos_delete_named(to.dir, work) != 0)
      fatal_file_error("cannot delete", (to.dir + work).c_str());
    touched.insert(directory(moves[i].host_from));
    touched.insert(directory(moves[i].host_to));
  }
  for (const std::string &dir : touched) commit_directory_of(dir);
  const std::string name = marker_name();
  if (dos_delete(name.c_str()) != 0) fatal_file_error("cannot delete", name.c_str());
  commit_directory_of(name);
}

// The pieces of `text` between its separators (one more than there are).
std::vector<std::string> pieces(const std::string &text, char separator) {
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = text.find(separator, start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// The move of one marker line; false for a line that is none.
bool read_move(const std::string &line, PlannedMove *m) {
  const std::vector<std::string> f = pieces(line, '\t');
  for (int k = 0; k < kKinds; ++k) {
    if (f[0] != kKindNames[k]) continue;
    m->kind = static_cast<MoveKind>(k);
    const size_t fields = m->kind == MoveKind::bad ? 5 : 3;
    if (f.size() != fields || f[1].empty() || f[2].empty()) return false;
    m->from = f[1];
    m->to = f[2];
    if (fields == 5) {
      m->why = f[3];
      m->reason = f[4];
    }
    return !m->why.empty() || m->kind != MoveKind::bad;
  }
  return false;
}

// The program the marker names ("" when none) and its moves.
std::string read_marker(std::vector<PlannedMove> *moves) {
  const std::string name = marker_name();
  const int fh = dos_open(name.c_str(), DOS_READ);
  if (fh == -1) fatal_file_error("cannot read", name.c_str());
  std::string text;
  std::vector<char> buffer(kChunk);
  int32_t got;
  while ((got = dos_read(fh, buffer.data(), kChunk)) > 0) text.append(buffer.data(), got);
  dos_close(fh);
  if (got < 0) fatal_file_error("cannot read", name.c_str());
  std::vector<std::string> lines = pieces(text, '\n');
  lines.pop_back();  // behind the last line end: nothing, or a line cut short
  std::string program = lines.empty() || lines[0].size() > DB_PROGRAM_MAX ? "" : lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    PlannedMove m;
    if (!read_move(lines[i], &m)) break;
    moves->push_back(m);
  }
  return program;
}

}  // namespace

void plan_move(MoveKind kind, const char *from, const char *to, const char *why,
               const char *reason) {
  PlannedMove m{kind, "", "", "", "", "", "", ""};
  m.from = marker_path(from, &m.host_from);
  m.to = marker_path(to, &m.host_to);
  if (kind == MoveKind::bad) {
    FILEDB_ASSERT(why != nullptr && reason != nullptr);
    m.why = marker_path(why, &m.host_why);
    m.reason = reason;
    for (char &c : m.reason)
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  plan.push_back(m);
}

bool move_planned_from(const char *path) {
  std::string host;
  if (dos_host_path(path, &host) != 0) return false;
  for (const PlannedMove &m : plan)
    if (m.host_from == host) return true;
  return false;
}

bool move_planned_to(const char *path) {
  std::string host;
  if (dos_host_path(path, &host) != 0) return false;
  for (const PlannedMove &m : plan)
    if (m.host_to == host || m.host_why == host) return true;
  return false;
}

void write_moves_marker(const char *program) {
  if (plan.empty()) return;
  std::string text = std::string(program) + "\n";
  for (const PlannedMove &m : plan) {
    text += std::string(kKindNames[static_cast<int>(m.kind)]) + "\t" + m.from + "\t" + m.to;
    if (m.kind == MoveKind::bad) text += "\t" + m.why + "\t" + m.reason;
    text += "\n";
  }
  text += "end\n";
  const std::string draft = database_name("filesbbs.mo$");
  const int fh = dos_create(draft.c_str());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t put = fh == -1 ? -1 : dos_write(fh, text.data(), static_cast<uint32_t>(length));
  if (put >= 0 && put != length) errno = ENOSPC;
  if (put != length || dos_commit(fh) != 0 || dos_close(fh) != 0)
    fatal_file_error("cannot write", draft.c_str());
  const std::string name = marker_name();
  if (dos_replace(draft.c_str(), name.c_str()) != 0) pair_failed("cannot rename", draft, name);
  commit_directory_of(name);
}

void carry_out_moves() {
  if (plan.empty()) return;
  std::vector<PlannedMove> moves;
  moves.swap(plan);
  make_moves(moves);
}

int finish_moves(bool update_uncommitted) {
  const std::string name = marker_name();
  if (!dos_exists(name.c_str())) return 0;
  if (update_uncommitted) {
    // The run never committed: its files stay where they were.
    if (dos_delete(name.c_str()) != 0) fatal_file_error("cannot delete", name.c_str());
    commit_directory_of(name);
    return 0;
  }
  std::vector<PlannedMove> moves;
  const std::string program = read_marker(&moves);
  make_moves(moves);
  std::printf("finished the file moves of an interrupted run of %s\n",
              program.empty() ? "an unknown program" : program.c_str());
  return 1;
}
