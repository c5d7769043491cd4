// Runs recorded below the DOS seam, and the states that a power loss during
// them may leave, for the power-loss sweeps.
//
// The log (written by the child as it goes, one frame per call, so that no
// way of ending the run loses it):
//
//   | Size | Field                                                       |
//   |------|-------------------------------------------------------------|
//   | 4    | bytes of the frame after this field                         |
//   | 1    | kind (FsOp::Kind)                                           |
//   | 8    | inode                                                       |
//   | 8    | offset (a write) or length (a truncation)                   |
//   | 4, n | path below the root                                         |
//   | 4, n | second path (a rename's target)                             |
//   | 4, n | the bytes written                                           |
//
// The model (POSIX): a file's bytes and length are certain only as far as
// its last sync made them; a name (a create, rename, unlink or link) only
// once its directory was synced after it. Everything later may or may not
// be on the device: each write whole or each of its 512-byte sectors, each
// truncation, each change of a name. A state applies the kept ones in their
// order over the durable ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "testsupport.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// The path of `host` below `root`, or "" when it lies elsewhere.
std::string below(const std::string &root, const std::string &host) {
  const std::string r = fs::weakly_canonical(root).string() + "/";
  const std::string h = fs::weakly_canonical(host).string();
  return h.compare(0, r.size(), r) == 0 ? h.substr(r.size()) : "";
}

std::string parent_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

void put_u32(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), 4); }
void put_u64(std::string *out, uint64_t v) { out->append(reinterpret_cast<const char *>(&v), 8); }
void put_text(std::string *out, const std::string &t) {
  put_u32(out, static_cast<uint32_t>(t.size()));
  out->append(t);
}

// Reads a frame's fields in turn; false once the bytes run out.
struct FrameReader {
  const std::string &bytes;
  size_t at = 0;
  template <typename T>
  bool get(T *v) {
    if (bytes.size() - at < sizeof(T)) return false;
    std::memcpy(v, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
  }
  bool text(std::string *t) {
    uint32_t n = 0;
    if (!get(&n) || bytes.size() - at < n) return false;
    t->assign(bytes, at, n);
    at += n;
    return true;
  }
};

FsOp make_op(FsOp::Kind kind, uint64_t inode, const std::string &path = "",
             const std::string &to = "", int64_t offset = 0) {
  FsOp op;
  op.kind = kind;
  op.inode = inode;
  op.path = path;
  op.to = to;
  op.offset = offset;
  return op;
}

// The recording layer: passes every call on and logs those that change
// what the file system holds below the root.
class RecordingEnv : public DosEnvWrapper {
 public:
  RecordingEnv(const std::string &root, int log_fd) : root_(root), log_fd_(log_fd) {}

  int open(const char *p, int f, int m) override {
    DosHostEntry st;
    bool is_dir = false;
    const bool existed = DosEnvWrapper::stat(p, &st, &is_dir) == 0;
    const int fd = DosEnvWrapper::open(p, f, m);
    const std::string path = below(root_, p);
    if (fd < 0 || path.empty()) return fd;
    if ((f & O_DIRECTORY) || (existed && is_dir)) {
      dirs_[fd] = path;
      return fd;
    }
    DosHostEntry now;
    if (DosEnvWrapper::fstat(fd, &now) != 0) return fd;
    files_[fd] = now.inode;
    if (!existed)
      log(make_op(FsOp::create, now.inode, path));
    else if (f & O_TRUNC)
      log(make_op(FsOp::truncate, now.inode, "", "", 0));
    return fd;
  }
  int close(int fd) override {
    files_.erase(fd);
    dirs_.erase(fd);
    return DosEnvWrapper::close(fd);
  }
  ssize_t write(int fd, const void *b, size_t n) override {
    const ssize_t put = DosEnvWrapper::write(fd, b, n);
    if (put > 0 && files_.count(fd))
      logged_write(fd, b, put, DosEnvWrapper::seek(fd, 0, SEEK_CUR) - put);
    return put;
  }
  ssize_t pwrite(int fd, const void *b, size_t n, int64_t o) override {
    const ssize_t put = DosEnvWrapper::pwrite(fd, b, n, o);
    if (put > 0 && files_.count(fd)) logged_write(fd, b, put, o);
    return put;
  }
  int ftruncate(int fd, int64_t n) override {
    const int r = DosEnvWrapper::ftruncate(fd, n);
    if (r == 0 && files_.count(fd)) log(make_op(FsOp::truncate, files_[fd], "", "", n));
    return r;
  }
  int fsync(int fd) override {
    const int r = DosEnvWrapper::fsync(fd);
    if (r == 0 && files_.count(fd)) log(make_op(FsOp::sync_file, files_[fd]));
    if (r == 0 && dirs_.count(fd)) log(make_op(FsOp::sync_dir, 0, dirs_[fd]));
    return r;
  }
  int rename(const char *a, const char *b) override {
    const int r = DosEnvWrapper::rename(a, b);
    if (r == 0) log(make_op(FsOp::rename, 0, below(root_, a), below(root_, b)));
    return r;
  }
  int unlink(const char *p) override {
    const int r = DosEnvWrapper::unlink(p);
    if (r == 0) log(make_op(FsOp::unlink, 0, below(root_, p)));
    return r;
  }
  int link(const char *a, const char *b) override {
    DosHostEntry st;
    bool is_dir = false;
    const bool known = DosEnvWrapper::stat(a, &st, &is_dir) == 0;
    const int r = DosEnvWrapper::link(a, b);
    if (r == 0 && known) log(make_op(FsOp::link, st.inode, below(root_, b)));
    return r;
  }

