// A slow source for the benchmarks, loaded with LD_PRELOAD: reads of the files
// named in QUINDLE_THROTTLE_PATHS (colon-separated; a name ending in '/' takes
// everything under it) go at QUINDLE_THROTTLE_MBPS (10^6 bytes a second, default
// 40) as from one link, and the kernel's read-ahead is turned off for them, so
// nothing arrives before it is asked for: a network or FUSE mount without
// caching. Every read waits until the link has carried the bytes of all reads
// issued before it and its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFds = 4096, kMaxPaths = 16 };

static char g_paths[kMaxPaths][1024];
static int g_pathCount = -1;
static double g_bytesPerSecond = 40e6;
static unsigned char g_throttled[kMaxFds];
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static double g_linkFreeAt = 0; // when the link has carried every read so far

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void loadSettings(void)
{
    if (g_pathCount >= 0)
        return;
    g_pathCount = 0;
    const char *rate = getenv("QUINDLE_THROTTLE_MBPS");
    if (rate && atof(rate) > 0)
        g_bytesPerSecond = atof(rate) * 1e6;
    const char *list = getenv("QUINDLE_THROTTLE_PATHS");
    while (list && *list && g_pathCount < kMaxPaths) {
        const char *end = strchr(list, ':');
        size_t n = end ? (size_t)(end - list) : strlen(list);
        if (n > 0 && n < sizeof g_paths[0]) {
            memcpy(g_paths[g_pathCount], list, n);
            g_paths[g_pathCount][n] = 0;
            ++g_pathCount;
        }
        list = end ? end + 1 : NULL;
    }
}

static int isThrottledPath(const char *path)
{
    char real[4096];
    if (!path || !realpath(path, real))
        return 0;
    for (int k = 0; k < g_pathCount; ++k) {
        const size_t n = strlen(g_paths[k]);
        if (g_paths[k][n - 1] == '/' ? strncmp(real, g_paths[k], n) == 0 : strcmp(real, g_paths[k]) == 0)
            return 1;
    }
    return 0;
}

static void noteOpened(int fd, const char *path)
{
    if (fd < 0 || fd >= kMaxFds)
        return;
    loadSettings();
    g_throttled[fd] = (unsigned char)isThrottledPath(path);
    if (g_throttled[fd]) {
        // No read-ahead, and nothing of the file left in the page cache.
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
}

// Waits until the link has carried `bytes` more, from when the read was issued
// or, when it was busy then, from when it became free.
static void carry(int fd, double issued, ssize_t bytes)
{
    if (fd < 0 || fd >= kMaxFds || !g_throttled[fd] || bytes <= 0)
        return;
    pthread_mutex_lock(&g_lock);
    const double start = g_linkFreeAt > issued ? g_linkFreeAt : issued;
    g_linkFreeAt = start + (double)bytes / g_bytesPerSecond;
    const double until = g_linkFreeAt;
    pthread_mutex_unlock(&g_lock);
    for (double left = until - now(); left > 0; left = until - now()) {
        struct timespec t = {(time_t)left, (long)((left - (double)(time_t)left) * 1e9)};
        nanosleep(&t, NULL);
    }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int openWith(int (*next)(const char *, int, ...), const char *path, int flags, va_list args)
{
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
    const int fd = next(path, flags, mode);
    noteOpened(fd, path);
    return fd;
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openWith(NEXT(open), path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openWith(NEXT(open64), path, flags, args);
    va_end(args);
    return fd;
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    const int fd = NEXT(openat)(dir, path, flags, mode);
    // Relative to a folder other than the current one: not followed here.
    if (dir == AT_FDCWD || path[0] == '/')
        noteOpened(fd, path);
    return fd;
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    const int fd = NEXT(openat64)(dir, path, flags, mode);
    if (dir == AT_FDCWD || path[0] == '/')
        noteOpened(fd, path);
    return fd;
}

FILE *fopen(const char *path, const char *mode)
{
    FILE *f = NEXT(fopen)(path, mode);
    if (f)
        noteOpened(fileno(f), path);
    return f;
}

FILE *fopen64(const char *path, const char *mode)
{
    FILE *f = NEXT(fopen64)(path, mode);
    if (f)
        noteOpened(fileno(f), path);
    return f;
}

// A duplicate reads from the same file (dd reads its input as descriptor 0).
static int sameAs(int from, int to)
{
    if (to >= 0 && to < kMaxFds)
        g_throttled[to] = from >= 0 && from < kMaxFds ? g_throttled[from] : 0;
    return to;
}

int dup(int fd)
{
    return sameAs(fd, NEXT(dup)(fd));
}

int dup2(int fd, int to)
{
    return sameAs(fd, NEXT(dup2)(fd, to));
}

int dup3(int fd, int to, int flags)
{
    return sameAs(fd, NEXT(dup3)(fd, to, flags));
}

int close(int fd)
{
    if (fd >= 0 && fd < kMaxFds)
        g_throttled[fd] = 0;
    return NEXT(close)(fd);
}

ssize_t read(int fd, void *buffer, size_t length)
{
    const double issued = now();
    const ssize_t n = NEXT(read)(fd, buffer, length);
    carry(fd, issued, n);
    return n;
}

ssize_t pread(int fd, void *buffer, size_t length, off_t offset)
{
    const double issued = now();
    const ssize_t n = NEXT(pread)(fd, buffer, length, offset);
    carry(fd, issued, n);
    return n;
}

ssize_t pread64(int fd, void *buffer, size_t length, off64_t offset)
{
    const double issued = now();
    const ssize_t n = NEXT(pread64)(fd, buffer, length, offset);
    carry(fd, issued, n);
    return n;
}

ssize_t readv(int fd, const struct iovec *vectors, int count)
{
    const double issued = now();
    const ssize_t n = NEXT(readv)(fd, vectors, count);
    carry(fd, issued, n);
    return n;
}

ssize_t preadv(int fd, const struct iovec *vectors, int count, off_t offset)
{
    const double issued = now();
    const ssize_t n = NEXT(preadv)(fd, vectors, count, offset);
    carry(fd, issued, n);
    return n;
}
