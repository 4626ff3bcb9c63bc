// What the walk holds, counted by an operator new of this program's own (a program
// apart from the other tests, which keep the sanitizers' own).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "gtest/gtest.h"
#include "interpreter/walker.h"
#include "support/files.h"
#include "support/wait.h"

namespace {

std::atomic<std::size_t> g_held{0};  // bytes from operator new not yet deleted

void* counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  g_held.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
  return block;
}

void uncounted(void* block) noexcept {
  if (block == nullptr) return;
  g_held.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return counted(std::malloc(std::max<std::size_t>(size, 1)));
}
void* operator new(std::size_t size, std::align_val_t align) {
  void* block = nullptr;
  const auto alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
  return counted(posix_memalign(&block, alignment, std::max<std::size_t>(size, 1)) == 0 ? block
                                                                                        : nullptr);
}
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete(void* block, std::align_val_t) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { uncounted(block); }
// Every other form too: a sanitizer's runtime brings its own of each, whose blocks the
// ones above would free (GoogleTest makes its test suites with the nothrow form).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return operator new(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { uncounted(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  uncounted(block);
}
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::align_val_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { uncounted(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { uncounted(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  uncounted(block);
}

namespace quoplem::interpreter {
namespace {

using test_support::make_file;
using test_support::make_folder;
using test_support::TempDir;

// Eight folders in each folder, `levels` deep, a file in each.
void make_tree(const std::string& folder, int levels) {
  make_file(folder + "/file", 1, 0);
  if (levels == 0) return;
  for (int i = 0; i < 8; ++i) {
    const std::string sub = folder + "/folder" + std::to_string(i);
    make_folder(sub);
    make_tree(sub, levels - 1);
  }
}

// Notes what is held when the calling thread hands over its `at`-th folder beneath the
// start once `after` is set.
class Sink final : public FolderSink {
 public:
  Sink(std::size_t at, const std::atomic<bool>* after) : at_(at), after_(after) {}
  bool on_folder(std::size_t depth, std::string_view, const FolderContents&) override {
    if (depth > 0 && after_->load() && std::this_thread::get_id() == caller_ && ++handed == at_) {
      held = g_held.load();
    }
    ++seen;
    return true;
  }
  std::size_t seen = 0;
  std::size_t handed = 0;
  std::size_t held = 0;

 private:
  std::size_t at_;
  const std::atomic<bool>* after_;
  std::thread::id caller_ = std::this_thread::get_id();
};

// When memory runs out on the calling thread, the other threads end and it goes on
// alone: what they held for later is freed with them (their read buffers the most, 64
// KiB each), and it holds little more than one thread alone would.
TEST(WalkMemoryTest, GoingAloneLetsTheOtherThreadsMemoryGo) {
  TempDir dir;
  make_tree(dir.path(), 4);
  constexpr std::size_t kFolders = 1 + 8 + 64 + 512 + 4096;
  constexpr std::size_t kAt = 1000;
  constexpr std::size_t kFourReadBuffers = std::size_t{4} * 64 * 1024;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::atomic<bool> always{true};
  Sink one(kAt, &always);
  ASSERT_EQ(walk(fd, WalkOptions{.threads = 1}, &one), 0);
  ASSERT_EQ(one.seen, kFolders);
  ASSERT_GT(one.held, 0u);
  const std::thread::id caller = std::this_thread::get_id();
  for (std::size_t threads : {std::size_t{8}, std::size_t{15}, std::size_t{30}}) {
    std::atomic<bool> beneath{false};  // the calling thread has opened a folder beneath the start
    std::atomic<bool> thrown{false};
    std::atomic<bool> gave_up{false};
    Sink sink(kAt, &thrown);
    WalkOptions options{.threads = threads};
    // Until the calling thread's memory has run out, the other threads open no folder
    // two levels down, so that most of the tree is left to it whatever the schedule:
    // the 64 folders there are more than they can hold, and it takes one of the rest.
    options.hooks.before_open = [&](std::size_t depth, std::string_view) {
      if (std::this_thread::get_id() == caller) {
        beneath.store(true);
      } else if (depth >= 2 && !thrown.load() &&
                 !test_support::wait_until([&] { return thrown.load(); }, test_support::kDeadline,
                                           std::chrono::milliseconds(1))) {
        gave_up.store(true);
      }
    };
    // The calling thread's memory runs out as it reads its first folder beneath the start.
    // The others read slowly, so that they hand over little before they end.
    options.hooks.fault = [&](WalkCall call, std::string_view) {
      if (call != WalkCall::kExamine) return 0;
      if (std::this_thread::get_id() != caller) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (beneath.load() && !thrown.load()) {
        thrown.store(true);
        throw std::bad_alloc();
      }
      return 0;
    };
    ASSERT_EQ(walk(fd, options, &sink), 0) << threads;
    ASSERT_FALSE(gave_up.load()) << threads << " threads: the calling thread never ran short";
    ASSERT_TRUE(thrown.load()) << threads;
    ASSERT_EQ(sink.seen, kFolders) << threads;
    ASSERT_GE(sink.handed, kAt) << threads << " threads";
    EXPECT_LT(sink.held, one.held + kFourReadBuffers)
        << threads << " threads: " << sink.held << " bytes held, " << one.held << " by one thread";
  }
  close(fd);
}

}  // namespace
}  // namespace quoplem::interpreter
