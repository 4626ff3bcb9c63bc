// Stand-ins for the platform's interfaces, for the unit tests and the fuzz targets:
// standard streams that record, a keyboard that plays keys given it, a clock stopped
// on one date, and an interpreter that records each command and does as told.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "platform/system_interfaces.h"

namespace quoplem::test_support {

// Standard output as written: `out` has every byte, `writes` each flush's bytes;
// `refused` is what output_refused() says.
class RecordingStreams : public Streams {
 public:
  void write_out(std::string_view bytes) override {
    out.append(bytes);
    held.append(bytes);
  }
  void flush() override {
    if (!held.empty()) writes.push_back(held);
    held.clear();
  }
  void write_err(std::string_view bytes) override {
    flush();
    err.append(bytes);
  }
  // The bytes of `in`, one at a time; nothing once they are used up.
  std::optional<unsigned char> read_in_byte() override {
    if (in.empty()) return std::nullopt;
    auto b = static_cast<unsigned char>(in.front());
    in.erase(0, 1);
    return b;
  }
  int output_refused() const override { return refused; }
  std::string out;
  std::string held;  // written and not yet flushed
  std::vector<std::string> writes;
  std::string err;
  std::string in;
  int refused = 0;
};

// Each poll takes the next of `keys`; every call is noted in `log`. Its nothing_typed()
// holds while `quiet` is true.
class ScriptedKeyboard : public Keyboard {
 public:
  NothingTyped nothing_typed() const override { return NothingTyped(&quiet_word_, 1); }
  void set_quiet(bool quiet) { quiet_word_.store(quiet ? 1 : 0); }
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

 private:
  std::atomic<int> quiet_word_{0};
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
               const std::vector<std::string>& environment, int drive) override {
    paths.push_back(path);
    commands.push_back(arguments.size() > 2 ? arguments[2] : "");
    environments.push_back(environment);
    drives.push_back(drive);
    if (start_error != 0) return ChildEnd{start_error, 0, {}};
    bool dir = arguments.size() > 2 && arguments[2].rfind("dir", 0) == 0;
    if (dir && on_dir) on_dir();
    return ChildEnd{0, dir ? dir_ended_by : 0, dir ? dir_notes : std::string()};
  }
  int start_error = 0;    // the errno of every start; 0 for starts that succeed
  int dir_ended_by = 0;   // the signal that ends the listing command, 0 for none
  std::string dir_notes;  // what the listing command notes (platform/child_notes.h)
  std::function<void()> on_dir;
  std::vector<std::string> paths;
  std::vector<std::string> commands;
  std::vector<std::vector<std::string>> environments;
  std::vector<int> drives;  // the drive root each was handed
};

}  // namespace quoplem::test_support
