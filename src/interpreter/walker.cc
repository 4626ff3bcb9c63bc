#include "interpreter/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "interpreter/beneath.h"
#include "interpreter/sys.h"
#include "interpreter/work_queues.h"

namespace quoplem::interpreter {
namespace {

// Keys give the listing order as far as they reach: a folder's key with, below it, the
// bits that number it among its siblings. Past 63 bits, deep folders share their
// ancestor's key; only the order in which they are read ahead suffers.
constexpr int kKeyBits = 63;

// Folders with more entries than this have their memory freed once listed, not kept.
constexpr std::size_t kKeptEntries = 4096;

// The stack of a reading thread: no recursion, a few small frames and the thread's
// own storage. The sanitizers want room of their own.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackSize = std::size_t{8} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kStackSize = std::size_t{8} << 20;
#else
constexpr std::size_t kStackSize = std::size_t{512} << 10;
#endif
#else
constexpr std::size_t kStackSize = std::size_t{512} << 10;
#endif

// A folder's state, and the word the writer sleeps on while it waits for that folder.
enum : std::uint32_t { kUnclaimed, kClaimed, kAwaited, kDone };

// A folder's descriptor and its pins in one word: the descriptor + 1 in the low half
// (0: none), the pins in the high half. Whoever lets the pins drop to none closes it.
constexpr std::uint64_t kPin = std::uint64_t{1} << 32;
int fd_in(std::uint64_t word) { return static_cast<int>(word & 0xffffffffu) - 1; }
std::uint64_t pins_in(std::uint64_t word) { return word >> 32; }
std::uint64_t fd_word(int fd, std::uint64_t pins) {
  return static_cast<std::uint64_t>(fd + 1) | pins << 32;
}

// A folder's entries while it waits for the sink. Kept and used again, like the nodes,
// by the thread that takes them next: memory is not given back and asked for again
// once per folder, and not freed by another thread than the one that asked for it.
struct Buffers {
  FolderContents contents;
  Buffers* next = nullptr;  // in a free list
};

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
  // Held while subfolders remain to be opened from it, within the budget; pinned by
  // the node itself while `kept`, and by each thread opening beneath it.
  std::atomic<std::uint64_t> fd{0};
  std::atomic<bool> kept{false};
  std::atomic<std::int64_t> unopened{0};  // subfolders whose open has not been tried
  dev_t dev = 0;                          // once opened: what a reopen must find
  ino_t ino = 0;
  Node* next = nullptr;     // while it is being freed, and in a free list
  std::size_t creator = 0;  // the worker whose free list it goes back to
  // Set by its reader before `state` becomes kDone.
  bool listable = false;
  std::size_t reader = 0;
  std::size_t entries = 0;      // in the window
  Buffers* buffers = nullptr;   // its entries, while they wait for the sink
  std::vector<Node*> children;  // subfolders to enter, in name order; null once taken
};

class Walk;

// What each thread keeps for itself.
struct alignas(64) Worker {
  Walk* walk = nullptr;
  std::size_t index = 0;
  std::uint64_t random = 0;
  Node* current = nullptr;        // the folder being read
  std::atomic<int> transient{0};  // descriptors of its own open right now
  std::vector<char> buffer;
  std::vector<Node*> chain;
  std::string path;
  std::vector<WorkQueues<Node>::Item> items;
  Node* spare_nodes = nullptr;
  Buffers* spare_buffers = nullptr;
  // What other threads are done with: written by them, so on a line of its own.
  alignas(64) std::atomic<Node*> returned_nodes{nullptr};
  std::atomic<Buffers*> returned_buffers{nullptr};
};

// Pushes `item` onto a list that only its owner empties, all at once.
template <class T>
void push_returned(std::atomic<T*>* list, T* item) {
  item->next = list->load(std::memory_order_relaxed);
  while (!list->compare_exchange_weak(item->next, item, std::memory_order_release,
                                      std::memory_order_relaxed)) {
  }
}

template <class T>
void delete_list(T* item) {
  while (item != nullptr) {
    T* next = item->next;
    delete item;
    item = next;
  }
}

// One from `spare`, refilled from `returned` when empty, of which at most `keep` are
// kept and the rest freed: each thread's share of what the window holds, not more.
// Null when there is none.
template <class T>
T* take_spare(T** spare, std::atomic<T*>* returned, std::size_t keep) {
  if (*spare == nullptr) {
    T* list = returned->exchange(nullptr, std::memory_order_acquire);
    T** end = &list;
    for (std::size_t kept = 0; *end != nullptr && kept < keep; ++kept) end = &(*end)->next;
    delete_list(*end);
    *end = nullptr;
    *spare = list;
  }
  T* item = *spare;
  if (item != nullptr) {
    *spare = item->next;
    item->next = nullptr;
  }
  return item;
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

std::size_t descriptor_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxOpen;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kMaxOpen * 4) return kMaxOpen;
  std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
  std::size_t open = descriptors_open();
  // The start folder's is among those open; one stays free for anyone else.
  return std::min(cap > open ? cap - open : 0, kMaxOpen);
}

