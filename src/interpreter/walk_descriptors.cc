#include "interpreter/walk_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "interpreter/beneath.h"
#include "platform/syscalls.h"

namespace quoplem::interpreter {
namespace {

// A folder's descriptor in one word with what keeps it open: the descriptor + 1 in the
// low half (0: none); above it the pins of the threads opening beneath it, and the top
// bit, kRetained, while the folder retains it. Whoever leaves it neither pinned nor
// retained closes it.
constexpr std::uint64_t kPin = std::uint64_t{1} << 32;
constexpr std::uint64_t kRetained = std::uint64_t{1} << 63;
int fd_in(std::uint64_t word) { return static_cast<int>(word & 0xffffffffu) - 1; }
bool in_use(std::uint64_t word) { return (word >> 32) != 0; }
std::uint64_t fd_word(int fd, std::uint64_t pins) {
  return static_cast<std::uint64_t>(fd + 1) | pins << 32;
}

// The count of descriptors open in this process, or of as many as could be counted.
std::size_t descriptors_open() {
  std::size_t count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count > 0 ? count - 1 : 0;  // the one opendir holds
  }
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) ++count;
  }
  return count;
}

// The folders from `bottom` up to `top` (left out), the topmost first.
void fill_chain(Node* bottom, const Node* top, std::vector<Node*>* chain) {
  chain->clear();
  for (Node* n = bottom; n != top; n = n->parent) chain->push_back(n);
  std::reverse(chain->begin(), chain->end());
}

}  // namespace

std::size_t descriptor_room(std::size_t most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return most;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t{most} * 4) return most;
  std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
  std::size_t open = descriptors_open();
  // The start folder's is among those open; one stays free for anyone else.
  return std::min(cap > open ? cap - open : 0, most);
}

WalkDescriptors::WalkDescriptors(Node* start, int start_fd, std::size_t budget, bool path_opens,
                                 const WalkHooks* hooks, std::size_t users)
    : start_(start),
      budget_(static_cast<std::int64_t>(budget)),
      retain_depth_(std::max<std::size_t>(budget / 2, 1)),
      path_opens_(path_opens),
      hooks_(hooks) {
  start_->fd.store(fd_word(start_fd, 1));  // the caller's: that pin is never let go
  users_.reserve(users);
  for (std::size_t i = 0; i < users; ++i) users_.push_back(std::make_unique<DescriptorUser>());
}

int WalkDescriptors::open(Node* node, DescriptorUser& me) {
  Node* parent = node->parent;
  Node* base = parent;
  int base_fd;
  while ((base_fd = pin(base)) < 0) base = base->parent;  // the start folder always has one
  int fd;
  try {
    fd = base == parent ? open_counted(base_fd, node->name, node, me)
                        : open_below(base, base_fd, node, me);
  } catch (const std::bad_alloc&) {
    unpin(base);  // the walk may go on without this thread
    throw;
  }
  int error = errno;
  unpin(base);
  if (fd < 0 && (error == EMFILE || error == ENFILE) && parent != start_) {
    fd = open_from_start(node, me, error);
    error = errno;
  }
  if (parent->unopened.fetch_sub(1) == 1) drop_retained(parent);
  errno = error;
  return fd;
}

// When the one descriptor more that a way down takes is one too many: each folder on
// the way opened by its path from the start folder, checked and closed again before the
// next, so that no more than one is open at a time. Only where openat2 takes paths and
// the way fits in one call; else `error` stands.
int WalkDescriptors::open_from_start(Node* node, DescriptorUser& me, int error) {
  std::vector<Node*>& chain = me.chain;
  fill_chain(node, start_, &chain);
  std::size_t size = chain.size() - 1;  // the slashes
  for (const Node* n : chain) size += n->name.size();
  if (!path_opens_ || size > kChunk) {
    errno = error;
    return -1;
  }
  int start_fd = pin(start_);
  int fd = -1;
  std::string& path = me.path;
  path.clear();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) path += '/';
    path += chain[i]->name;
    fd = open_counted(start_fd, path, node, me);
    if (fd < 0) {
      if (errno == ENOSYS) errno = error;  // no openat2 after all
      break;
    }
    if (i + 1 == chain.size()) break;
    bool same = is_same_folder(fd, chain[i]->dev, chain[i]->ino);
    close(fd, me);
    fd = -1;
    if (!same) {
      errno = ENOENT;  // replaced since it was read: what it held is gone
      break;
    }
  }
  int result_error = errno;
  unpin(start_);
  errno = result_error;
  return fd;
}

