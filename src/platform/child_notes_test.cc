/*
 * Checks that notes joined into one byte stream, as a pipe would deliver them, parse back intact,
 * with damaged records between them skipped.
 */
#include "platform/child_notes.h"

#include <gtest/gtest.h>

#include <string>

namespace quoplem::child_notes {
namespace {

TEST(ChildNotes, ReadBackAsWrittenAndMalformedOnesPassedOver) {
  // Explicit lengths keep the closing NUL inside each damaged literal. In turn they lack a number,
  // a path and a known kind; the final note lacks its NUL.
  const std::string bytes = temporary_note(8, 123456789012ull, "./.dir.lis.AbC123") +
                            complaint_note("Write fault") + std::string("Tno number\0", 11) +
                            std::string("T1 2 \0", 6) + std::string("Xother\0", 7) +
                            temporary_note(9, 7, "sub dir/.out.Zz9 with\nodd bytes") +
                            complaint_note("Access denied") + "Ccut sho";
  Notes notes = parse(bytes);
  // Stops here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(notes.temporaries.size(), 2u);
  EXPECT_EQ(notes.temporaries[0].device, 8u);
  EXPECT_EQ(notes.temporaries[0].inode, 123456789012ull);
  EXPECT_EQ(notes.temporaries[0].path, "./.dir.lis.AbC123");
  EXPECT_EQ(notes.temporaries[1].path, "sub dir/.out.Zz9 with\nodd bytes");
  EXPECT_EQ(notes.complaint, "Access denied");  // the last whole one
  EXPECT_TRUE(parse("").temporaries.empty());
  EXPECT_EQ(parse("").complaint, "");
}

}  // namespace
}  // namespace quoplem::child_notes
