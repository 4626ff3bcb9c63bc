#include "interpreter/walker.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "interpreter/beneath.h"
#include "interpreter/parallel_walk.h"
#include "interpreter/sys.h"

namespace quoplem::interpreter {
namespace {

class Walker {
 public:
  Walker(const WalkOptions& options, FolderSink* sink)
      : options_(options), sink_(sink), max_open_(std::max<std::size_t>(options.max_open, 2)) {}

  ~Walker() {
    for (std::size_t i = 1; i < chain_.size(); ++i) xclose(chain_[i].fd);
  }

  int run(int start_fd) {
    struct stat st;
    if (fstat(start_fd, &st) != 0) return errno;
    dev_ = st.st_dev;
    chain_.push_back(Level{std::string(), start_fd, st.st_dev, st.st_ino});
    if (int error = read_folder(start_fd, &contents_, &buffer_); error != 0) return error;
    sink_->prepare(&contents_);
    if (!sink_->on_folder(0, {}, contents_) || !options_.subfolders) return 0;
    push_subfolders(1);

    while (!pending_.empty()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      truncate(next.depth);
      int parent = fd_of(next.depth - 1);
      if (parent < 0) continue;
      if (options_.before_open) options_.before_open(next.depth, next.name);
      int fd = xopenat(parent, next.name.c_str(), kFolderFlags);
      if (fd < 0) continue;
      // Checked on the open folder itself: a mount may have appeared since it was listed.
      if (fstat(fd, &st) != 0 || st.st_dev != dev_) {
        xclose(fd);
        continue;
      }
      chain_.push_back(Level{std::move(next.name), fd, st.st_dev, st.st_ino});
      open_.push_back(next.depth);
      keep_within_budget();
      if (read_folder(fd, &contents_, &buffer_) != 0) continue;
      sink_->prepare(&contents_);
      if (!sink_->on_folder(next.depth, chain_.back().name, contents_)) return 0;
      push_subfolders(next.depth + 1);
    }
    return 0;
  }

 private:
  struct Level {
    std::string name;
    int fd = -1;  // -1 once given up to stay within the budget
    dev_t dev = 0;
    ino_t ino = 0;
  };
  struct Pending {
    std::size_t depth;
    std::string name;
  };

  // In reverse, so that the stack hands them out in name order.
  void push_subfolders(std::size_t depth) {
    for (auto it = contents_.entries.rbegin(); it != contents_.entries.rend(); ++it) {
      if (!it->folder || it->mount_root || it->dev != dev_) continue;
      pending_.push_back(Pending{depth, std::string(contents_.name(*it))});
    }
  }

  // Leaves the first `size` levels of the chain: the ancestors of the next folder.
  void truncate(std::size_t size) {
    while (chain_.size() > size) {
      if (chain_.back().fd >= 0) {
        xclose(chain_.back().fd);
        open_.pop_back();  // open levels are ascending, so this one is last
      }
      chain_.pop_back();
    }
  }

  // Gives up the shallowest descriptors first: the walk works at the deep end.
  void keep_within_budget() {
    while (1 + open_.size() > max_open_) {
      Level& level = chain_[open_.front()];
      xclose(level.fd);
      level.fd = -1;
      open_.pop_front();
    }
  }

  // The descriptor of chain level `target`, reopened from the nearest open ancestor when
  // it was given up. The last levels on the way are held open again, so that climbing
  // back out of a deep chain reopens once per that many levels, not once per level.
  int fd_of(std::size_t target) {
    if (chain_[target].fd >= 0) return chain_[target].fd;
    std::size_t open = target;
    while (chain_[open].fd < 0) --open;  // the start folder is always open
    std::size_t hold = std::min(std::max<std::size_t>(max_open_ / 2, 1), target - open);
    std::size_t hold_from = target + 1 - hold;

    int current = chain_[open].fd;
    bool current_is_temporary = false;
    std::size_t i = open + 1;
    while (i <= target) {
      // The held levels are opened one by one, each to be kept.
      std::size_t last = i;
      int fd = open_down(
          current, i, hold_from - 1, options_.path_opens && i < hold_from,
          [this](std::size_t k) -> const Level& { return chain_[k]; }, &last);
      if (current_is_temporary) xclose(current);
      if (fd < 0) return -1;
      if (last >= hold_from) {
        chain_[last].fd = fd;
        open_.push_back(last);
        keep_within_budget();  // never closes `last`: it is the deepest
        current_is_temporary = false;
      } else {
        current_is_temporary = true;
      }
      current = fd;
      i = last + 1;
    }
    return chain_[target].fd;
  }

  const WalkOptions& options_;
  FolderSink* sink_;
  std::size_t max_open_;
  dev_t dev_ = 0;
  std::vector<Level> chain_;
  std::deque<std::size_t> open_;  // chain levels above 0 holding a descriptor, ascending
  std::vector<Pending> pending_;
  FolderContents contents_;
  std::vector<char> buffer_;
};

}  // namespace

std::size_t walk_threads(const char* setting) {
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(setting, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && setting[0] != '-') {
      return static_cast<std::size_t>(std::min<unsigned long long>(n, 1024));
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
  }
  return std::min(cpus, kDefaultMaxThreads);
}

int walk(int start_fd, const WalkOptions& options, FolderSink* sink) {
  // Each reader may hold four descriptors of its own beside those kept for the order.
  std::size_t threads =
      std::min(options.threads, (std::max<std::size_t>(options.max_open, 2) - 2) / 4);
  if (threads > 1 && options.subfolders) return walk_in_parallel(start_fd, options, threads, sink);
  Walker walker(options, sink);
  return walker.run(start_fd);
}

}  // namespace quoplem::interpreter