 private:
  void logged_write(int fd, const void *b, ssize_t n, int64_t at) {
    FsOp op = make_op(FsOp::write, files_[fd], "", "", at);
    op.bytes.assign(static_cast<const char *>(b), static_cast<size_t>(n));
    log(op);
  }
  void log(const FsOp &op) {
    std::string frame;
    frame.push_back(static_cast<char>(op.kind));
    put_u64(&frame, op.inode);
    put_u64(&frame, static_cast<uint64_t>(op.offset));
    put_text(&frame, op.path);
    put_text(&frame, op.to);
    put_text(&frame, op.bytes);
    std::string whole;
    put_u32(&whole, static_cast<uint32_t>(frame.size()));
    whole += frame;
    if (::write(log_fd_, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size()))
      _exit(98);
  }

  std::string root_;
  int log_fd_;
  std::map<int, uint64_t> files_;    // open files below the root: inode
  std::map<int, std::string> dirs_;  // open directories below the root
};

bool read_log(const std::string &path, std::vector<FsOp> *ops) {
  bool ok = true;
  const std::string bytes = boardgen::read_file(path, &ok);
  FrameReader in{bytes};
  while (ok && in.at < bytes.size()) {
    uint32_t size = 0;
    uint8_t kind = 0;
    uint64_t offset = 0;
    FsOp op = make_op(FsOp::create, 0);
    ok = in.get(&size) && in.get(&kind) && in.get(&op.inode) && in.get(&offset) &&
         in.text(&op.path) && in.text(&op.to) && in.text(&op.bytes);
    op.kind = static_cast<FsOp::Kind>(kind);
    op.offset = static_cast<int64_t>(offset);
    if (ok) ops->push_back(std::move(op));
  }
  return ok;
}

void apply_write(std::string *bytes, int64_t at, const std::string &data, size_t from, size_t n) {
  const size_t end = static_cast<size_t>(at) + from + n;
  if (bytes->size() < end) bytes->resize(end, '\0');
  bytes->replace(static_cast<size_t>(at) + from, n, data, from, n);
}

}  // namespace

int run_recorded(const std::string &root,
                 const std::vector<std::pair<std::string, std::string>> &env,
                 const std::string &stdin_text, const std::string &output,
                 const std::function<int()> &run, FsLog *log) {
  log->initial.clear();
  log->ops.clear();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    struct stat st;
    if (::stat(it->path().c_str(), &st) != 0) return -1;
    log->initial[below(root, it->path().string())] = {st.st_ino, boardgen::read_file(it->path())};
  }
  if (ec) return -1;
  const std::string log_path = output + ".fslog";
  const int status = run_as_tool(root, env, stdin_text, output, [&] {
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) _exit(99);
    RecordingEnv recording(root, log_fd);
    dos_set_env(&recording);
    return run();
  });
  return read_log(log_path, &log->ops) ? status : -1;
}

