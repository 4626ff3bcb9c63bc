#include "interpreter/short_name.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quoplem::interpreter {
namespace {

// The shown forms of `names` (one folder, in this order), each as its 11 characters.
std::vector<std::string> shown_names(const std::vector<std::string>& names) {
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<ShownName> shown;
  ShortNamer namer;
  namer.assign(views, &shown);
  std::vector<std::string> out;
  out.reserve(shown.size());
  for (const ShownName& s : shown) out.emplace_back(s.key());
  return out;
}

struct OneName {
  const char* host;
  const char* shown;  // name in 8 columns, extension in 3
};

TEST(ShortNameTest, EachNameAlone) {
  const OneName cases[] = {
      // Fits 8.3: shown as it is, in capitals.
      {"notes.txt", "NOTES   TXT"},
      {"README", "README     "},
      {"a", "A          "},
      {"12345678.123", "12345678123"},
      {"x~y!#$.{}@", "X~Y!#$  {}@"},
      {"dir.lis", "DIR     LIS"},
      // Code page 437 letters: capitals where the code page has them (u umlaut to
      // U umlaut), others (sharp s, i diaeresis) unchanged.
      {"Grüße.txt", "GR\x9A\xE1\x45   TXT"},
      {"naïve", "NA\x8BVE      "},
      // Too long, or a character a DOS name may not hold: an alias.
      {"123456789.txt", "123456~1TXT"},
      {"notes.text", "NOTES~1 TEX"},
      {"my file.txt", "MYFILE~1TXT"},
      {"archive.tar.gz", "ARCHIV~1GZ "},
      {"a+b.txt", "A_B~1   TXT"},
      {"a..b", "A~1     B  "},
      {"a.", "A~1        "},
      {"x.a b", "X~1     AB "},
      {" .txt", "_~1     TXT"},
      // Characters without a place in the code page, invalid UTF-8 and control bytes
      // each become "_".
      {"price\xE2\x82\xAC.txt", "PRICE_~1TXT"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__~1    TXT"},
      {"\xFF\xFE.bin", "__~1    BIN"},
      {"tab\tname", "TAB_NA~1   "},
      {"bell\x07.t\x7F", "BELL_~1 T_ "},
      // The listing file's line is only ever the real listing file's.
      {"DIR.LIS", "DIR~1   LIS"},
      {"Dir.lis", "DIR~1   LIS"},
  };
  for (const OneName& c : cases) {
    EXPECT_EQ(shown_names({c.host}), std::vector<std::string>{c.shown}) << "host name: " << c.host;
  }
}

struct OneFolder {
  std::vector<std::string> hosts;  // in listing (byte) order
  std::vector<std::string> shown;
};

TEST(ShortNameTest, NamesAreUniqueWithinAFolder) {
  const OneFolder cases[] = {
      // Plain names that capitalise alike: the first keeps the plain form.
      {{"NOTES.TXT", "Notes.txt", "notes.txt"}, {"NOTES   TXT", "NOTES~1 TXT", "NOTES~2 TXT"}},
      // dir.lis keeps its line although DIR.LIS comes first.
      {{"DIR.LIS", "Dir.Lis", "dir.lis"}, {"DIR~1   LIS", "DIR~2   LIS", "DIR     LIS"}},
      // A plain name that looks like an alias is never taken by an alias.
      {{"LONGNA~1.TXT", "longname1.txt", "longname2.txt"},
       {"LONGNA~1TXT", "LONGNA~2TXT", "LONGNA~3TXT"}},
      // Aliases of one prefix count up and give up prefix characters past ~9.
      {{"longname01.txt", "longname02.txt", "longname03.txt", "longname04.txt", "longname05.txt",
        "longname06.txt", "longname07.txt", "longname08.txt", "longname09.txt", "longname10.txt",
        "longname11.txt"},
       {"LONGNA~1TXT", "LONGNA~2TXT", "LONGNA~3TXT", "LONGNA~4TXT", "LONGNA~5TXT", "LONGNA~6TXT",
        "LONGNA~7TXT", "LONGNA~8TXT", "LONGNA~9TXT", "LONGN~10TXT", "LONGN~11TXT"}},
      // The shorter prefix past ~9 is checked against names already there.
      {{"LONGN~10.TXT", "longname01.txt", "longname02.txt", "longname03.txt", "longname04.txt",
        "longname05.txt", "longname06.txt", "longname07.txt", "longname08.txt", "longname09.txt",
        "longname10.txt"},
       {"LONGN~10TXT", "LONGNA~1TXT", "LONGNA~2TXT", "LONGNA~3TXT", "LONGNA~4TXT", "LONGNA~5TXT",
        "LONGNA~6TXT", "LONGNA~7TXT", "LONGNA~8TXT", "LONGNA~9TXT", "LONGN~11TXT"}},
      // Different extensions count apart.
      {{"report one.doc", "report one.txt", "report two.doc"},
       {"REPORT~1DOC", "REPORT~1TXT", "REPORT~2DOC"}},
  };
  for (const OneFolder& c : cases) {
    EXPECT_EQ(shown_names(c.hosts), c.shown) << "first name: " << c.hosts.front();
  }
}

TEST(ShortNameTest, ManyCollidingNamesStayUniqueAndInShape) {
  // Plain names, their look-alikes in other capitals, aliases written out as plain names,
  // and long names crowding the same prefixes.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i);
    names.push_back("LONG~" + n + ".TXT");
    names.push_back("LONGNA~" + n + ".TXT");
    names.push_back("Long" + n + ".txt");
    names.push_back("LONG" + n + ".TXT");
    names.push_back("long name " + n + ".txt");
    names.push_back("longname " + n + ".txt2");
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::string> shown = shown_names(names);
  ASSERT_EQ(shown.size(), names.size());
  std::set<std::string> distinct(shown.begin(), shown.end());
  EXPECT_EQ(distinct.size(), shown.size());
  for (const std::string& s : shown) {
    ASSERT_EQ(s.size(), 11u);
    EXPECT_NE(s[0], ' ') << s;
    for (char c : s) EXPECT_TRUE(c == ' ' || is_name_byte(static_cast<unsigned char>(c))) << s;
    EXPECT_EQ(s.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace quoplem::interpreter