class Walk {
 public:
  Walk(const WalkOptions& options, FolderSink* sink, std::size_t max_open)
      : options_(options), sink_(sink) {
    max_open = std::max<std::size_t>(max_open, 3);
    threads_ = options.subfolders ? std::max<std::size_t>(options.threads, 1) : 1;
    // Each thread may hold two descriptors of its own while it opens a folder; at
    // least two more stay for folders whose subfolders are still to be opened.
    threads_ = std::min(threads_, std::max<std::size_t>((max_open - 3) / 2, 1));
    budget_ = static_cast<std::int64_t>(max_open) - 1 - 2 * static_cast<std::int64_t>(threads_);
    budget_ = std::max<std::int64_t>(budget_, 0);
    hold_ = std::max<std::size_t>(static_cast<std::size_t>(budget_) / 2, 1);
    max_folders_ = std::max<std::size_t>(256, 128 * threads_);
    max_entries_ = std::size_t{64} * 1024 + 4096 * threads_;
    kept_buffers_ = 32;
    kept_nodes_ = 128;
    workers_.reserve(threads_);
    for (std::size_t i = 0; i < threads_; ++i) {
      workers_.push_back(std::make_unique<Worker>());
      workers_.back()->walk = this;
      workers_.back()->index = i;
      workers_.back()->random = 0x9E3779B97F4A7C15u * (i + 1);
    }
    queues_ = std::make_unique<WorkQueues<Node>>(threads_);
  }

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int run(int start_fd) {
    int error = 0;
    try {
      error = start(start_fd);
      if (error == 0 && !stop_.load()) write_in_order();
    } catch (const std::bad_alloc&) {
      fail(ENOMEM);
    }
    request_stop();
    for (pthread_t& t : helpers_) pthread_join(t, nullptr);
    free_everything();
    return error != 0 ? error : error_.load();
  }

 private:
  struct Frame {
    Node* node;
    std::size_t next;  // its child to hand over next
  };
  // A descriptor of a thread's own, closed when it goes out of scope (also when memory
  // ran out) unless handed on.
  struct Descriptor {
    Walk* walk;
    Worker* worker;
    int fd;
    Descriptor(Walk* walk_in, Worker* worker_in, int fd_in)
        : walk(walk_in), worker(worker_in), fd(fd_in) {}
    ~Descriptor() {
      if (fd >= 0) walk->close_transient(fd, *worker);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
  };

  const FaultHook* fault() const { return options_.fault ? &options_.fault : nullptr; }
  int injected(WalkCall call, std::string_view name) const {
    return options_.fault ? options_.fault(call, name) : 0;
  }

