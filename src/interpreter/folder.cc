#include "interpreter/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

namespace quoplem::interpreter {
namespace {

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

// Kernels or sandboxes without statx are met by fstatat instead; decided once.
std::atomic<bool> statx_missing{false};

struct Facts {
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  dev_t dev = 0;
  bool mount_root = false;
};

// 0 with `facts`, or the errno of the examination.
int examine(int dirfd, const char* name, Facts* facts) {
  if (!statx_missing.load(std::memory_order_relaxed)) {
    struct statx sx;
    // AT_NO_AUTOMOUNT: listing a folder must not mount anything.
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &sx) == 0) {
      facts->mode = sx.stx_mode;
      facts->size = sx.stx_size;
      facts->mtime = sx.stx_mtime.tv_sec;
      facts->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      facts->mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
      return 0;
    }
    if (errno != ENOSYS && errno != EPERM) return errno;
    statx_missing.store(true, std::memory_order_relaxed);
  }
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return errno;
  facts->mode = st.st_mode;
  facts->size = static_cast<std::uint64_t>(st.st_size);
  facts->mtime = st.st_mtim.tv_sec;
  facts->dev = st.st_dev;
  facts->mount_root = false;  // the walk's open refuses a mount all the same
  return 0;
}

// The first eight bytes of a name, as unsigned bytes, the first the highest: numbers
// that order as the names' beginnings do.
std::uint64_t order_of(const char* name, std::size_t size) {
  std::uint64_t order = 0;
  if (size >= 8) {
    std::memcpy(&order, name, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(order) : order;
  }
  for (std::size_t i = 0; i < size; ++i) {
    order |= std::uint64_t{static_cast<unsigned char>(name[i])} << (56 - 8 * i);
  }
  return order;
}

}  // namespace

bool passes_over(int error) {
  switch (error) {
    case EACCES:  // may not be read
    case EPERM:
    case ENOENT:  // vanished, or removed while it was read
    case ESTALE:
    case ENOTDIR:  // replaced by a file
    case ELOOP:    // replaced by a link
    case EXDEV:    // another mount
      return true;
    default:
      return false;
  }
}

int read_folder(int fd, FolderContents* out, std::vector<char>* buffer, const WalkHooks* hooks,
                std::string_view name) {
  out->clear();
  if (buffer->size() < kReadSize) buffer->resize(kReadSize);
  for (;;) {
    int error = injected(hooks, WalkCall::kRead, name);
    ssize_t got = error != 0 ? -1 : getdents64(fd, buffer->data(), buffer->size());
    if (got < 0) {
      if (error == 0) error = errno;
      if (error == EINTR) continue;
      out->clear();
      return error;
    }
    if (got == 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer->data() + at);
      at += d->d_reclen;
      if (d->d_name[0] == '.') continue;  // hidden, and "." and ".."
      unsigned char type = d->d_type;
      if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) continue;
      Facts facts;
      error = injected(hooks, WalkCall::kExamine, d->d_name);
      if (error == 0) error = examine(fd, d->d_name, &facts);
      if (error != 0) {
        // Gone since it was read, or not ours to examine: as if it were not there.
        if (error == ENOENT || error == ESTALE || error == EACCES || error == EPERM) continue;
        out->clear();
        return error;
      }
      if (!S_ISREG(facts.mode) && !S_ISDIR(facts.mode)) continue;
      // Made in place: an entry put together beside and copied costs a stall per entry.
      std::size_t size = std::strlen(d->d_name);
      Entry& e = out->entries.emplace_back();
      e.order = order_of(d->d_name, size);
      e.name_offset = out->names.size();
      e.name_size = static_cast<std::uint16_t>(size);
      out->names.append(d->d_name, size);
      e.folder = S_ISDIR(facts.mode);
      e.mount_root = facts.mount_root;
      e.size = e.folder ? 0 : facts.size;
      e.mtime = facts.mtime;
      e.dev = facts.dev;
    }
  }
  const std::string& names = out->names;
  std::sort(out->entries.begin(), out->entries.end(), [&names](const Entry& a, const Entry& b) {
    if (a.order != b.order) return a.order < b.order;
    return std::string_view(names.data() + a.name_offset, a.name_size) <
           std::string_view(names.data() + b.name_offset, b.name_size);
  });
  return 0;
}

}  // namespace quoplem::interpreter
