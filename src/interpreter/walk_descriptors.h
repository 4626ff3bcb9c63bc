// The descriptors of a walk's folders: each folder is opened beneath the nearest
// ancestor that retains one, and a folder retains its own while subfolders of it
// remain to be opened, within a budget that keeps the walk below RLIMIT_NOFILE.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/folder.h"
#include "interpreter/walk_node.h"

namespace quoplem::interpreter {

// How many descriptors a walk starting now may have open, the start folder's
// included: what RLIMIT_NOFILE leaves beside those open (less one), at most `most`.
std::size_t descriptor_room(std::size_t most);

// What each thread of a walk keeps for opening folders.
struct alignas(64) DescriptorUser {
  std::atomic<int> own{0};  // descriptors of this thread's open right now
  std::vector<Node*> chain;
  std::string path;
};

class WalkDescriptors {
 public:
  // `start` holds the start folder's descriptor (the caller's, never closed here).
  // `budget`: how many folders may retain a descriptor at once, beside the start and
  // the two each user may have open while it opens a folder. `hooks`: the test
  // build's, may be null.
  WalkDescriptors(Node* start, int start_fd, std::size_t budget, bool path_opens,
                  const WalkHooks* hooks, std::size_t users);
  WalkDescriptors(const WalkDescriptors&) = delete;
  WalkDescriptors& operator=(const WalkDescriptors&) = delete;

  DescriptorUser& user(std::size_t index) { return *users_[index]; }

  // Opens `node` as a descriptor of the user's own, beneath its nearest ancestor that
  // retains one: by its name alone, or by a path through the folders between, each
  // checked to be the folder it was (ENOENT when one is not). When that needs one
  // descriptor too many, the folders on the way are opened one at a time, each by its
  // path from the start folder. Either way the try counts against the parent's
  // subfolders still to be opened. -1 with errno; passes_over() tells which errors
  // only pass the folder over.
  int open(Node* node, DescriptorUser& me);

  // Lets `node` retain `fd` (the user's own, just read) for its subfolders, giving up
  // the shallowest retained above it when there is no room; false when there is none
  // all the same, `fd` then still the user's.
  bool retain(Node* node, int fd, DescriptorUser& me);

  void close(int fd, DescriptorUser& me);

  // Closes what `node` still retains; only once no thread uses it.
  void close_left(Node* node);

 private:
  int open_below(Node* base, int base_fd, Node* node, DescriptorUser& me);
  int open_from_start(Node* node, DescriptorUser& me, int error);
  int open_counted(int dirfd, const std::string& path, Node* near, DescriptorUser& me);
  bool await_descriptor(Node* near, DescriptorUser& me, int* fruitless);
  void closed();
  bool take_place(Node* node);
  bool adopt(Node* node, int fd, DescriptorUser& me);
  static int pin(Node* node);
  void unpin(Node* node);
  bool drop_retained(Node* node);
  void close_unused(int fd);

  Node* start_;
  std::int64_t budget_;
  std::size_t retain_depth_;
  bool path_opens_;
  const WalkHooks* hooks_;
  std::vector<std::unique_ptr<DescriptorUser>> users_;
  // Folders' descriptors open, retained or still pinned once given up: what the budget
  // bounds.
  alignas(64) std::atomic<std::int64_t> budget_used_{0};
  alignas(64) std::atomic<std::uint32_t> closes_{0};
  std::atomic<int> close_waiters_{0};
};

}  // namespace quoplem::interpreter