  // The start folder, read on the calling thread; then the other threads start.
  int start(int start_fd) {
    struct stat st;
    if (fstat(start_fd, &st) != 0) return errno;
    dev_ = st.st_dev;
    root_.fd.store(fd_word(start_fd, 1));  // the caller's: that pin is never let go
    root_.dev = st.st_dev;
    root_.ino = st.st_ino;
    root_.state.store(kDone);
    Worker& me = *workers_[0];
    lseek(start_fd, 0, SEEK_SET);  // a folder read before is read from its start again
    root_.buffers = buffers_for(me);
    FolderContents& contents = root_.buffers->contents;
    if (int error = read_folder(start_fd, &contents, &me.buffer, fault()); error != 0) {
      return error;
    }
    sink_->prepare(&contents);
    if (!sink_->on_folder(0, {}, contents) || !options_.subfolders) {
      stop_.store(true);
      return 0;
    }
    add_children(&root_, me);
    give_back(&root_);
    start_helpers();
    if (!helpers_.empty()) push_children(&root_, me);
    return 0;
  }

  static void* helper_main(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    w->walk->help(*w);
    return nullptr;
  }

  // As many as may be had: a thread refused (memory, RLIMIT_NPROC) means fewer.
  void start_helpers() {
    if (threads_ == 1) return;
    helpers_.reserve(threads_ - 1);
#if defined(__GLIBC__)
    // glibc reserves 64 MiB of address space for each thread's own heap; under a limit
    // on address space those would take what the walk itself needs, so the threads
    // share one heap there.
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
      mallopt(M_ARENA_MAX, 1);
    }
#endif
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, kStackSize);
    for (std::size_t i = 1; i < threads_; ++i) {
      if (injected(WalkCall::kStartThread, {}) != 0) break;
      pthread_t thread;
      if (pthread_create(&thread, &attr, helper_main, workers_[i].get()) != 0) break;
      helpers_.push_back(thread);
    }
    pthread_attr_destroy(&attr);
  }

  // ---- the writer: the calling thread hands the folders to the sink in order --------

  void write_in_order() {
    Worker& me = *workers_[0];
    frames_.push_back({&root_, 0});
    while (!frames_.empty()) {
      std::size_t at = frames_.size() - 1;
      Node* parent = frames_[at].node;
      if (frames_[at].next == parent->children.size()) {
        frames_.pop_back();
        if (parent != &root_) release(parent);
        continue;
      }
      Node* head = parent->children[frames_[at].next];
      if (!await(head, me)) return;
      consumed(head);
      if (!head->listable) {
        parent->children[frames_[at].next++] = nullptr;
        release(head);
        continue;
      }
      frames_.push_back({head, 0});  // from here on the frame holds it
      parent->children[frames_[at].next++] = nullptr;
      bool go_on = sink_->on_folder(head->depth, head->name, head->buffers->contents);
      give_back(head);
      if (!go_on) return;
    }
  }

  // Until `head` is read: reads it here when nobody has taken it, else reads other
  // folders while there are any within the window, else sleeps on it. False when the
  // walk was stopped.
  bool await(Node* head, Worker& me) {
    for (;;) {
      std::uint32_t state = head->state.load(std::memory_order_acquire);
      if (stop_.load()) return false;
      if (state == kDone) return true;
      if (state == kUnclaimed) {
        if (head->state.compare_exchange_strong(state, kClaimed)) read_node(head, me);
        continue;
      }
      if (!helpers_.empty() && !window_full()) {
        if (Node* other = take(me)) {
          read_node(other, me);
          continue;
        }
      }
      if (state == kAwaited || head->state.compare_exchange_strong(state, kAwaited)) {
        futex_wait(&head->state, kAwaited);
      }
    }
  }

  void consumed(Node* node) {
    held_folders_.fetch_sub(1);
    held_entries_.fetch_sub(node->entries);
    if (window_waiters_.load() && held_folders_.load() <= max_folders_ / 2 &&
        held_entries_.load() <= max_entries_ / 2 && window_waiters_.exchange(false)) {
      parking_.wake(INT_MAX);
    }
  }

  // ---- the readers ------------------------------------------------------------------

  void help(Worker& w) {
    try {
      while (!stop_.load()) {
        Node* node = window_full() ? nullptr : take(w);
        if (node == nullptr) {
          idle();
          continue;
        }
        read_node(node, w);
      }
    } catch (const std::bad_alloc&) {
      fail(ENOMEM);
      if (w.current != nullptr) finish(w.current, w);
    }
  }

  void idle() {
    std::uint32_t ticket = parking_.prepare();
    if (window_full()) window_waiters_.store(true);
    if (stop_.load() || (!window_full() && queues_->any())) {
      parking_.cancel();
      return;
    }
    parking_.sleep(ticket);
  }

  bool window_full() const {
    return held_folders_.load() >= max_folders_ || held_entries_.load() >= max_entries_;
  }

  // A folder from the queues that this thread now owns; null when there is none.
  Node* take(Worker& w) {
    while (Node* node = queues_->pop(&w.random)) {
      std::uint32_t unclaimed = kUnclaimed;
      bool mine = node->state.compare_exchange_strong(unclaimed, kClaimed);
      release(node);  // the queue's reference; the tree still holds one of its own
      if (mine) return node;
    }
    return nullptr;
  }

  // Opens and reads a folder claimed by `w`, prepares it for the sink and makes its
  // subfolders known; it is kDone afterwards, however that went.
  void read_node(Node* node, Worker& w) {
    w.current = node;
    held_folders_.fetch_add(1);
    Descriptor own(this, &w, open_node(node, w));
    if (int fd = own.fd; fd >= 0) {
      struct stat st;
      int error = fstat(fd, &st) != 0 ? errno : st.st_dev != dev_ ? EXDEV : 0;
      if (error == 0) {
        node->dev = st.st_dev;
        node->ino = st.st_ino;
        node->reader = w.index;
        node->buffers = buffers_for(w);
        error = read_folder(fd, &node->buffers->contents, &w.buffer, fault(), node->name);
      }
      if (error == 0) {
        node->entries = node->buffers->contents.entries.size();
        sink_->prepare(&node->buffers->contents);
        add_children(node, w);
        if (!node->children.empty() && keep(node, fd, w)) own.fd = -1;
        node->listable = true;
      } else if (!passes_over(error)) {
        fail(error);
      }
    }
    held_entries_.fetch_add(node->entries);
    if (!node->children.empty() && !helpers_.empty()) push_children(node, w);
    finish(node, w);
  }

  void finish(Node* node, Worker& w) {
    w.current = nullptr;
    if (node->state.exchange(kDone) == kAwaited) futex_wake(&node->state, 1);
  }

  bool enterable(const Entry& e) const { return e.folder && !e.mount_root && e.dev == dev_; }

  void add_children(Node* node, Worker& w) {
    const FolderContents& contents = node->buffers->contents;
    std::size_t count = 0;
    for (const Entry& e : contents.entries) count += enterable(e) ? 1u : 0u;
    node->children.reserve(count);
    int bits = static_cast<int>(std::bit_width(count));
    bool fits = node->key_bits + bits <= kKeyBits;
    for (const Entry& e : contents.entries) {
      if (!enterable(e)) continue;
      Node* child = node_for(w);
      node->children.push_back(child);  // reserved: cannot throw
      child->parent = node;
      child->name = contents.name(e);
      child->depth = node->depth + 1;
      std::uint64_t number = node->children.size();
      child->key = fits ? node->key | number << (kKeyBits - node->key_bits - bits) : node->key;
      child->key_bits = fits ? node->key_bits + bits : kKeyBits;
    }
    node->unopened.store(static_cast<std::int64_t>(count));
  }

  void push_children(Node* node, Worker& w) {
    w.items.clear();
    for (Node* child : node->children) {
      child->refs.fetch_add(1, std::memory_order_relaxed);
      w.items.push_back({child->key, child});
    }
    queues_->push(w.items.data(), w.items.size(), &w.random);
    // This thread goes on with one of them itself.
    if (w.items.size() > 1 && !window_full()) parking_.wake(static_cast<int>(w.items.size() - 1));
  }

  // ---- memory -----------------------------------------------------------------------

  Buffers* buffers_for(Worker& w) {
    Buffers* b = take_spare(&w.spare_buffers, &w.returned_buffers, kept_buffers_);
    return b != nullptr ? b : new Buffers;
  }

  // A fresh node, from `w`'s free list where it can.
  Node* node_for(Worker& w) {
    Node* node = take_spare(&w.spare_nodes, &w.returned_nodes, kept_nodes_);
    if (node == nullptr) node = new Node;
    node->creator = w.index;
    return node;
  }

  // The folder's entries, once handed to the sink, go back to the thread that read it.
  // Those of a very large folder are freed instead, so what is kept stays small.
  void give_back(Node* node) {
    Buffers* b = node->buffers;
    node->buffers = nullptr;
    if (b == nullptr) return;
    // Its reader clears it when it takes it again, on the core that will fill it.
    if (b->contents.entries.capacity() > kKeptEntries) b->contents = FolderContents();
    push_returned(&workers_[node->reader]->returned_buffers, b);
  }

  void recycle(Node* node) {
    give_back(node);
    node->parent = nullptr;
    node->state.store(kUnclaimed, std::memory_order_relaxed);
    node->refs.store(1, std::memory_order_relaxed);
    node->fd.store(0, std::memory_order_relaxed);
    node->kept.store(false, std::memory_order_relaxed);
    node->unopened.store(0, std::memory_order_relaxed);
    node->listable = false;
    node->entries = 0;
    node->children.clear();
    if (node->children.capacity() > kKeptEntries) node->children.shrink_to_fit();
    push_returned(&workers_[node->creator]->returned_nodes, node);
  }

  // ---- descriptors ------------------------------------------------------------------

  // `node`'s descriptor, opened from the nearest ancestor that holds one; -1 when it is
  // passed over or the walk failed.
  int open_node(Node* node, Worker& w) {
    if (options_.before_open) options_.before_open(node->depth, node->name);
    Node* parent = node->parent;
    Node* base = parent;
    int base_fd;
    while ((base_fd = pin(base)) < 0) base = base->parent;  // the start folder always has one
    int fd = base == parent ? open_counted(base_fd, node->name, node, w)
                            : open_below(base, base_fd, node, w);
    int error = fd < 0 ? errno : 0;
    unpin(base);
    if (parent->unopened.fetch_sub(1) == 1) drop_kept(parent);
    if (fd < 0 && !passes_over(error)) fail(error);
    return fd;
  }

  // Opens `node` from `base` (pinned) through the folders between them, each checked to
  // be the folder it was. The last few on the way are opened one name at a time and
  // kept where subfolders of theirs are still to be opened, so that their siblings need
  // no such path again: climbing out of a deep chain reopens once per that many levels.
  int open_below(Node* base, int base_fd, Node* node, Worker& w) {
    std::vector<Node*>& chain = w.chain;
    chain.clear();
    for (Node* n = node->parent; n != base; n = n->parent) chain.push_back(n);
    std::reverse(chain.begin(), chain.end());
    std::size_t hold_from = chain.size() > hold_ ? chain.size() - hold_ : 0;
    bool paths = options_.path_opens;
    int current = base_fd;
    Node* pinned = nullptr;  // a folder kept on the way, pinned while in use here
    bool owned = false;      // `current` is a descriptor of this thread's own
    auto let_go = [&] {
      if (owned) close_transient(current, w);
      if (pinned != nullptr) unpin(pinned);
      owned = false;
      pinned = nullptr;
    };
    for (std::size_t i = 0; i < chain.size();) {
      std::size_t last = i;
      std::string& path = w.path;
      path = chain[i]->name;
      while (paths && last + 1 < hold_from &&
             path.size() + 1 + chain[last + 1]->name.size() <= kChunk) {
        path += '/';
        path += chain[++last]->name;
      }
      int fd = open_counted(current, path, chain[last], w);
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
      if (!is_folder(fd, chain[last]->dev, chain[last]->ino)) {
        close_transient(fd, w);
        errno = ENOENT;  // replaced since it was read: what it held is gone
        return -1;
      }
      current = fd;
      if (last >= hold_from && adopt(chain[last], fd, w)) {
        pinned = chain[last];
      } else {
        owned = true;
      }
      i = last + 1;
    }
    int fd = open_counted(current, node->name, node, w);
    int error = errno;
    let_go();
    errno = error;
    return fd;
  }

  // open_beneath, counted as this thread's own; on EMFILE or ENFILE, tried again once
  // a descriptor of the walk's own was given up.
  int open_counted(int dirfd, const std::string& path, Node* near, Worker& w) {
    int fruitless = 0;
    for (;;) {
      int error = injected(WalkCall::kOpen, path);
      int fd = error != 0 ? -1 : open_beneath(dirfd, path);
      if (fd >= 0) {
        w.transient.fetch_add(1, std::memory_order_relaxed);
        return fd;
      }
      if (error == 0) error = errno;
      if ((error != EMFILE && error != ENFILE) || !await_descriptor(near, w, &fruitless)) {
        errno = error;
        return -1;
      }
    }
  }

  // After EMFILE or ENFILE: gives up the descriptors kept above `near`, or waits for
  // one of the walk's own to be closed. False when the walk has none of its own open
  // (or none is closed for a long while).
  bool await_descriptor(Node* near, Worker& w, int* fruitless) {
    std::uint32_t seen = closes_.load();
    close_waiters_.fetch_add(1);
    bool gave_up = false;
    for (Node* n = near->parent; n != nullptr && n != &root_; n = n->parent) {
      gave_up = drop_kept(n) || gave_up;
    }
    bool own_open = kept_.load() > 0;
    for (const auto& other : workers_) {
      if (other.get() != &w && other->transient.load(std::memory_order_relaxed) > 0) {
        own_open = true;
      }
    }
    bool again = gave_up || own_open;
    if (!gave_up && own_open && closes_.load() == seen) {
      futex_wait(&closes_, seen, 20);
      if (closes_.load() == seen && ++*fruitless >= 100) again = false;
    }
    close_waiters_.fetch_sub(1);
    return again;
  }

  void closed() {
    if (close_waiters_.load(std::memory_order_relaxed) > 0) {
      closes_.fetch_add(1);
      futex_wake(&closes_, INT_MAX);
    }
  }

  void close_transient(int fd, Worker& w) {
    xclose(fd);
    w.transient.fetch_sub(1, std::memory_order_relaxed);
    closed();
  }

  // A place in the budget for `node`'s descriptor, made if need be by giving up the
  // shallowest kept above it: the walk works at the deep end.
  bool take_place(Node* node) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (kept_.fetch_add(1) < budget_) return true;
      kept_.fetch_sub(1);
      Node* shallowest = nullptr;
      for (Node* n = node->parent; n != nullptr && n != &root_; n = n->parent) {
        if (n->kept.load(std::memory_order_relaxed)) shallowest = n;
      }
      if (shallowest == nullptr || !drop_kept(shallowest)) return false;
    }
    return false;
  }

  // Keeps the descriptor of a folder just read, whose subfolders are to be opened.
  bool keep(Node* node, int fd, Worker& w) {
    if (!take_place(node)) return false;
    node->fd.store(fd_word(fd, 1));
    node->kept.store(true);
    w.transient.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

  // Keeps a descriptor opened on the way down for `node`, pinned once more for the
  // caller's use; false when the node no longer wants it or there is no room.
  bool adopt(Node* node, int fd, Worker& w) {
    if (node->unopened.load() <= 0 || !take_place(node)) return false;
    std::uint64_t none = 0;
    if (!node->fd.compare_exchange_strong(none, fd_word(fd, 2))) {
      kept_.fetch_sub(1);
      return false;
    }
    w.transient.fetch_sub(1, std::memory_order_relaxed);
    node->kept.store(true);
    if (node->unopened.load() == 0) drop_kept(node);  // its last subfolder went meanwhile
    return true;
  }

  // The node's descriptor, pinned; -1 when it holds none.
  static int pin(Node* node) {
    std::uint64_t word = node->fd.load();
    while (fd_in(word) >= 0) {
      if (node->fd.compare_exchange_weak(word, word + kPin)) return fd_in(word);
    }
    return -1;
  }

  void unpin(Node* node) {
    std::uint64_t word = node->fd.fetch_sub(kPin) - kPin;
    if (pins_in(word) == 0 && node->fd.compare_exchange_strong(word, 0)) {
      xclose(fd_in(word));
      kept_.fetch_sub(1);
      closed();
    }
  }

  bool drop_kept(Node* node) {
    if (!node->kept.exchange(false)) return false;
    unpin(node);
    return true;
  }

  // ---- the end ----------------------------------------------------------------------

  void fail(int error) {
    int none = 0;
    error_.compare_exchange_strong(none, error);
    request_stop();
  }

  void request_stop() {
    stop_.store(true);
    parking_.wake(INT_MAX);
  }

  // Drops a reference; a node left with none is freed with every child it still holds,
  // without recursion.
  void release(Node* node) {
    if (node->refs.fetch_sub(1) != 1) return;
    node->next = nullptr;
    Node* dead = node;
    while (dead != nullptr) {
      Node* n = dead;
      dead = n->next;
      for (Node* child : n->children) {
        if (child != nullptr && child->refs.fetch_sub(1) == 1) {
          child->next = dead;
          dead = child;
        }
      }
      std::uint64_t word = n->fd.load();
      if (fd_in(word) >= 0) {
        xclose(fd_in(word));
        kept_.fetch_sub(1);
      }
      recycle(n);
    }
  }

  // Once every other thread has ended.
  void free_everything() {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (it->node != &root_) release(it->node);
    }
    frames_.clear();
    for (Node*& child : root_.children) {
      if (child != nullptr) release(child);
      child = nullptr;
    }
    queues_->drain([this](Node* node) { release(node); });
    give_back(&root_);
    for (const auto& w : workers_) {
      delete_list(w->spare_nodes);
      delete_list(w->returned_nodes.exchange(nullptr));
      delete_list(w->spare_buffers);
      delete_list(w->returned_buffers.exchange(nullptr));
    }
  }

  const WalkOptions& options_;
  FolderSink* sink_;
  std::size_t threads_ = 1;
  std::int64_t budget_ = 0;  // descriptors kept for folders beyond the threads' own
  std::size_t hold_ = 1;
  std::size_t max_folders_ = 0;  // the window of folders read ahead of the sink
  std::size_t max_entries_ = 0;
  std::size_t kept_buffers_ = 0;  // what each thread keeps for reuse
  std::size_t kept_nodes_ = 0;
  dev_t dev_ = 0;

  Node root_;
  std::vector<Frame> frames_;  // the writer's way down to the folder last handed over
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<pthread_t> helpers_;
  std::unique_ptr<WorkQueues<Node>> queues_;
  Parking parking_;

  alignas(64) std::atomic<bool> stop_{false};
  std::atomic<int> error_{0};
  alignas(64) std::atomic<std::size_t> held_folders_{0};
  std::atomic<std::size_t> held_entries_{0};
  std::atomic<bool> window_waiters_{false};
  alignas(64) std::atomic<std::int64_t> kept_{0};
  alignas(64) std::atomic<std::uint32_t> closes_{0};
  std::atomic<int> close_waiters_{0};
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
  // A set large enough for the machine, however many processors it has.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    int got = sched_getaffinity(0, size, set);
    int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return static_cast<std::size_t>(std::max(count, 1));
    if (errno != EINVAL) return 1;
  }
  return 1;
}

int walk(int start_fd, const WalkOptions& options, FolderSink* sink) {
  try {
    Walk walk(options, sink, options.max_open != 0 ? options.max_open : descriptor_room());
    return walk.run(start_fd);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

const char* walk_failure_text(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "Access denied";
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
      return "Path not found";
    case ENOMEM:
      return "Out of memory";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return "Read fault";
  }
}

}  // namespace quoplem::interpreter
