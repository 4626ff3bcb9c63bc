// The walk's scheduling: the threads that read folders, the queues they take them
// from, the read-ahead that bounds what waits for the sink, the writer's role that
// hands folders over in order, and the memory each thread uses again.
#include "interpreter/walker.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <utility>
#include <vector>

#include "interpreter/walk_descriptors.h"
#include "interpreter/walk_node.h"
#include "interpreter/work_queues.h"
#include "platform/signals.h"
#include "platform/syscalls.h"

namespace quoplem::interpreter {
namespace {

// Keys give the listing order as far as they reach: a folder's key with, below it, the
// bits that number it among its siblings. Past 63 bits, deep folders share their
// ancestor's key; only the order in which they are read ahead suffers.
constexpr int kKeyBits = 63;

// Folders with more entries than this have their memory freed once listed, not used
// again.
constexpr std::size_t kMaxSpareEntries = 256;
// Folders handed over by one thread before it lets another take the writer's role.
constexpr std::size_t kBatch = 64;
// How many of the buffers and nodes that come back to a thread it keeps as spares.
constexpr std::size_t kMaxSpareBuffers = 32;
constexpr std::size_t kMaxSpareNodes = 128;

// The stack of a reading thread: no recursion, a few small frames and the thread's
// own storage. The sanitizers want room of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackSize = std::size_t{8} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kStackSize = std::size_t{8} << 20;
#else
constexpr std::size_t kStackSize = std::size_t{512} << 10;
#endif
#else
constexpr std::size_t kStackSize = std::size_t{512} << 10;
#endif

class Walk;

// What each thread keeps for itself.
struct alignas(64) Worker {
  Walk* walk = nullptr;
  std::size_t index = 0;
  std::uint64_t random = 0;
  Node* current = nullptr;  // the folder being read
  bool opened = false;      // and its open was tried
  DescriptorUser* fds = nullptr;
  std::vector<char> buffer;
  std::vector<WorkQueues<Node>::Item> items;
  Node* spare_nodes = nullptr;
  Buffers* spare_buffers = nullptr;
  std::unique_ptr<FolderSink::Scratch> scratch;  // the sink's, made on this thread
  // What other threads are done with: written by them, so on a line of its own.
  alignas(64) std::atomic<Node*> returned_nodes{nullptr};
  std::atomic<Buffers*> returned_buffers{nullptr};
  // The thread has ended, for want of memory: what it read goes to the calling
  // thread's lists instead.
  std::atomic<bool> gone{false};
};

// A reading thread beside the calling one, on a stack of the walk's own, which is given
// back to the system once the thread is joined (the C library's own stacks are kept
// for later threads, and would count against a limit on address space).
struct Helper {
  pthread_t thread{};
  std::size_t index = 0;  // its worker's
  void* stack = nullptr;
  std::size_t stack_size = 0;
  bool joined = false;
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

// One from `spare`, refilled from `returned` when empty: at most `most` become spares
// and the rest are freed here, so that each thread's spares stay a few dozen. Null when
// there is none.
template <class T>
T* take_spare(T** spare, std::atomic<T*>* returned, std::size_t most) {
  if (*spare == nullptr) {
    T* list = returned->exchange(nullptr, std::memory_order_acquire);
    T** end = &list;
    for (std::size_t count = 0; *end != nullptr && count < most; ++count) end = &(*end)->next;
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

// What a folder counts for in the read-ahead: the entries read into its buffers (none
// once they have gone back, or when its read failed).
std::size_t entries_of(const Node* node) {
  return node->buffers != nullptr ? node->buffers->contents.entries.size() : 0;
}

class Walk {
 public:
  Walk(const WalkOptions& options, FolderSink* sink, int start_fd, std::size_t max_open,
       std::size_t threads)
      : options_(options), sink_(sink) {
    max_open = std::max<std::size_t>(max_open, 3);
    threads = options.subfolders ? std::max<std::size_t>(threads, 1) : 1;
    // Each thread may hold two descriptors of its own while it opens a folder; at
    // least two more stay for folders whose subfolders are still to be opened.
    threads = std::min(threads, std::max<std::size_t>((max_open - 3) / 2, 1));
    std::size_t budget = max_open > 1 + 2 * threads ? max_open - 1 - 2 * threads : 0;
    set_read_ahead(threads);
    fds_ = std::make_unique<WalkDescriptors>(&root_, start_fd, budget, options.path_opens, hooks(),
                                             threads);
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.push_back(std::make_unique<Worker>());
      workers_.back()->walk = this;
      workers_.back()->index = i;
      workers_.back()->random = 0x9E3779B97F4A7C15u * (i + 1);
      workers_.back()->fds = &fds_->user(i);
    }
    queues_ = std::make_unique<WorkQueues<Node>>(threads);
  }

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int run(int start_fd) {
    int error = 0;
    try {
      error = start(start_fd);
      if (error == 0 && !stop_.load()) work(*workers_[0]);
    } catch (const std::bad_alloc&) {
      fail(ENOMEM);
    }
    request_stop();
    join_helpers(false);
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
      if (fd >= 0) walk->fds_->close(fd, *worker->fds);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
  };

  const WalkHooks* hooks() const { return &options_.hooks; }

  // The start folder, read on the calling thread; then the other threads start.
  int start(int start_fd) {
    struct stat st;
    if (fstat(start_fd, &st) != 0) return errno;
    dev_ = st.st_dev;
    root_.state.store(kDone);
    Worker& me = *workers_[0];
    lseek(start_fd, 0, SEEK_SET);  // a folder read before is read from its start again
    root_.buffers = buffers_for(me);
    FolderContents& contents = root_.buffers->contents;
    if (int error = read_folder(start_fd, &contents, &me.buffer, hooks()); error != 0) {
      return error;
    }
    sink_->prepare(&contents, scratch_for(me));
    if (!sink_->on_folder(0, {}, contents) || !options_.subfolders) {
      stop_.store(true);
      return 0;
    }
    add_children(&root_, me);
    return_buffers(&root_);
    frames_.push_back({&root_, 0});
    start_helpers();
    if (helpers_.empty()) alone_.store(true);  // none could be had
    if (parallel()) push_children(&root_, me);
    return 0;
  }

  static void* helper_main(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    w->walk->work(*w);
    return nullptr;
  }

  // As many as may be had: a thread refused (its stack, RLIMIT_NPROC) means fewer.
  void start_helpers() {
    if (workers_.size() == 1) return;
    try {
      helpers_.reserve(workers_.size() - 1);
    } catch (const std::bad_alloc&) {
      return;  // the calling thread alone
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The helpers start with the handled signals blocked, so that the hooks run on the
    // calling thread alone: all but the two that the system sends to the thread whose
    // own write brings them on (past the file size limit, into a pipe nobody reads),
    // which end the process there as they would on the calling thread.
    sigset_t blocked = signals::handled();
    sigdelset(&blocked, SIGPIPE);
    sigdelset(&blocked, SIGXFSZ);
    SignalsBlocked blocking(blocked);
    for (std::size_t i = 1; i < workers_.size(); ++i) {
      if (injected(hooks(), WalkCall::kStartThread, {}) != 0) break;
      // A guard page below the stack, as the C library's own stacks have.
      Helper helper{.index = i, .stack_size = kStackSize + page};
      helper.stack = mmap(nullptr, helper.stack_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (helper.stack == MAP_FAILED) break;
      pthread_attr_t attr;
      bool started = mprotect(helper.stack, page, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0;
      if (started) {
        reading_.fetch_add(1);  // before it starts: it may end at once
        started = pthread_attr_setstack(&attr, static_cast<char*>(helper.stack) + page,
                                        kStackSize) == 0 &&
                  pthread_create(&helper.thread, &attr, helper_main, workers_[i].get()) == 0;
        pthread_attr_destroy(&attr);
        if (!started) reading_.fetch_sub(1);
      }
      if (!started) {
        munmap(helper.stack, helper.stack_size);
        break;
      }
      helpers_.push_back(helper);  // reserved: cannot throw
    }
    set_read_ahead(reading_.load());
  }

  // Joins the helpers that have ended (all of them when `ended_only` is false) and
  // gives their stacks back.
  void join_helpers(bool ended_only) {
    for (Helper& h : helpers_) {
      if (h.joined || (ended_only && !workers_[h.index]->gone.load())) continue;
      pthread_join(h.thread, nullptr);
      munmap(h.stack, h.stack_size);
      h.joined = true;
    }
  }

  // ---- fewer threads ----------------------------------------------------------------
  //
  // A thread whose memory runs out (for its buffers, or the entries of what it reads)
  // gives up the folder it was reading, to be read again when its turn comes, and
  // ends; the walk goes on with the others. When the calling thread's runs out, every
  // other thread ends, what they read ahead is let go, and it goes on alone: only when
  // memory runs out on it alone does the walk fail.

  // The folder `w` was reading, as it was before: to be read by whoever needs it.
  void unread(Worker& w) {
    Node* node = w.current;
    if (node == nullptr) return;
    w.current = nullptr;
    reset_to_unread(node, w.opened);
    ahead_folders_.fetch_sub(1);
    maybe_ready_.store(true);  // it may be the one needed next
    parking_.wake(INT_MAX);
  }

  // Makes a folder that is not handed over yet one to be read: what it holds is freed.
  void reset_to_unread(Node* node, bool opened) {
    for (Node*& child : node->children) {
      if (child != nullptr) release(child);
    }
    node->children.clear();
    node->unopened.store(0);
    fds_->close_left(node);
    return_buffers(node);
    node->listable = false;
    // Its parent's count of subfolders to open took this one off when it was opened.
    if (opened && node->parent != nullptr) node->parent->unopened.fetch_add(1);
    node->state.store(kUnclaimed);
  }

  // A helper whose memory ran out: what it keeps for later goes, and it ends.
  void end_helper(Worker& w) {
    let_go(w);
    set_read_ahead(reading_.fetch_sub(1) - 1);
    reap_.store(true);
    parking_.wake(INT_MAX);
  }

  // What a helper that ends keeps for later is freed, and what it made comes back to
  // the calling thread from now on.
  void let_go(Worker& w) {
    delete_list(std::exchange(w.spare_nodes, nullptr));
    delete_list(std::exchange(w.spare_buffers, nullptr));
    std::vector<char>().swap(w.buffer);
    std::vector<WorkQueues<Node>::Item>().swap(w.items);
    w.scratch.reset();
    w.gone.store(true);
    delete_list(w.returned_nodes.exchange(nullptr));
    delete_list(w.returned_buffers.exchange(nullptr));
  }

  // After the calling thread's memory ran out: the others end and what was read ahead
  // is let go. False when it was alone already, with nothing to let go.
  bool go_alone() {
    if (alone_.load()) return false;
    alone_.store(true);
    parking_.wake(INT_MAX);
    join_helpers(false);
    // Before what was read ahead is given back, which then goes to the calling thread.
    for (std::size_t i = 1; i < workers_.size(); ++i) {
      if (!workers_[i]->gone.load()) let_go(*workers_[i]);
    }
    reading_.store(1);
    queues_->drain([this](Node* node) { release(node); });
    for (Frame& frame : frames_) {
      for (std::size_t i = frame.next; i < frame.node->children.size(); ++i) {
        Node* node = frame.node->children[i];
        if (node != nullptr && node->state.load() != kUnclaimed) reset_to_unread(node, true);
      }
    }
    ahead_folders_.store(0);
    ahead_entries_.store(0);
    handed_folders_ = 0;
    handed_entries_ = 0;
    set_read_ahead(1);
    maybe_ready_.store(true);
    return true;
  }

  // The read-ahead, the folders read and not yet handed over: wide enough that a
  // thread waiting for a processor seldom holds up the others, bounded in folders and
  // in entries so that memory stays flat whatever the tree, and no wider past a few
  // dozen threads. It narrows as threads end.
  void set_read_ahead(std::size_t threads) {
    std::size_t widening = std::clamp<std::size_t>(threads, 1, 64);
    max_folders_.store(std::max<std::size_t>(256, 256 * widening));
    max_entries_.store(std::size_t{64} * 1024 + 4096 * widening);
  }

  // ---- the writer's role: taken by the thread that reads the folder needed next ------

  // After reading what may be the folder needed next, or when word was left that
  // folders are ready: takes the writer's role unless another thread has it, and hands
  // the sink what is ready, in order. The role is only ever tried, never waited for: a
  // thread that finds it taken leaves `maybe_ready_` set, and the holder looks again
  // once it has let go. A holder lets go after kBatch folders, leaving word, so that
  // one thread waiting for a processor while it holds the role seldom holds up the
  // rest. A helper that is to end takes it no more, leaving the rest to the calling
  // thread.
  void try_write(Worker& w) {
    maybe_ready_.store(true);
    before_write(hooks());
    while (!(w.index != 0 && alone_.load()) && !writing_.exchange(true)) {
      maybe_ready_.store(false);
      Node* claimed = nullptr;
      Handed handed;
      try {
        handed = write_ready(&claimed);
      } catch (const std::bad_alloc&) {
        // Nothing of the folder it was handing over is done: it is there for the next.
        leave_read_ahead();
        writing_.store(false);
        maybe_ready_.store(true);
        throw;
      }
      leave_read_ahead();
      writing_.store(false);
      switch (handed) {
        case Handed::kAll:
          request_stop();
          return;
        case Handed::kEnough:
          maybe_ready_.store(true);  // for whichever thread comes first, this one too
          return;
        case Handed::kClaimed:
          read_node(claimed, w);
          maybe_ready_.store(true);
          break;
        case Handed::kWaiting:
          if (!maybe_ready_.load()) return;
          break;
      }
    }
  }

  // Word was left that folders are ready, and nobody holds the role to hand them over.
  bool ready_to_write() const { return maybe_ready_.load() && !writing_.load(); }

  enum class Handed {
    kAll,      // the walk is over: all handed over, the sink said stop, or it failed
    kEnough,   // kBatch folders, and there may be more ready
    kClaimed,  // the folder needed next was unclaimed: `claimed` is to be read
    kWaiting,  // the folder needed next is being read; the thread reading it goes on
  };

  // Under the role: hands over the folders that are ready, in order, up to kBatch.
  Handed write_ready(Node** claimed) {
    for (std::size_t handed = 0; !frames_.empty();) {
      if (stop_.load()) return Handed::kAll;
      std::size_t at = frames_.size() - 1;
      Node* parent = frames_[at].node;
      if (frames_[at].next == parent->children.size()) {
        frames_.pop_back();
        if (parent != &root_) release(parent);
        continue;
      }
      if (handed == kBatch) return Handed::kEnough;
      Node* head = parent->children[frames_[at].next];
      head_.store(head);
      std::uint32_t state = head->state.load();
      if (state == kUnclaimed && head->state.compare_exchange_strong(state, kClaimed)) {
        *claimed = head;
        return Handed::kClaimed;
      }
      if (state != kDone) return Handed::kWaiting;
      if (!head->listable) {
        ++handed;
        consumed(head);
        parent->children[frames_[at].next++] = nullptr;
        release(head);
        continue;
      }
      // What may run out of memory comes first, before anything is changed (the sink
      // changes nothing when it throws).
      if (frames_.size() == frames_.capacity()) frames_.reserve(2 * frames_.size() + 16);
      bool go_on = sink_->on_folder(head->depth, head->name, head->buffers->contents);
      ++handed;
      consumed(head);
      frames_.push_back({head, 0});  // from here on the frame holds it
      parent->children[frames_[at].next++] = nullptr;
      return_buffers(head);
      if (!go_on) return Handed::kAll;
    }
    return Handed::kAll;
  }

  // Under the role: `node` leaves the read-ahead, counted once a batch (`handed_`),
  // as the counts are shared by every thread.
  void consumed(Node* node) {
    ++handed_folders_;
    handed_entries_ += entries_of(node);
  }

  void leave_read_ahead() {
    ahead_folders_.fetch_sub(handed_folders_);
    ahead_entries_.fetch_sub(handed_entries_);
    handed_folders_ = 0;
    handed_entries_ = 0;
    const std::size_t folders = max_folders_.load();
    const std::size_t entries = max_entries_.load();
    if (read_ahead_waiters_.load() && ahead_folders_.load() <= folders - folders / 8 &&
        ahead_entries_.load() <= entries - entries / 8 && read_ahead_waiters_.exchange(false)) {
      parking_.wake(INT_MAX);
    }
  }

  // ---- reading ----------------------------------------------------------------------

  // Every thread, the calling one too, until the walk is over: reads folders from the
  // queues while the read-ahead has room, and hands over what is ready after reading
  // the folder needed next.
  void work(Worker& w) {
    for (;;) {
      try {
        read_and_write(w);
        return;
      } catch (const std::bad_alloc&) {
        unread(w);
        if (w.index != 0) {
          end_helper(w);
          return;
        }
        if (!go_alone()) {
          fail(ENOMEM);
          return;
        }
      }
    }
  }

  void read_and_write(Worker& w) {
    if (w.index == 0) try_write(w);  // claims the first folder beneath the start
    while (!stop_.load() && !(w.index != 0 && alone_.load())) {
      // Looked at before it is taken, so the line stays shared while nobody ends.
      if (w.index == 0 && reap_.load() && reap_.exchange(false)) join_helpers(true);
      if (ready_to_write()) {
        try_write(w);
        continue;
      }
      Node* node = !parallel() || read_ahead_full() ? nullptr : take(w);
      if (node == nullptr) {
        idle(w);
        continue;
      }
      read_node(node, w);
      if (head_.load() == node) try_write(w);
    }
  }

  void idle(const Worker& w) {
    std::uint32_t ticket = parking_.prepare();
    if (read_ahead_full()) read_ahead_waiters_.store(true);
    if (stop_.load() || ready_to_write() || (!read_ahead_full() && queues_->any()) ||
        (w.index != 0 && alone_.load()) || (w.index == 0 && reap_.load())) {
      parking_.cancel();
      return;
    }
    parking_.sleep(ticket);
  }

  // Folders go through the queues, for any thread to take, until the calling thread
  // reads alone: helpers that end for want of memory leave it so.
  bool parallel() const { return !alone_.load(); }

  bool read_ahead_full() const {
    return ahead_folders_.load() >= max_folders_.load() ||
           ahead_entries_.load() >= max_entries_.load();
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
    w.opened = false;
    ahead_folders_.fetch_add(1);
    int opened = open_node(node, w);
    w.opened = true;
    Descriptor own(this, &w, opened);
    if (int fd = own.fd; fd >= 0) {
      struct stat st;
      int error = fstat(fd, &st) != 0 ? errno : st.st_dev != dev_ ? EXDEV : 0;
      if (error == 0) {
        node->dev = st.st_dev;
        node->ino = st.st_ino;
        node->read_by = w.index;
        node->buffers = buffers_for(w);
        error = read_folder(fd, &node->buffers->contents, &w.buffer, hooks(), node->name);
      }
      if (error == 0) {
        sink_->prepare(&node->buffers->contents, scratch_for(w));
        add_children(node, w);
        if (!node->children.empty() && fds_->retain(node, fd, *w.fds)) own.fd = -1;
        node->listable = true;
      } else if (!passes_over(error)) {
        fail(error);
      }
    }
    ahead_entries_.fetch_add(entries_of(node));
    if (!node->children.empty() && parallel()) push_children(node, w);
    finish(node, w);
  }

  void finish(Node* node, Worker& w) {
    w.current = nullptr;
    node->state.store(kDone);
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

  // Those that memory does not let it queue are read by whoever needs them next.
  void push_children(Node* node, Worker& w) noexcept {
    w.items.clear();
    try {
      w.items.reserve(node->children.size());
    } catch (const std::bad_alloc&) {
      return;
    }
    for (Node* child : node->children) {
      child->refs.fetch_add(1, std::memory_order_relaxed);
      w.items.push_back({child->key, child});  // reserved: cannot throw
    }
    std::size_t queued = queues_->push(w.items.data(), w.items.size(), &w.random);
    for (std::size_t i = queued; i < w.items.size(); ++i) release(w.items[i].value);
    // This thread goes on with one of them itself.
    if (w.items.size() > 1 && !read_ahead_full()) {
      parking_.wake(static_cast<int>(w.items.size() - 1));
    }
  }

  // ---- memory -----------------------------------------------------------------------

  FolderSink::Scratch* scratch_for(Worker& w) {
    if (w.scratch == nullptr) w.scratch = sink_->new_scratch();
    return w.scratch.get();
  }

  Buffers* buffers_for(Worker& w) {
    Buffers* b = take_spare(&w.spare_buffers, &w.returned_buffers, kMaxSpareBuffers);
    return b != nullptr ? b : new Buffers;
  }

  // A fresh node, from `w`'s free list where it can.
  Node* node_for(Worker& w) {
    Node* node = take_spare(&w.spare_nodes, &w.returned_nodes, kMaxSpareNodes);
    if (node == nullptr) node = new Node;
    node->creator = w.index;
    return node;
  }

  // Where what worker `index` made goes back to: that worker, or the calling thread
  // once it has ended.
  Worker& owner(std::size_t index) {
    Worker& w = *workers_[index];
    return w.gone.load() ? *workers_[0] : w;
  }

  // The folder's entries, once it is let go, go back to the thread that read it. Those
  // of a very large folder are freed first, here, so that spares stay small.
  void return_buffers(Node* node) {
    Buffers* b = node->buffers;
    node->buffers = nullptr;
    if (b == nullptr) return;
    // The thread that read it clears it when it takes it again, on the core that will
    // fill it.
    if (b->contents.entries.capacity() > kMaxSpareEntries) b->contents = FolderContents();
    push_returned(&owner(node->read_by).returned_buffers, b);
  }

  void recycle(Node* node) {
    return_buffers(node);
    node->parent = nullptr;
    node->state.store(kUnclaimed, std::memory_order_relaxed);
    node->refs.store(1, std::memory_order_relaxed);
    node->fd.store(0, std::memory_order_relaxed);
    node->unopened.store(0, std::memory_order_relaxed);
    node->listable = false;
    node->children.clear();
    if (node->children.capacity() > kMaxSpareEntries) node->children.shrink_to_fit();
    push_returned(&owner(node->creator).returned_nodes, node);
  }

  // `node`'s descriptor; -1 when it is passed over or the walk failed.
  int open_node(Node* node, Worker& w) {
    before_open(hooks(), node->depth, node->name);
    int fd = fds_->open(node, *w.fds);
    if (fd < 0 && !passes_over(errno)) fail(errno);
    return fd;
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
      fds_->close_left(n);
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
    return_buffers(&root_);
    for (const auto& w : workers_) {
      delete_list(w->spare_nodes);
      delete_list(w->returned_nodes.exchange(nullptr));
      delete_list(w->spare_buffers);
      delete_list(w->returned_buffers.exchange(nullptr));
    }
  }

  const WalkOptions& options_;
  FolderSink* sink_;
  std::atomic<std::size_t> max_folders_{0};  // the read-ahead's bounds
  std::atomic<std::size_t> max_entries_{0};
  dev_t dev_ = 0;

  Node root_;
  std::vector<Frame> frames_;  // the way down to the folder last handed over; the role's
  std::unique_ptr<WalkDescriptors> fds_;
  // One for each thread the walk may have: as many as asked, within the descriptors.
  std::vector<std::unique_ptr<Worker>> workers_;
  // The threads started beside the calling one, joined or not; only the calling thread
  // touches it.
  std::vector<Helper> helpers_;
  std::unique_ptr<WorkQueues<Node>> queues_;
  Parking parking_;

  alignas(64) std::atomic<bool> writing_{false};  // the writer's role is taken
  std::atomic<bool> maybe_ready_{false};          // a folder was read that may be needed
  std::atomic<Node*> head_{nullptr};              // the folder needed next
  alignas(64) std::atomic<bool> stop_{false};
  std::atomic<int> error_{0};
  alignas(64) std::atomic<std::size_t> ahead_folders_{0};
  std::atomic<std::size_t> ahead_entries_{0};
  std::atomic<bool> read_ahead_waiters_{false};
  std::size_t handed_folders_ = 0;  // the role's
  std::size_t handed_entries_ = 0;
  // Read by every thread all the time, written only as threads start and end: a line of
  // its own. `alone_`: the calling thread reads alone, no helper having been had or
  // go_alone() having ended them.
  alignas(64) std::atomic<bool> alone_{false};
  std::atomic<bool> reap_{false};  // a helper has ended
  // The threads reading now, the calling one too: those started, less those that ended
  // for want of memory (the read-ahead's width follows it).
  std::atomic<std::size_t> reading_{1};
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
  const std::size_t max_open = options.max_open != 0 ? options.max_open : descriptor_room(kMaxOpen);
  std::unique_ptr<Walk> walk;
  try {
    walk = std::make_unique<Walk>(options, sink, start_fd, max_open, options.threads);
  } catch (const std::bad_alloc&) {
    // What each thread keeps may be too much where one thread's is not.
    try {
      walk = std::make_unique<Walk>(options, sink, start_fd, max_open, 1);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
  }
  return walk->run(start_fd);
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
