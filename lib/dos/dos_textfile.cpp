// Buffered files over DOS paths (dos_fopen), with DOS text mode.
//
// The stream is a glibc cookie stream whose read, write, seek and close go
// through the DosEnv seam (the env current at each call), so injected faults
// reach buffered files as well as handles.
//
// Text mode (no "b" in the mode):
//   - reading drops a CR that directly precedes an LF; a CR at the end of a
//     host read is held back until the next byte is known;
//   - writing turns each "\n" into "\r\n".
// Positions reported in text mode count the file's bytes up to the held-back
// CR; as with any DOS text stream they are good for returning to, not for
// arithmetic. Binary streams pass every byte and every position through.
#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "dos.h"
#include "dos_internal.h"

namespace {

struct Cookie {
  int fd;
  bool text;
  bool pending_cr = false;  // a CR read from the file, its successor not yet
  int carry = -1;           // one translated byte that did not fit
};

ssize_t read_raw(void *c, char *buf, size_t size) {
  return dos_env()->read(static_cast<Cookie *>(c)->fd, buf, size);
}

ssize_t read_text(void *c, char *buf, size_t size) {
  Cookie *k = static_cast<Cookie *>(c);
  size_t out = 0;
  if (size == 0) return 0;
  if (k->carry >= 0) {
    buf[out++] = static_cast<char>(k->carry);
    k->carry = -1;
  }
  // Each host byte gives at most one byte, and a held-back CR one more, so
  // at most one translated byte is left over for the next call.
  auto emit = [&](char b) {
    if (out < size) {
      buf[out++] = b;
    } else {
      k->carry = static_cast<unsigned char>(b);
    }
  };
  char raw[4096];
  while (out == 0) {
    size_t want = size < sizeof raw ? size : sizeof raw;
    ssize_t n = dos_env()->read(k->fd, raw, want);
    if (n < 0) return -1;
    if (n == 0) {
      if (k->pending_cr) {
        k->pending_cr = false;
        emit('\r');
      }
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char b = raw[i];
      if (k->pending_cr) {
        k->pending_cr = false;
        if (b != '\n') emit('\r');
      }
      if (b == '\r') {
        k->pending_cr = true;
      } else {
        emit(b);
      }
    }
  }
  return static_cast<ssize_t>(out);
}

// Writes all of `len` bytes; false on failure.
bool write_all(int fd, const char *p, size_t len) {
  while (len > 0) {
    ssize_t n = dos_env()->write(fd, p, len);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t write_stream(void *c, const char *buf, size_t size) {
  Cookie *k = static_cast<Cookie *>(c);
  if (!k->text) return write_all(k->fd, buf, size) ? static_cast<ssize_t>(size) : -1;
  std::string out;
  out.reserve(size + size / 16 + 2);
  for (size_t i = 0; i < size; ++i) {
    if (buf[i] == '\n') out += '\r';
    out += buf[i];
  }
  return write_all(k->fd, out.data(), out.size()) ? static_cast<ssize_t>(size) : -1;
}

int seek_stream(void *c, off64_t *pos, int whence) {
  Cookie *k = static_cast<Cookie *>(c);
  off64_t offset = *pos;
  // What was read ahead of the caller lies behind the host position.
  int ahead = (k->pending_cr ? 1 : 0) + (k->carry >= 0 ? 1 : 0);
  if (whence == SEEK_CUR) offset -= ahead;
  int64_t r = dos_env()->seek(k->fd, offset, whence);
  if (r < 0) return -1;
  k->pending_cr = false;
  k->carry = -1;
  *pos = r;
  return 0;
}

int close_stream(void *c) {
  Cookie *k = static_cast<Cookie *>(c);
  int r = dos_env()->close(k->fd);
  delete k;
  return r;
}

}  // namespace

FILE *dos_fopen(const char *path, const char *mode) {
  dos_ensure_std_fds();
  if (!mode || !strchr("rwa", mode[0])) {
    errno = EINVAL;
    return nullptr;
  }
  bool plus = strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC;
  switch (mode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | (strchr(mode, 'x') ? O_EXCL : O_TRUNC); break;
    default: flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
  }
  std::string host;
  if (dos_host_path(path, &host) != 0) return nullptr;
  int fd = dos_open_host(host, flags, 0666);
  if (fd < 0) return nullptr;
  dos_forget_position(fd);

  bool text = strchr(mode, 'b') == nullptr;
  Cookie *k = new Cookie{fd, text};
  cookie_io_functions_t io{};
  io.read = text ? read_text : read_raw;
  io.write = write_stream;
  io.seek = seek_stream;
  io.close = close_stream;
  // glibc takes the access from the mode; the "b", "t" and "x" letters are
  // ours.
  char cmode[4] = {mode[0], plus ? '+' : '\0', '\0', '\0'};
  FILE *f = fopencookie(k, cmode, io);
  if (!f) {
    int err = errno;
    dos_env()->close(fd);
    delete k;
    errno = err;
  }
  return f;
}
