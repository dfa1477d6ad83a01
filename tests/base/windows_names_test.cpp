// Windows' naming rules as portable functions: the names it cannot store, and the names it
// takes for one file. Run on Linux, where nothing else would show a fault in them; the Windows
// suite compares the key with the system's own.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/windows_names.hpp"

namespace tavrin {
namespace {

TEST(WindowsNames, DevicesReservedCharactersAndDotsOnlyCannotBeStored) {
  const std::pair<std::string, bool> cases[] = {
      // Device names: any case, with an extension, trailing spaces or dots, in any folder.
      {"CON", false}, {"con", false}, {"nul.txt", false}, {"Data/CON.MPQ", false}, {"Con .MPQ", false},
      {"AUX.", false}, {"prn..x.y", false}, {"COM1", false}, {"lpt9.log", false}, {"CONIN$", false},
      {"conout$.txt", false}, {"COM\xC2\xB9", false}, {"lpt\xC2\xB3.x", false}, {"CON/x", false},
      // Only those: a longer or shorter word, another number, a leading space.
      {"COM0", true}, {"COM10", true}, {"LPT", true}, {"CONSOLE", true}, {"xNUL", true}, {"CON_1", true},
      {" CON", true}, {"COM\xC2\xB4", true}, {"Data/Con-tent.mpq", true},
      // Characters Windows keeps for itself: ":" would name a stream of the file before it.
      {"Wow.exe:evil", false}, {"a<b", false}, {"a>b", false}, {"a\"b", false}, {"a|b", false},
      {"a?b", false}, {"a*b", false}, {"a\tb", false}, {std::string("a\0b", 3), false}, {"a\x1F", false},
      // A segment of dots and spaces only is trimmed to nothing or to "..".
      {"...", false}, {".. ", false}, {"Data/. /x", false}, {" ", false}, {"Data/ ./x", false},
      // Trailing dots and spaces elsewhere only make another spelling of a storable name.
      {"Data/x.", true}, {"Data /x", true}, {"..a", true}, {"a..", true}, {"\xC3\xA4/\xE6\x97\xA5", true},
      {"", true}, {"a\x7F", true},
  };
  for (const auto& [path, storable] : cases) EXPECT_EQ(is_windows_storable(path), storable) << path;
}

TEST(WindowsNames, TheKeyIsOneForEverySpellingOfOneFile) {
  const std::pair<std::string, std::string> same[] = {
      {"Data/a.mpq", "data/A.MPQ"}, {"Data/x.", "Data/x"}, {"Data/x. . ", "Data/x"}, {"Data./x", "Data/x"},
      {"Wow.exe", "WOW.EXE"},
      {"\xC3\xBC" "ber/\xC3\xA4.txt", "\xC3\x9C" "BER/\xC3\x84.TXT"},  // über/ä.txt
      {"\xC3\xBF", "\xC5\xB8"},                                      // ÿ Ÿ
      {"\xC4\x85", "\xC4\x84"},                                      // ą Ą
      {"\xC4\xBA", "\xC4\xB9"},                                      // ĺ Ĺ
      {"\xC5\xBE", "\xC5\xBD"},                                      // ž Ž
      {"\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},                      // σα ΣΑ
      {"\xCE\xAC\xCF\x8E", "\xCE\x86\xCE\x8F"},                      // άώ ΆΏ
      {"\xD1\x88\xD1\x80\xD0\xB8\xD1\x84\xD1\x82", "\xD0\xA8\xD0\xA0\xD0\x98\xD0\xA4\xD0\xA2"},  // шрифт
      {"\xD1\x91\xD1\x9F", "\xD0\x81\xD0\x8F"},                      // ёџ ЁЏ
      {"\xD1\xA1\xD3\x82\xD3\x8F", "\xD1\xA0\xD3\x81\xD3\x80"},      // ѡӂӏ ѠӁӀ
  };
  for (const auto& [a, b] : same) EXPECT_EQ(windows_name_key(a), windows_name_key(b)) << a << " | " << b;
  const std::pair<std::string, std::string> different[] = {
      {"a.mpq", "a.mpq2"}, {" a", "a"}, {"Data/x", "Data/y"}, {"a/b", "a_b"}, {"\xC3\xA4", "a"},
      {"\xC3\x9F", "SS"},  // ß has no one-letter capital
      {"\xC4\xB1", "I"},   // dotless i is its own letter in a file name
      {"\xC3\xB7", "\xC3\x97"},  // ÷ and × are not a pair
  };
  for (const auto& [a, b] : different) EXPECT_NE(windows_name_key(a), windows_name_key(b)) << a << " | " << b;
  // Bytes that are not UTF-8 pass as they are.
  EXPECT_EQ(windows_name_key("a\xC3"), "A\xC3");
  EXPECT_EQ(windows_name_key("\xC3x/\xFF"), "\xC3X/\xFF");
}

}  // namespace
}  // namespace tavrin
