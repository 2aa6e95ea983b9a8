/* A second floor, written apart from the first so that each checks the
 * other: plain C, built as C, the lines found by a byte loop rather than
 * memchr, the file positioned by lseek rather than written with pwrite.
 * The system calls per line are the same: one write. Its arguments and its
 * effects are the first floor's (bench/floor.cpp):
 *
 *   bench_second_floor captured [new PATH BYTES | at PATH OFFSET BYTES [JOURNAL]]
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct mapped {
  const char* data;
  size_t size;
};

/* Maps the whole of `path` for reading; 0 on failure. */
static int map_whole(const char* path, struct mapped* m) {
  struct stat st;
  int fd = open(path, O_RDONLY);
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  m->size = (size_t)st.st_size;
  m->data = "";
  if (m->size > 0) {
    void* p = mmap(NULL, m->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) return 0;
    m->data = p;
  }
  return close(fd) == 0;
}

static int put(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

/* Writes `m` `times` times to `path` at `offset`, or as a new file when
 * `offset` is -1, and waits for it to reach the disk. */
static int put_file(const char* path, const struct mapped* m, long long offset, int times) {
  int k;
  int fd = offset < 0 ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : open(path, O_WRONLY);
  if (fd < 0) return 0;
  if (offset >= 0 && lseek(fd, (off_t)offset, SEEK_SET) != (off_t)offset) return 0;
  for (k = 0; k < times; ++k) {
    if (!put(fd, m->data, m->size)) return 0;
  }
  return fdatasync(fd) == 0 && close(fd) == 0;
}

int main(int argc, char** argv) {
  int lines_only = argc == 2;
  int new_file = argc == 5 && strcmp(argv[2], "new") == 0;
  int in_place = (argc == 6 || argc == 7) && strcmp(argv[2], "at") == 0;
  long long offset = -1;
  struct mapped text, bytes;
  const char *p, *line, *end;

  if (!lines_only && !new_file && !in_place) return 1;
  if (in_place) {
    char* rest;
    offset = strtoll(argv[4], &rest, 10);
    if (*rest != '\0' || offset < 0) return 1;
  }
  if (!map_whole(argv[1], &text)) return 1;
  if (!lines_only && !map_whole(argv[new_file ? 4 : 5], &bytes)) return 1;

  end = text.data + text.size;
  for (line = p = text.data; p < end; ++p) {
    if (*p == '\n') {
      if (!put(1, line, (size_t)(p + 1 - line))) return 1;
      line = p + 1;
    }
  }
  if (line < end && !put(1, line, (size_t)(end - line))) return 1;

  if (new_file) return put_file(argv[3], &bytes, -1, 1) ? 0 : 1;
  if (in_place) {
    /* The journal holds the table twice: as it was and as it is written. */
    const char* journal = argc == 7 ? argv[6] : NULL;
    if (journal && !put_file(journal, &bytes, -1, 2)) return 1;
    if (!put_file(argv[3], &bytes, offset, 1)) return 1;
    if (journal && unlink(journal) != 0) return 1;
  }
  return 0;
}