// The last few folders on the way are opened one name at a time and retained where
// subfolders of theirs are still to be opened, so that their siblings need no such path
// again: climbing out of a deep chain reopens once per that many levels.
int WalkDescriptors::open_below(Node* base, int base_fd, Node* node, DescriptorUser& me) {
  std::vector<Node*>& chain = me.chain;
  fill_chain(node->parent, base, &chain);
  std::size_t retain_from = chain.size() > retain_depth_ ? chain.size() - retain_depth_ : 0;
  bool paths = path_opens_;
  int current = base_fd;
  Node* pinned = nullptr;  // a folder retained on the way, pinned while in use here
  bool owned = false;      // `current` is this user's own
  auto let_go = [&] {
    if (owned) close(current, me);
    if (pinned != nullptr) unpin(pinned);
    owned = false;
    pinned = nullptr;
  };
  try {
    for (std::size_t i = 0; i < chain.size();) {
      std::size_t last = i;
      std::string& path = me.path;
      path = chain[i]->name;
      while (paths && last + 1 < retain_from &&
             path.size() + 1 + chain[last + 1]->name.size() <= kChunk) {
        path += '/';
        path += chain[++last]->name;
      }
      int fd = open_counted(current, path, chain[last], me);
      if (fd < 0 && errno == ENOSYS && last > i) {
        paths = false;  // no openat2: one name per call from here on
        continue;
      }
      int error = errno;
      let_go();
      if (fd < 0) {
        errno = error;
        return -1;
      }
      if (!is_same_folder(fd, chain[last]->dev, chain[last]->ino)) {
        close(fd, me);
        errno = ENOENT;  // replaced since it was read: what it held is gone
        return -1;
      }
      current = fd;
      if (last >= retain_from && adopt(chain[last], fd, me)) {
        pinned = chain[last];
      } else {
        owned = true;
      }
      i = last + 1;
    }
    int fd = open_counted(current, node->name, node, me);
    int error = errno;
    let_go();
    errno = error;
    return fd;
  } catch (const std::bad_alloc&) {
    let_go();  // what it has open on the way, the walk going on without this thread
    throw;
  }
}

// open_beneath, counted as the user's own; on EMFILE or ENFILE, tried again once a
// descriptor of the walk's own was given up.
int WalkDescriptors::open_counted(int dirfd, const std::string& path, Node* near,
                                  DescriptorUser& me) {
  int fruitless = 0;
  for (;;) {
    int error = injected(hooks_, WalkCall::kOpen, path);
    int fd = error != 0 ? -1 : open_beneath(dirfd, path);
    if (fd >= 0) {
      me.own.fetch_add(1, std::memory_order_relaxed);
      return fd;
    }
    if (error == 0) error = errno;
    if ((error != EMFILE && error != ENFILE) || !await_descriptor(near, me, &fruitless)) {
      errno = error;
      return -1;
    }
  }
}