FsTree power_loss_state(const FsLog &log, size_t point, int variant, uint32_t seed) {
  std::mt19937 rng(seed ^ (static_cast<uint32_t>(point) * 7919u +
                           static_cast<uint32_t>(variant) * 104729u));
  auto keep = [&] { return variant == 0 || (variant > 1 && (rng() & 1)); };
  const bool by_sector = variant > 1 && variant % 2 == 0;

  // Each file's durable bytes and the calls on it since its last sync; the
  // name calls, with whether a sync of their directory followed.
  struct File {
    std::string durable;
    std::vector<const FsOp *> since;
  };
  std::map<uint64_t, File> files;
  std::map<std::string, uint64_t> names;
  for (const auto &[path, file] : log.initial) {
    names[path] = file.first;
    files[file.first].durable = file.second;
  }
  std::vector<std::pair<const FsOp *, bool>> name_calls;
  for (size_t i = 0; i < point && i < log.ops.size(); ++i) {
    const FsOp &op = log.ops[i];
    switch (op.kind) {
      case FsOp::create:
        files[op.inode] = File{};
        name_calls.push_back({&op, false});
        break;
      case FsOp::write:
      case FsOp::truncate:
        files[op.inode].since.push_back(&op);
        break;
      case FsOp::sync_file: {
        File &f = files[op.inode];
        for (const FsOp *w : f.since) {
          if (w->kind == FsOp::write)
            apply_write(&f.durable, w->offset, w->bytes, 0, w->bytes.size());
          else
            f.durable.resize(static_cast<size_t>(w->offset), '\0');
        }
        f.since.clear();
        break;
      }
      case FsOp::sync_dir:
        for (auto &[call, durable] : name_calls)
          if (parent_of(call->path) == op.path || parent_of(call->to) == op.path) durable = true;
        break;
      case FsOp::rename:
      case FsOp::unlink:
      case FsOp::link:
        name_calls.push_back({&op, false});
        break;
    }
  }
  for (const auto &[call, durable] : name_calls) {
    if (!durable && !keep()) continue;
    if (call->kind == FsOp::create || call->kind == FsOp::link) {
      names[call->path] = call->inode;
    } else if (call->kind == FsOp::unlink) {
      names.erase(call->path);
    } else if (auto from = names.find(call->path); from != names.end()) {
      const uint64_t inode = from->second;
      names.erase(from);
      names[call->to] = inode;
    }
  }
  std::map<uint64_t, std::string> bytes;
  for (const auto &[path, inode] : names) {
    if (bytes.count(inode)) continue;
    const File &f = files[inode];
    std::string b = f.durable;
    for (const FsOp *w : f.since) {
      if (w->kind == FsOp::truncate) {
        if (keep()) b.resize(static_cast<size_t>(w->offset), '\0');
        continue;
      }
      if (!by_sector) {
        if (keep()) apply_write(&b, w->offset, w->bytes, 0, w->bytes.size());
        continue;
      }
      // Sector by sector of the file: the first and last may be partial.
      for (size_t from = 0; from < w->bytes.size();) {
        const size_t in_sector = 512 - static_cast<size_t>((w->offset + from) % 512);
        const size_t n = std::min(in_sector, w->bytes.size() - from);
        if (keep()) apply_write(&b, w->offset, w->bytes, from, n);
        from += n;
      }
    }
    bytes[inode] = std::move(b);
  }
  FsTree tree;
  for (const auto &[path, inode] : names) tree[path] = FsFile{inode, bytes[inode]};
  return tree;
}

bool write_power_loss_state(const std::string &templ, const FsLog &log, const FsTree &state,
                            const std::string &to) {
  if (!copy_tree(templ, to)) return false;
  std::error_code ec;
  for (const auto &[path, file] : log.initial)
    if (!state.count(path)) fs::remove(to + "/" + path, ec);
  // The first name of each inode holds its bytes (the copy's file where the
  // name, the file and its bytes are the ones before the run); the others
  // become hard links of it.
  std::map<uint64_t, std::string> first_name;
  for (const auto &[path, file] : state) {
    const std::string at = to + "/" + path;
    auto [first, is_first] = first_name.emplace(file.inode, at);
    auto was = log.initial.find(path);
    const bool as_before = was != log.initial.end() && was->second.first == file.inode &&
                           was->second.second == file.bytes;
    if (is_first && as_before) continue;
    fs::remove(at, ec);
    if (is_first ? !boardgen::write_file(at, file.bytes)
                 : (fs::create_hard_link(first->second, at, ec), bool(ec)))
      return false;
  }
  return !ec;
}

}  // namespace testsupport
