#include "interpreter/parallel_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "interpreter/beneath.h"
#include "interpreter/sys.h"

namespace quoplem::interpreter {
namespace {

// How far the readers may run ahead of the sink: folders read (or being read) and not
// yet handed over, and the entries they hold. The folder next in order is always read.
constexpr std::size_t kWindowFolders = 64;
constexpr std::size_t kWindowEntries = std::size_t{64} * 1024;

enum class State : unsigned char { kWaiting, kReading, kDone };

// A folder known to the walk: one still to be handed to the sink, or an ancestor of
// one, kept for its name (to reopen a path) and perhaps its descriptor.
struct Node {
  std::string name;
  std::size_t depth = 0;
  Node* parent = nullptr;
  Node* next = nullptr;  // the folder that comes after this one in the listing
  State state = State::kWaiting;
  bool listable = false;  // opened and read; else passed over
  int fd = -1;            // held while subfolders remain to be opened from it
  dev_t dev = 0;          // set when opened, before any subfolder is known
  ino_t ino = 0;
  std::size_t refs = 1;      // 1 until handed over, plus one per live subfolder node
  std::size_t users = 0;     // readers opening beneath `fd` at the moment
  std::size_t unopened = 0;  // subfolders not yet opened (or given up)
  FolderContents contents;
};

// Opens the folders of `chain` one beneath the other from `base_fd`, a few names per
// call; the descriptor of the last, or -1. At most two descriptors are open at once.
int open_chain(int base_fd, const std::vector<Node*>& chain, bool path_opens) {
  int current = base_fd;
  bool current_is_temporary = false;
  std::size_t i = 0;
  while (i < chain.size()) {
    std::size_t last = i;
    int fd = open_down(
        current, i, chain.size() - 1, path_opens,
        [&chain](std::size_t k) -> const Node& { return *chain[k]; }, &last);
    if (current_is_temporary) xclose(current);
    if (fd < 0) return -1;
    current = fd;
    current_is_temporary = true;
    i = last + 1;
  }
  return current;
}

class ParallelWalk {
 public:
  ParallelWalk(const WalkOptions& options, std::size_t threads, FolderSink* sink)
      : options_(options),
        sink_(sink),
        threads_(threads),
        kept_budget_(options.max_open - 1 - 4 * threads) {}

  ~ParallelWalk() {
    // Only after a walk that ended early: nodes still listed, with their ancestors.
    std::vector<int> to_close;
    while (head_ != nullptr) {
      Node* node = head_;
      head_ = node->next;
      release(node, &to_close);
    }
    for (int fd : to_close) xclose(fd);
  }

  int run(int start_fd) {
    struct stat st;
    if (fstat(start_fd, &st) != 0) return errno;
    dev_ = st.st_dev;
    root_.fd = start_fd;
    root_.dev = st.st_dev;
    root_.ino = st.st_ino;
    std::vector<char> buffer;
    if (int error = read_folder(start_fd, &root_.contents, &buffer); error != 0) return error;
    sink_->prepare(&root_.contents);
    if (!sink_->on_folder(0, {}, root_.contents)) return 0;
    Node* first = subfolders_of(&root_);
    root_.contents = FolderContents();
    if (first == nullptr) return 0;
    head_ = first;

    std::vector<std::thread> readers;
    for (std::size_t i = 1; i < threads_; ++i) {
      try {
        readers.emplace_back([this] { read_ahead(); });
      } catch (const std::system_error&) {
        break;  // fewer readers; the calling thread reads whatever is left
      }
    }
    hand_over(&buffer);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : readers) t.join();
    return 0;
  }

 private:
  // Nodes for the subfolders in `node`'s contents to be entered, linked in name order;
  // the first, or null. Counts them into `node`.
  Node* subfolders_of(Node* node) {
    Node* first = nullptr;
    Node** link = &first;
    const FolderContents& contents = node->contents;
    for (const Entry& e : contents.entries) {
      if (!e.folder || e.mount_root || e.dev != dev_) continue;
      auto* child = new Node;
      child->name = contents.name(e);
      child->depth = node->depth + 1;
      child->parent = node;
      *link = child;
      link = &child->next;
      ++node->refs;
      ++node->unopened;
    }
    return first;
  }