// After EMFILE or ENFILE: gives up the descriptors retained above `near`, or waits for
// one of the walk's own to be closed. False when the walk has none of its own open (or
// none is closed for a long while).
bool WalkDescriptors::await_descriptor(Node* near, DescriptorUser& me, int* fruitless) {
  std::uint32_t seen = closes_.load();
  close_waiters_.fetch_add(1);
  bool gave_up = false;
  for (Node* n = near->parent; n != nullptr && n != start_; n = n->parent) {
    gave_up = drop_retained(n) || gave_up;
  }
  bool own_open = budget_used_.load() > 0;
  for (const auto& other : users_) {
    if (other.get() != &me && other->own.load(std::memory_order_relaxed) > 0) own_open = true;
  }
  bool again = gave_up || own_open;
  if (!gave_up && own_open && closes_.load() == seen) {
    futex_wait(&closes_, seen, 20);
    if (closes_.load() == seen && ++*fruitless >= 100) again = false;
  }
  close_waiters_.fetch_sub(1);
  return again;
}

void WalkDescriptors::closed() {
  if (close_waiters_.load(std::memory_order_relaxed) > 0) {
    closes_.fetch_add(1);
    futex_wake(&closes_, INT_MAX);
  }
}

void WalkDescriptors::close(int fd, DescriptorUser& me) {
  xclose(fd);
  me.own.fetch_sub(1, std::memory_order_relaxed);
  closed();
}

// A place in the budget for `node`'s descriptor, made if need be by giving up the
// shallowest retained above it: the walk works at the deep end.
bool WalkDescriptors::take_place(Node* node) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (budget_used_.fetch_add(1) < budget_) return true;
    budget_used_.fetch_sub(1);
    Node* shallowest = nullptr;
    for (Node* n = node->parent; n != nullptr && n != start_; n = n->parent) {
      if ((n->fd.load(std::memory_order_relaxed) & kRetained) != 0) shallowest = n;
    }
    if (shallowest == nullptr || !drop_retained(shallowest)) return false;
  }
  return false;
}

bool WalkDescriptors::retain(Node* node, int fd, DescriptorUser& me) {
  if (!take_place(node)) return false;
  node->fd.store(fd_word(fd, 0) | kRetained);
  me.own.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// Lets `node` retain a descriptor opened on the way down, pinned once more for the
// caller's use; false when the node no longer wants one or there is no room.
bool WalkDescriptors::adopt(Node* node, int fd, DescriptorUser& me) {
  if (node->unopened.load() <= 0 || !take_place(node)) return false;
  std::uint64_t none = 0;
  if (!node->fd.compare_exchange_strong(none, fd_word(fd, 1) | kRetained)) {
    budget_used_.fetch_sub(1);
    return false;
  }
  me.own.fetch_sub(1, std::memory_order_relaxed);
  if (node->unopened.load() == 0) drop_retained(node);  // its last subfolder went meanwhile
  return true;
}

// The node's descriptor, pinned; -1 when it has none.
int WalkDescriptors::pin(Node* node) {
  std::uint64_t word = node->fd.load();
  while (fd_in(word) >= 0) {
    if (node->fd.compare_exchange_weak(word, word + kPin)) return fd_in(word);
  }
  return -1;
}

void WalkDescriptors::unpin(Node* node) {
  std::uint64_t word = node->fd.fetch_sub(kPin) - kPin;
  if (!in_use(word) && node->fd.compare_exchange_strong(word, 0)) close_unused(fd_in(word));
}

// The folder retains its descriptor no more, which is closed when no thread has it
// pinned either; false when it retained none.
bool WalkDescriptors::drop_retained(Node* node) {
  std::uint64_t word = node->fd.load();
  while ((word & kRetained) != 0) {
    const std::uint64_t rest = word & ~kRetained;
    const std::uint64_t next = in_use(rest) ? rest : 0;
    if (node->fd.compare_exchange_weak(word, next)) {
      if (next == 0) close_unused(fd_in(word));
      return true;
    }
  }
  return false;
}

void WalkDescriptors::close_unused(int fd) {
  xclose(fd);
  budget_used_.fetch_sub(1);
  closed();
}

void WalkDescriptors::close_left(Node* node) {
  if (node == start_) return;
  std::uint64_t word = node->fd.exchange(0);
  if (fd_in(word) >= 0) {
    xclose(fd_in(word));
    budget_used_.fetch_sub(1);
  }
}

}  // namespace quoplem::interpreter
