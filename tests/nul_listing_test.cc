// Listings with NUL bytes: dropped and not counted, so a listing whose end a crash
// padded with them ends as any other; and a listing of nothing but NUL bytes, which no
// line limit ends, is still stopped by a key.
#include <cstdint>
#include <string>
#include <system_error>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kEntry = entry_line("A", "TXT", "1", "12-25-93", "1:00p");

class NulListingTest : public E2eTest {};

TEST_F(NulListingTest, AListingPaddedWithNulBytesEndsNormally) {
  write_file(work() / "listing.lis",
             cr_lf_lines({"Directory of /d", "", kEntry, "        1 file(s)          1 bytes"}) +
                 std::string(40000, '\0'));
  const std::string comspec =
      fake_interpreter("cp " + shell_quote(work() / "listing.lis") + " dir.lis");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0);
  // The NUL bytes make the last line, empty: the trailer shows it below the blank one.
  EXPECT_TRUE(screen_is(screen_->capture(), {literal_row(kHeading), literal_row("Directory of /d"),
                                             literal_row(kEntry)}));
  EXPECT_EQ(screen_->state().cursor_row, 6);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

TEST_F(NulListingTest, ATerabyteOfNulBytesReadsOnUntilAKeyStopsIt) {
  constexpr std::uintmax_t kTerabyte = std::uintmax_t{1} << 40;
  const fs::path listing = drive() / "dir.lis";
  write_file(listing, "");
  std::error_code error;
  fs::resize_file(listing, kTerabyte, error);  // sparse: no disk space is taken
  ASSERT_FALSE(error) << "cannot make a sparse file here: " << error.message();
  // The listing command leaves it as it is.
  const std::string comspec = fake_interpreter("true");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));

  ASSERT_TRUE(screen_->wait_for_text(kHeading)) << screen_->capture().dump();
  EXPECT_FALSE(wait_done(1s)) << "without a key the scan goes on";
  screen_->send_keys({"x"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0);
  // The trailer: the blank line, then the line so far, empty.
  EXPECT_TRUE(screen_is(screen_->capture(), {literal_row(kHeading)}));
  EXPECT_EQ(screen_->state().cursor_row, 4);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

}  // namespace
}  // namespace quoplem::e2e
