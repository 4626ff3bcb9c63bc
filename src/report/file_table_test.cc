/*
 * Checks which failure message each errno becomes when a file is opened, read, closed or deleted,
 * and what becomes of the record afterwards. Most tests put a FileTable on RefusingFiles, which
 * touches no disk and answers with the errors set in its fields, so that conditions such as a
 * missing medium can be played. The RealFiles tests use the fixture's file system on actual files,
 * where the kind of a file decides. failure_of() gives the message raised, or an empty string when
 * nothing was.
 */
#include "report/file_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "support/fixtures/run_fixture.h"

namespace quoplem {
namespace {

using test_support::failure_of;
using test_support::write_file;

// A file system whose every call gives the error it is told to.
class RefusingFiles : public FileSystem {
 public:
  // The handle is filled in even when an error is returned, so the table has to go by the error
  // alone.
  int open_read(const std::string&, int* handle) override {
    *handle = 7;
    return open_error;
  }
  // Without an error this is an empty file: 0 bytes, the physical end.
  long read(int, char*, std::size_t, int* error) override {
    *error = read_error;
    return read_error == 0 ? 0 : -1;
  }
  int close(int) override { return close_error; }
  int enter_folder(const DriveRoot&) override { return 0; }
  std::string current_directory() override { return "/drive"; }
  bool folder_exists(const std::string&) override { return folder_there; }
  int find_plain_files(const std::string&, std::string_view pattern,
                       std::vector<std::string>* names) override {
    // The pattern comes back as the one name found, so a plain name such as "dir.lis" matches
    // itself.
    if (found) names->emplace_back(pattern);
    return 0;
  }
  int is_writable(const std::string&, bool* writable) override {
    *writable = writable_file;
    return 0;
  }
  int remove(const std::string&) override { return remove_error; }

