// What the tests make happen inside a walk: waits before each folder and before handing
// folders over, and failures of the walk's system calls. Built into the interpreter's
// test build alone (QUOPLEM_WALK_HOOKS, the library quoplem_interpreter_hooked and the
// program quoplem-cmd-hooked); in the shipped interpreter WalkHooks is empty and nothing
// asks it.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(QUOPLEM_WALK_HOOKS)
#include <functional>
#endif

namespace quoplem::interpreter {

// The system calls of a walk at which a test may make a failure happen.
enum class WalkCall {
  kOpen,         // opening a folder beneath the start folder (the name or path opened)
  kRead,         // each getdents64 of a folder (the folder's name; "" for the start folder)
  kExamine,      // each statx of an entry (the entry's name)
  kStartThread,  // starting a reading thread ("")
};

#if defined(QUOPLEM_WALK_HOOKS)

struct WalkHooks {
  // Called on the reading thread with each folder beneath the start folder just before
  // it is opened (depth and name as FolderSink::on_folder gets them): lets tests act on
  // the tree in the middle of a walk.
  std::function<void(std::size_t depth, std::string_view name)> before_open{};
  // Called on a reading thread, holding no folder, each time it sets out to hand the
  // sink what is ready (word is left by then that folders are ready): lets tests leave
  // the handing over to other threads.
  std::function<void()> before_write{};
  // Called before each WalkCall; an errno returned makes the call fail with it, 0 lets
  // it run. May be called from several threads at once.
  std::function<int(WalkCall call, std::string_view name)> fault{};
};

// What `hooks` make `call` fail with; 0 without a fault hook.
inline int injected(const WalkHooks* hooks, WalkCall call, std::string_view name) {
  return hooks != nullptr && hooks->fault ? hooks->fault(call, name) : 0;
}

inline void before_open(const WalkHooks* hooks, std::size_t depth, std::string_view name) {
  if (hooks != nullptr && hooks->before_open) hooks->before_open(depth, name);
}

inline void before_write(const WalkHooks* hooks) {
  if (hooks != nullptr && hooks->before_write) hooks->before_write();
}

// The hooks of a command: QUOPLEM_WALK_DELAY_MS=N makes each folder beneath the start
// folder wait N milliseconds before it is opened, for tests of what shows while a
// walk takes long.
WalkHooks hooks_from_environment();

#else

struct WalkHooks {};

constexpr int injected(const WalkHooks*, WalkCall, std::string_view) { return 0; }
constexpr void before_open(const WalkHooks*, std::size_t, std::string_view) {}
constexpr void before_write(const WalkHooks*) {}
constexpr WalkHooks hooks_from_environment() { return {}; }

#endif

}  // namespace quoplem::interpreter
