// Fakes and a fixture for running the program's steps against memory and a
// temporary drive.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/memory_screen.h"
#include "platform/posix_system.h"
#include "report/run.h"

namespace quoplem::testing_support {

class ScriptedKeyboard : public Keyboard {
 public:
  std::string poll() override {
    log.push_back("poll");
    if (keys.empty()) return "";
    std::string k = keys.front();
    keys.pop_front();
    return k;
  }
  void discard_typed() override {
    log.push_back("discard");
    keys.clear();
  }
  void wait_key() override { log.push_back("wait"); }
  std::deque<std::string> keys;
  std::vector<std::string> log;
};

class RecordingStreams : public Streams {
 public:
  void write_out(std::string_view bytes) override { out.append(bytes); }
  void write_err(std::string_view bytes) override { err.append(bytes); }
  std::optional<unsigned char> read_in_byte() override {
    if (in.empty()) return std::nullopt;
    auto b = static_cast<unsigned char>(in.front());
    in.erase(0, 1);
    return b;
  }
  std::string out;
  std::string err;
  std::string in;
};

// A memory screen that may say it cannot address the cursor.
class TestScreen : public MemoryScreen {
 public:
  using MemoryScreen::MemoryScreen;
  using MemoryScreen::operator=;
  bool addressable() const override { return addressable_; }
  bool addressable_ = true;
};

class FixedClock : public Clock {
 public:
  Date today() override { return date; }
  Date date{1993, 12, 25};
};

// Stands in for the interpreter: records each command and acts as told.
class FakeInterpreter : public Processes {
 public:
  ChildEnd run(const std::string& path, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, int shared_lock) override {
    paths.push_back(path);
    commands.push_back(arguments.size() > 2 ? arguments[2] : "");
    environments.push_back(environment);
    shared_locks.push_back(shared_lock);
    if (start_error != 0) return ChildEnd{start_error, 0, {}};
    bool dir = arguments.size() > 2 && arguments[2].rfind("dir", 0) == 0;
    if (dir && on_dir) on_dir();
    return ChildEnd{0, dir ? dir_ended_by : 0, dir ? dir_notes : std::string()};
  }
  int start_error = 0;
  int dir_ended_by = 0;   // the signal that ends the listing command, 0 for none
  std::string dir_notes;  // what the listing command notes (platform/child_notes.h)
  std::vector<int> shared_locks;
  std::function<void()> on_dir;
  std::vector<std::string> paths;
  std::vector<std::string> commands;
  std::vector<std::vector<std::string>> environments;
};

// A temporary drive, a memory screen and fakes, wired into one run environment.
class RunFixture : public ::testing::Test {
 protected:
  RunFixture() {
    char pattern[] = "/tmp/quoplem-test-XXXXXX";
    drive = mkdtemp(pattern);
    old_cwd = std::filesystem::current_path();
  }
  ~RunFixture() override {
    std::filesystem::current_path(old_cwd);
    std::error_code ignored;
    std::filesystem::permissions(drive, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(drive, ignored);
  }

  RunEnvironment& environment() {
    if (!env) {
      env = std::make_unique<RunEnvironment>(RunEnvironment{
          screen, keyboard, streams, clock, files, interpreter, input_is_console, output_is_console,
          environment_entries, command_tail, drive, "/builtin/quoplem-cmd", 0x1234, start_folder});
    }
    return *env;
  }

  // The whole run; the status it ends with.
  int run_program() {
    quoplem::Run run(environment());
    return run.execute();
  }

  // A listing the interpreter will write, lines joined with CR LF.
  void interpreter_writes(const std::string& bytes) {
    interpreter.on_dir = [this, bytes] { write_file(drive + "/dir.lis", bytes); };
  }

  static void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  bool listing_left() const { return std::filesystem::exists(drive + "/dir.lis"); }

  TestScreen screen{80, 25};
  ScriptedKeyboard keyboard;
  RecordingStreams streams;
  FixedClock clock;
  PosixFileSystem files;
  FakeInterpreter interpreter;
  bool input_is_console = true;
  bool output_is_console = true;
  std::vector<std::string> environment_entries;
  std::string command_tail;
  std::string drive;
  std::string start_folder = "/start";
  std::filesystem::path old_cwd;
  std::unique_ptr<RunEnvironment> env;
};

// The message of the failure that `action` raises, or empty when it raises none.
inline std::string_view failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& f) {
    return f.message;
  }
  return "";
}

inline std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace quoplem::testing_support