  // The calling thread: hands each folder to the sink in order, reading while the next
  // one is not ready yet, so that with two threads both read.
  void hand_over(std::vector<char>* buffer) {
    std::vector<int> to_close;
    std::unique_lock lock(mutex_);
    while (head_ != nullptr) {
      Node* node = head_;
      if (node->state != State::kDone) {
        if (Claim claim = next_claim(); claim.node != nullptr) {
          lock.unlock();
          close_all(&to_close);
          Read read = open_and_read(claim, buffer);
          lock.lock();
          finish(claim, read, &to_close);
        } else {
          writer_waiting_ = true;
          ready_.wait(lock);
          writer_waiting_ = false;
        }
        continue;
      }
      head_ = node->next;
      bool was_full = held_folders_ >= kWindowFolders || held_entries_ >= kWindowEntries;
      --held_folders_;
      held_entries_ -= node->contents.entries.size();
      if (was_full && idle_ > 0) work_.notify_all();
      lock.unlock();
      close_all(&to_close);
      bool go_on = !node->listable || sink_->on_folder(node->depth, node->name, node->contents);
      node->contents = FolderContents();
      lock.lock();
      release(node, &to_close);
      if (!go_on) {
        // Readers still at work finish their folder and stop; theirs are linked in the
        // list and freed with it.
        stop_ = true;
        work_.notify_all();
        break;
      }
    }
    lock.unlock();
    close_all(&to_close);
  }

  void read_ahead() {
    std::vector<char> buffer;
    std::vector<int> to_close;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (Claim claim = next_claim(); claim.node != nullptr) {
        lock.unlock();
        close_all(&to_close);
        Read read = open_and_read(claim, &buffer);
        lock.lock();
        finish(claim, read, &to_close);
      } else {
        ++idle_;
        work_.wait(lock);
        --idle_;
      }
    }
    lock.unlock();
    close_all(&to_close);
  }

  static void close_all(std::vector<int>* fds) {
    for (int fd : *fds) xclose(fd);
    fds->clear();
  }

  struct Claim {
    Node* node = nullptr;
    Node* base = nullptr;  // the nearest ancestor with a descriptor, held in use
  };
  struct Read {
    int fd = -1;         // the folder's own
    int parent_fd = -1;  // the parent's, when it had to be opened by its path
    Node* first = nullptr;
  };

  // The first folder in listing order that nobody reads yet, if the window allows.
  // Under the lock.
  Claim next_claim() {
    if (stop_) return {};
    Node* node = head_;
    while (node != nullptr && node->state != State::kWaiting) node = node->next;
    if (node == nullptr) return {};
    if (node != head_ && (held_folders_ >= kWindowFolders || held_entries_ >= kWindowEntries)) {
      return {};
    }
    node->state = State::kReading;
    ++held_folders_;
    Node* base = node->parent;
    while (base->fd < 0) base = base->parent;  // the start folder is always open
    ++base->users;
    return {node, base};
  }

