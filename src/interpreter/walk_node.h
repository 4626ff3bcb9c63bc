// A folder as the walk knows it, shared by the walk's scheduling (walker.cc) and its
// descriptors (walk_descriptors.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interpreter/folder.h"

namespace quoplem::interpreter {

// A folder's entries while it waits for the sink. Used again, like the nodes, so that
// memory is not asked for once per folder: once listed they go back to the thread that
// read the folder (the calling thread, once that one has ended), which fills them next
// and frees what it has beyond a few dozen. The entries of a very large folder are
// freed first, by whichever thread lets the folder go.
struct Buffers {
  FolderContents contents;
  Buffers* next = nullptr;  // in a free list
};

// A folder's state.
enum : std::uint32_t { kUnclaimed, kClaimed, kDone };

// A folder known to the walk: to be read, being read, read and waiting for the sink,
// or handed to it while folders beneath it are still to come.
struct Node {
  Node* parent = nullptr;
  std::string name;
  std::size_t depth = 0;
  std::uint64_t key = 0;  // a lower key comes first in the listing
  int key_bits = 0;
  std::atomic<std::uint32_t> state{kUnclaimed};
  std::atomic<std::uint32_t> refs{1};  // its parent's (then the writer's), and a queue's
  // Its descriptor while subfolders remain to be opened from it, with whether it
  // retains it and the pins of the threads opening beneath it (WalkDescriptors).
  std::atomic<std::uint64_t> fd{0};
  std::atomic<std::int64_t> unopened{0};  // subfolders whose open has not been tried
  dev_t dev = 0;                          // once opened: what a reopen must find
  ino_t ino = 0;
  Node* next = nullptr;     // while it is being freed, and in a free list
  std::size_t creator = 0;  // the thread whose free list it goes back to
  // Set by the thread that reads it, before `state` becomes kDone.
  bool listable = false;
  std::size_t read_by = 0;
  // Its entries, while they wait for the sink: what it counts for in the read-ahead.
  Buffers* buffers = nullptr;
  std::vector<Node*> children;  // subfolders to enter, in name order; null once taken
};

}  // namespace quoplem::interpreter
