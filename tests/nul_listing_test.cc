// A listing of nothing but NUL bytes, left read-only in the drive root where the
// interpreter cannot replace it: the run must end by itself, not read it for hours.
#include <cstdint>
#include <string>
#include <system_error>

#include "e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kHitAnyKey = "Hit any key to return to system";

class NulListingTest : public E2eTest {};

TEST_F(NulListingTest, ATerabyteOfNulBytesEndsAsAnOverlongLine) {
  constexpr std::uintmax_t kTerabyte = std::uintmax_t{1} << 40;
  const fs::path listing = drive() / "dir.lis";
  write_file(listing, "");
  std::error_code error;
  fs::resize_file(listing, kTerabyte, error);  // sparse: no disk space is taken
  ASSERT_FALSE(error) << "cannot make a sparse file here: " << error.message();
  fs::permissions(listing, fs::perms::owner_read | fs::perms::group_read);
  const std::string comspec = fake_interpreter(real_interpreter_call());
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));

  ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey)) << screen_->capture().dump();
  EXPECT_TRUE(
      screen_is(screen_->capture(),
                {literal_row("These are all the files saved on 12-25-93."), literal_row(""),
                 failure_line("Illegal function call"), literal_row(""), literal_row(kHitAnyKey)}));
  screen_->send_keys({"x"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(fs::file_size(listing), kTerabyte) << "the listing is left as it was";
  EXPECT_TRUE(terminal_given_back());
}

}  // namespace
}  // namespace quoplem::e2e
