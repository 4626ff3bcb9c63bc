// The floor of a one-thread listing: every folder beneath a start folder read with
// getdents64 and each visible entry examined with fstatat, as the interpreter's walk
// does, and nothing else: no names kept beyond the folders still to enter, no sorting,
// no formatting, nothing written. Prints the counts, so that the work cannot be left out.
//
//   bare_walk FOLDER
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kReadSize = 64 * 1024 };

// The names of the subfolders of one folder still to enter, one after another.
struct Level {
  int fd;
  char* names;
  size_t size, capacity, next;
};

static void add_name(struct Level* level, const char* name) {
  size_t n = strlen(name) + 1;
  if (level->size + n > level->capacity) {
    level->capacity = (level->size + n) * 2;
    level->names = realloc(level->names, level->capacity);
    if (level->names == NULL) abort();
  }
  memcpy(level->names + level->size, name, n);
  level->size += n;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare_walk FOLDER\n");
    return 2;
  }
  static char buffer[kReadSize];
  struct Level* levels = NULL;
  size_t depth = 0, room = 0;
  unsigned long long folders = 0, files = 0;
  dev_t dev;
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  dev = st.st_dev;
  for (;;) {
    if (fd >= 0) {
      // Read the folder open as fd and note its subfolders: it becomes the deepest level.
      if (depth == room) {
        room = room * 2 + 16;
        levels = realloc(levels, room * sizeof *levels);
        if (levels == NULL) abort();
      }
      struct Level* level = &levels[depth++];
      *level = (struct Level){.fd = fd};
      ++folders;
      ssize_t got;
      while ((got = getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
          struct dirent64* d = (struct dirent64*)(buffer + at);
          at += d->d_reclen;
          if (d->d_name[0] == '.') continue;
          if (d->d_type != DT_REG && d->d_type != DT_DIR && d->d_type != DT_UNKNOWN) continue;
          if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) continue;
          if (S_ISREG(st.st_mode)) ++files;
          if (S_ISDIR(st.st_mode) && st.st_dev == dev) add_name(level, d->d_name);
        }
      }
    }
    // The next subfolder to enter, from the deepest level that has one left.
    fd = -1;
    while (depth > 0 && fd < 0) {
      struct Level* level = &levels[depth - 1];
      if (level->next == level->size) {
        close(level->fd);
        free(level->names);
        --depth;
        continue;
      }
      const char* name = level->names + level->next;
      level->next += strlen(name) + 1;
      fd = openat(level->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0 && depth == 0) break;
  }
  free(levels);
  printf("%llu folders, %llu files\n", folders, files);
  return 0;
}