  int open_error = 0, read_error = 0, close_error = 0, remove_error = 0;
  bool folder_there = true, found = true, writable_file = true;
};

TEST(FileTable, OpenRefusals) {
  struct Case {
    int error;
    bool folder_there;
    std::string_view message;
  };
  // ENOENT stands twice because the folder's presence decides between the two messages. EMFILE has
  // no case of its own in the table's code and shows the default.
  for (const Case& c :
       {Case{ENOENT, true, "File not found"}, Case{ENOENT, false, "Path not found"},
        Case{ENOTDIR, true, "Path not found"}, Case{EACCES, true, "Path/File access error"},
        Case{ELOOP, true, "Path/File access error"}, Case{EISDIR, true, "Path/File access error"},
        Case{ETXTBSY, true, "Permission denied"}, Case{EMFILE, true, "File not found"},
        Case{ENOMEM, true, "Out of memory"},
        // Device failures come first.
        Case{EROFS, true, "Permission denied"}, Case{ENXIO, true, "Device unavailable"},
        Case{ENOMEDIUM, true, "Disk not ready"}, Case{EMEDIUMTYPE, true, "Disk-media error"},
        Case{ETIMEDOUT, true, "Device timeout"}, Case{EIO, true, "Device I/O error"}}) {
    RefusingFiles fs;
    fs.open_error = c.error;
    fs.folder_there = c.folder_there;
    FileTable table(fs);
    EXPECT_EQ(failure_of([&] { table.open_for_reading("dir.lis", 1, Site{}); }), c.message)
        << "errno " << c.error;
    // A refused opening must leave the number free.
    EXPECT_EQ(table.record(1), nullptr);
  }
}

TEST(FileTable, AFileNumberHoldsOneFileAndClosingNothingIsQuiet) {
  RefusingFiles fs;
  FileTable table(fs);
  table.open_for_reading("dir.lis", 1, Site{});
  ASSERT_NE(table.record(1), nullptr);
  // The name is completed with "/drive", the folder current_directory() gives.
  EXPECT_EQ(table.record(1)->full_name, "/drive/dir.lis");
  // The name differs, so it is the number alone that is refused.
  EXPECT_EQ(failure_of([&] { table.open_for_reading("other", 1, Site{}); }), "File already open");
  EXPECT_EQ(failure_of([&] { table.close_file(2, Site{}); }), "");
  // Deleting a file that is open is refused; closing frees the number.
  EXPECT_EQ(failure_of([&] { table.delete_matching("dir.lis", Site{}); }), "File already open");
  table.close_file(1, Site{});
  EXPECT_EQ(table.record(1), nullptr);
}

TEST(FileTable, ReadAndCloseRefusals) {
  struct Case {
    int error;
    std::string_view message;
  };
  for (const Case& c :
       {Case{EACCES, "Path/File access error"}, Case{EISDIR, "Path/File access error"},
        Case{EWOULDBLOCK, "Permission denied"}, Case{EIO, "Device I/O error"},
        Case{ENOMEDIUM, "Disk not ready"}}) {
    RefusingFiles fs;
    fs.read_error = c.error;
    // One errno serves both calls, since reading and closing choose their messages alike.
    fs.close_error = c.error;
    FileTable table(fs);
    table.open_for_reading("dir.lis", 1, Site{});
    EXPECT_EQ(failure_of([&] { table.fill(*table.record(1), Site{}); }), c.message);
    EXPECT_EQ(failure_of([&] { table.close_file(1, Site{}); }), c.message);
    EXPECT_EQ(table.record(1), nullptr) << "the record goes even when the close is refused";
  }
}

TEST(FileTable, DeleteRefusals) {
  struct Case {
    bool found;
    bool writable;
    int remove_error;
    std::string_view message;
  };
  // In the second row remove() would succeed, so the refusal must come from the check for write
  // permission. ENOENT plays a file that vanished between the search and the deletion, and EROFS
  // shows that device failures are asked about first.
  for (const Case& c :
       {Case{false, true, 0, "File not found"}, Case{true, false, 0, "Path/File access error"},
        Case{true, true, EACCES, "Path/File access error"},
        Case{true, true, EPERM, "Path/File access error"},
        Case{true, true, ENOENT, "File not found"}, Case{true, true, EROFS, "Permission denied"},
        Case{true, true, EIO, "Device I/O error"}, Case{true, true, 0, ""}}) {
    RefusingFiles fs;
    fs.found = c.found;
    fs.writable_file = c.writable;
    fs.remove_error = c.remove_error;
    FileTable table(fs);
    EXPECT_EQ(failure_of([&] { table.delete_matching("dir.lis", Site{}); }), c.message);
  }
}

class RealFiles : public test_support::RunFixture {};

TEST_F(RealFiles, OnlyPlainFilesAreOpenedAndDeleted) {
  FileTable table(file_system);
  // A folder under the listing's name is refused at opening, while the search for deletion passes
  // it over and so finds nothing.
  std::filesystem::create_directory(drive + "/dir.lis");
  EXPECT_EQ(failure_of([&] { table.open_for_reading(drive + "/dir.lis", 1, Site{}); }),
            "Path/File access error");
  EXPECT_EQ(failure_of([&] { table.delete_matching(drive + "/dir.lis", Site{}); }),
            "File not found");
  // The folder has to go before the link can take its name.
  std::filesystem::remove(drive + "/dir.lis");
  write_file(drive + "/target", "keep");
  std::filesystem::create_symlink(drive + "/target", drive + "/dir.lis");
  EXPECT_EQ(failure_of([&] { table.open_for_reading(drive + "/dir.lis", 1, Site{}); }),
            "Path/File access error");
  EXPECT_EQ(failure_of([&] { table.delete_matching(drive + "/dir.lis", Site{}); }),
            "File not found");
  // Neither the link nor the file it points to may be touched by the refused deletion.
  EXPECT_TRUE(std::filesystem::is_symlink(drive + "/dir.lis"));
  EXPECT_TRUE(std::filesystem::exists(drive + "/target"));
}

TEST_F(RealFiles, WildcardsMatchPlainVisibleFilesOnly) {
  for (const char* name : {"a.lis", "b.lis", ".hidden.lis", "c.txt"})
    write_file(drive + "/" + name, "x");
  // Its name fits the pattern, so only its being a folder can save it.
  std::filesystem::create_directory(drive + "/d.lis");
  FileTable table(file_system);
  // A failure raised here would end the test, so the hidden file and the folder must be passed
  // over, not refused.
  table.delete_matching(drive + "/*.lis", Site{});
  EXPECT_FALSE(std::filesystem::exists(drive + "/a.lis"));
  EXPECT_FALSE(std::filesystem::exists(drive + "/b.lis"));
  EXPECT_TRUE(std::filesystem::exists(drive + "/.hidden.lis"));
  EXPECT_TRUE(std::filesystem::exists(drive + "/c.txt"));
  EXPECT_TRUE(std::filesystem::exists(drive + "/d.lis"));
}

}  // namespace
}  // namespace quoplem
