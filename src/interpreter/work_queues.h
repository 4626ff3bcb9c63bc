// Work for the threads of a walk: one queue per thread, each in order of a key, so that
// no lock is shared by all of them; and the place where idle threads sleep.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace quoplem::interpreter {

// Queues of T*, one per thread, each with its own lock. Items are spread over them and
// taken from the lower of two picked at random: nearly in key order, without a lock
// that every thread takes. Keys below kNoKey.
template <class T>
class WorkQueues {
 public:
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
  struct Item {
    std::uint64_t key;
    T* value;
  };

  explicit WorkQueues(std::size_t count)
      : count_(std::max<std::size_t>(count, 1)), queues_(new Queue[count_]) {}

  // Adds `count` items, spread over the queues from a place picked at random, so that
  // the lowest keys are found wherever a thread looks. Returns how many were added,
  // in order: fewer when memory ran out, the rest then not added.
  std::size_t push(const Item* items, std::size_t count, std::uint64_t* random) noexcept {
    std::size_t at = static_cast<std::size_t>(next_random(random) % count_);
    for (std::size_t i = 0; i < count; ++i) {
      // Any queue will do: one that someone else holds is passed for the next.
      std::unique_lock<std::mutex> lock;
      for (std::size_t tried = 0; !lock.owns_lock(); ++tried, at = at + 1 == count_ ? 0 : at + 1) {
        if (tried < count_) {
          lock = std::unique_lock(queues_[at].mutex, std::try_to_lock);
        } else {
          lock = std::unique_lock(queues_[at].mutex);
        }
        if (lock.owns_lock()) break;
      }
      Queue& q = queues_[at];
      try {
        q.heap.push_back(items[i]);
      } catch (const std::bad_alloc&) {
        return i;
      }
      std::push_heap(q.heap.begin(), q.heap.end(), later);
      q.top.store(q.heap.front().key);
      lock.unlock();
      at = at + 1 == count_ ? 0 : at + 1;
    }
    return count;
  }

  // The item with the lower key of the first items of two queues picked at random;
  // when both are empty, the first of any queue. Null when every queue is empty.
  // `random` is the calling thread's own state for picking.
  T* pop(std::uint64_t* random) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::size_t a = static_cast<std::size_t>(next_random(random) % count_);
      std::size_t b = static_cast<std::size_t>(next_random(random) % count_);
      std::uint64_t key_a = queues_[a].top.load();
      std::uint64_t key_b = queues_[b].top.load();
      if (key_a == kNoKey && key_b == kNoKey) continue;
      Queue& q = queues_[key_b < key_a ? b : a];
      // Someone busy there: look again rather than wait.
      std::unique_lock lock(q.mutex, std::try_to_lock);
      if (!lock.owns_lock()) continue;
      if (T* value = take(q)) return value;
    }
    // Every queue in turn, first passing those someone else holds, then waiting.
    std::size_t start = static_cast<std::size_t>(next_random(random) % count_);
    for (int pass = 0; pass < 2; ++pass) {
      bool passed = false;
      for (std::size_t i = 0; i < count_; ++i) {
        Queue& q = queues_[(start + i) % count_];
        if (q.top.load() == kNoKey) continue;
        std::unique_lock lock(q.mutex, std::defer_lock);
        if (pass == 0 && !lock.try_lock()) {
          passed = true;
          continue;
        }
        if (!lock.owns_lock()) lock.lock();
        if (T* value = take(q)) return value;
      }
      if (!passed) break;
    }
    return nullptr;
  }

  // Whether any queue holds an item.
  bool any() const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (queues_[i].top.load() != kNoKey) return true;
    }
    return false;
  }

  // Hands every item left to `f`, emptying the queues; only once no thread uses them.
  template <class F>
  void drain(F f) {
    for (std::size_t i = 0; i < count_; ++i) {
      for (const Item& item : queues_[i].heap) f(item.value);
      queues_[i].heap.clear();
      queues_[i].top.store(kNoKey);
    }
  }

 private:
  struct alignas(64) Queue {
    std::mutex mutex;
    std::vector<Item> heap;                  // a heap with the lowest key in front
    std::atomic<std::uint64_t> top{kNoKey};  // its lowest key, read without the lock
  };

  static bool later(const Item& a, const Item& b) { return a.key > b.key; }

  // Under the queue's lock.
  static T* take(Queue& q) {
    if (q.heap.empty()) return nullptr;
    std::pop_heap(q.heap.begin(), q.heap.end(), later);
    T* value = q.heap.back().value;
    q.heap.pop_back();
    q.top.store(q.heap.empty() ? kNoKey : q.heap.front().key);
    return value;
  }

  static std::uint64_t next_random(std::uint64_t* state) {
    // xorshift64: cheap, and good enough to spread the picks.
    std::uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *state = x;
    return x;
  }

  std::size_t count_;
  std::unique_ptr<Queue[]> queues_;
};

// Where idle threads sleep. A thread that finds no work calls prepare(), looks for work
// once more, and then either cancel()s or sleep()s with the ticket it got; whoever adds
// work or room calls wake() after doing so. Nothing is lost in between: a wake() after
// prepare() makes the sleep() return at once.
class Parking {
 public:
  std::uint32_t prepare();
  void cancel();
  void sleep(std::uint32_t ticket);
  // Wakes up to `count` sleepers; costs nothing when nobody sleeps.
  void wake(int count);

 private:
  alignas(64) std::atomic<std::uint32_t> ticket_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace quoplem::interpreter
