/* An LD_PRELOAD shim for crash tests: counts the calls that change the file system
 * (renames, folder creation, opens that may create, writes, links) and kills the process
 * with SIGKILL at the ZEMBU_KILL_AT-th one, before it happens. With ZEMBU_NO_EXCHANGE set,
 * renameat2 with RENAME_EXCHANGE fails with EINVAL, as on a file system that cannot swap.
 * At exit the number of counted calls is written to ZEMBU_COUNT_FILE when set. With
 * ZEMBU_TRACE_FILE set, the flushes, the renames and the removals are written there as they
 * happen, one line each: "fsync PATH", "syncfs PATH", "rename FROM TO", "exchange FROM TO",
 * "remove PATH". With ZEMBU_STOP_AT_REPLACE set, the first renameat2 that is let through (the
 * exchange, or the first of the two moves) stops the process (SIGSTOP) before it, and kills it
 * (SIGKILL) right after: a test can start a second process meanwhile, then let the first go. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long calls;

static void count(void) {
  static long kill_at = -1;
  if (kill_at < 0) {
    const char* text = getenv("ZEMBU_KILL_AT");
    kill_at = text ? atol(text) : 0;
  }
  ++calls;
  if (kill_at > 0 && calls == kill_at) kill(getpid(), SIGKILL);
}

static void report(void) {
  const char* path = getenv("ZEMBU_COUNT_FILE");
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  fprintf(f, "%ld\n", calls);
  fclose(f);
}

__attribute__((constructor)) static void start(void) {
  atexit(report);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* The path an open descriptor names, or "?". */
static void fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  if (n < 0) n = 0;
  out[n] = 0;
}

/* A path relative to the folder `fd` (AT_FDCWD: the working folder), made absolute. */
static void at_path(int fd, const char* path, char* out, size_t size) {
  char base[4096] = ".";
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  if (fd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) base[0] = 0;
  } else {
    fd_path(fd, base, sizeof base);
  }
  snprintf(out, size, "%s/%s", base, path);
}

static void trace(const char* what, const char* a, const char* b) {
  const char* file = getenv("ZEMBU_TRACE_FILE");
  if (!file) return;
  int fd = NEXT(open)(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[8400];
  int n = b ? snprintf(line, sizeof line, "%s %s %s\n", what, a, b)
            : snprintf(line, sizeof line, "%s %s\n", what, a);
  if (n > 0) NEXT(write)(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  close(fd);
}

static void trace_fd(const char* what, int fd) {
  char path[4096];
  fd_path(fd, path, sizeof path);
  trace(what, path, NULL);
}

static void trace_rename(const char* what, int fd1, const char* from, int fd2, const char* to) {
  char a[4096], b[4096];
  at_path(fd1, from, a, sizeof a);
  at_path(fd2, to, b, sizeof b);
  trace(what, a, b);
}

int fsync(int fd) {
  count();
  trace_fd("fsync", fd);
  return NEXT(fsync)(fd);
}

int syncfs(int fd) {
  count();
  trace_fd("syncfs", fd);
  return NEXT(syncfs)(fd);
}

int rename(const char* from, const char* to) {
  count();
  trace_rename("rename", AT_FDCWD, from, AT_FDCWD, to);
  return NEXT(rename)(from, to);
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
  count();
  return NEXT(renameat)(fd1, from, fd2, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned int flags) {
  count();
  trace_rename(flags & RENAME_EXCHANGE ? "exchange" : "rename", fd1, from, fd2, to);
  if ((flags & RENAME_EXCHANGE) && getenv("ZEMBU_NO_EXCHANGE")) {
    errno = EINVAL;
    return -1;
  }
  if (getenv("ZEMBU_STOP_AT_REPLACE")) {
    raise(SIGSTOP);
    int result = NEXT(renameat2)(fd1, from, fd2, to, flags);
    if (result == 0) kill(getpid(), SIGKILL);
    return result;
  }
  return NEXT(renameat2)(fd1, from, fd2, to, flags);
}
static void trace_remove(int fd, const char* path) {
  char at[4096];
  at_path(fd, path, at, sizeof at);
  trace("remove", at, NULL);
}
int remove(const char* path) {
  trace_remove(AT_FDCWD, path);
  return NEXT(remove)(path);
}
int unlink(const char* path) {
  trace_remove(AT_FDCWD, path);
  return NEXT(unlink)(path);
}
int rmdir(const char* path) {
  trace_remove(AT_FDCWD, path);
  return NEXT(rmdir)(path);
}
int unlinkat(int fd, const char* path, int flags) {
  trace_remove(fd, path);
  return NEXT(unlinkat)(fd, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  count();
  return NEXT(mkdir)(path, mode);
}

int mkdirat(int fd, const char* path, mode_t mode) {
  count();
  return NEXT(mkdirat)(fd, path, mode);
}

static mode_t mode_arg(int flags, va_list args) {
  return (flags & (O_CREAT | __O_TMPFILE)) ? va_arg(args, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  if (flags & O_CREAT) count();
  return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  if (flags & O_CREAT) count();
  return NEXT(open64)(path, flags, mode);
}

int openat(int fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  if (flags & O_CREAT) count();
  return NEXT(openat)(fd, path, flags, mode);
}

int openat64(int fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  if (flags & O_CREAT) count();
  return NEXT(openat64)(fd, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2) count(); /* the probe's own output is not the installer's */
  return NEXT(write)(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  count();
  return NEXT(pwrite)(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  count();
  return NEXT(pwrite64)(fd, data, size, offset);
}

int symlink(const char* target, const char* path) {
  count();
  return NEXT(symlink)(target, path);
}

int symlinkat(const char* target, int fd, const char* path) {
  count();
  return NEXT(symlinkat)(target, fd, path);
}

int link(const char* from, const char* to) {
  count();
  return NEXT(link)(from, to);
}

int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  count();
  return NEXT(linkat)(fd1, from, fd2, to, flags);
}