  // Opens, reads and prepares a claimed folder; without the lock. At most two
  // descriptors of its own are open at once.
  Read open_and_read(const Claim& claim, std::vector<char>* buffer) {
    Node* node = claim.node;
    Read read;
    std::vector<Node*> chain;  // from below the base down to the parent
    for (Node* n = node->parent; n != claim.base; n = n->parent) chain.push_back(n);
    std::reverse(chain.begin(), chain.end());

    if (options_.before_open) options_.before_open(node->depth, node->name);
    int parent_fd = claim.base->fd;
    if (!chain.empty()) {
      parent_fd = open_chain(claim.base->fd, chain, options_.path_opens);
      read.parent_fd = parent_fd;
    }
    int fd = parent_fd >= 0 ? xopenat(parent_fd, node->name.c_str(), kFolderFlags) : -1;
    struct stat st;
    // Checked on the open folder itself: a mount may have appeared since it was listed.
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != dev_)) {
      xclose(fd);
      fd = -1;
    }
    if (fd >= 0) {
      node->dev = st.st_dev;
      node->ino = st.st_ino;
      if (read_folder(fd, &node->contents, buffer) == 0) {
        node->listable = true;
        sink_->prepare(&node->contents);
        read.first = subfolders_of(node);
      }
    }
    read.fd = fd;
    return read;
  }

  // Marks a claimed folder read and links in its subfolders; under the lock. The
  // descriptors given up land in `to_close`, to be closed once the lock is let go: at
  // most four, so each thread holds no more than four beside those kept.
  void finish(const Claim& claim, const Read& read, std::vector<int>* to_close) {
    Node* node = claim.node;
    Node* parent = node->parent;
    --claim.base->users;
    --parent->unopened;
    if (read.parent_fd >= 0) {
      // Held when siblings still wait, so that they need not walk the path again.
      if (parent->fd >= 0 || parent->unopened == 0 || !keep(parent, read.parent_fd, to_close)) {
        to_close->push_back(read.parent_fd);
      }
    }
    close_if_done(claim.base, to_close);
    if (parent != claim.base) close_if_done(parent, to_close);

    node->state = State::kDone;
    held_entries_ += node->contents.entries.size();
    if (read.first != nullptr) {
      std::size_t count = 1;
      Node* last = read.first;
      for (; last->next != nullptr; last = last->next) ++count;
      last->next = node->next;
      node->next = read.first;
      if (!keep(node, read.fd, to_close)) to_close->push_back(read.fd);
      for (std::size_t i = 0; i < count && i < idle_; ++i) work_.notify_one();
    } else if (read.fd >= 0) {
      to_close->push_back(read.fd);
    }
    if (node == head_ && writer_waiting_) ready_.notify_one();
  }

  // Holds `fd` as `node`'s, within the budget: giving up the shallowest descriptor not
  // in use if it is shallower, as the walk works at the deep end. Under the lock.
  bool keep(Node* node, int fd, std::vector<int>* to_close) {
    if (kept_.size() >= kept_budget_) {
      auto victim = kept_.begin();
      while (victim != kept_.end() && victim->second->users > 0) ++victim;
      if (victim == kept_.end() || victim->first >= node->depth) return false;
      to_close->push_back(victim->second->fd);
      victim->second->fd = -1;
      kept_.erase(victim);
    }
    node->fd = fd;
    kept_.emplace(node->depth, node);
    return true;
  }

  void close_if_done(Node* node, std::vector<int>* to_close) {
    if (node == &root_ || node->fd < 0 || node->unopened > 0 || node->users > 0) return;
    to_close->push_back(node->fd);
    kept_.erase({node->depth, node});
    node->fd = -1;
  }

  // Drops one reference to `node`, freeing it and then ancestors nobody needs any
  // more. Under the lock.
  void release(Node* node, std::vector<int>* to_close) {
    while (node != &root_ && --node->refs == 0) {
      if (node->fd >= 0) {
        to_close->push_back(node->fd);
        kept_.erase({node->depth, node});
      }
      Node* parent = node->parent;
      delete node;
      node = parent;
    }
  }

  const WalkOptions& options_;
  FolderSink* sink_;
  std::size_t threads_;
  std::size_t kept_budget_;
  dev_t dev_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;   // readers: a folder to read, or the end
  std::condition_variable ready_;  // the calling thread: the next folder is read
  Node root_;
  Node* head_ = nullptr;  // the next folder for the sink; the rest follow by `next`
  std::size_t held_folders_ = 0;
  std::size_t held_entries_ = 0;
  bool stop_ = false;
  std::size_t idle_ = 0;  // readers waiting for work
  bool writer_waiting_ = false;
  std::set<std::pair<std::size_t, Node*>> kept_;  // held descriptors, shallowest first
};

}  // namespace

int walk_in_parallel(int start_fd, const WalkOptions& options, std::size_t threads,
                     FolderSink* sink) {
  ParallelWalk walk(options, threads, sink);
  return walk.run(start_fd);
}

}  // namespace quoplem::interpreter
