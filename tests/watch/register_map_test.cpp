// SPDX-License-Identifier: GPL-3.0-or-later
// Register maps: the numbering vendors print, the columns and their
// defaults, the one message that names the line and the column of a fault,
// the warning for columns that are no fields, and that what is exported
// imports back field for field.
#include "watch/register_map.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/comma_locale.h"
#include "tests/support/test_folder.h"

namespace pelk::watch {
namespace {

// ParseVendorRegister reads the first digit as the table and the rest, less one, as the address.
// Table 0 gives function 1, 1 gives 2, 3 gives 4 and 4 gives 3. Five digits reach 9999 and six
// reach 65536. Example: 40129 is table 4, and 0129 - 1 = 128, so it is holding register 128 with
// function 3.
TEST(RegisterMap, VendorNumbering) {
  struct Case {
    const char* text;
    std::optional<VendorRegister> expected;
  };
  // Numbers of one to four digits carry no table digit and are read as coils: 1 and 0001 are coil
  // 0, and 9999 is coil 9998.
  const Case cases[] = {
      {"40001", VendorRegister{3, 0}},
      {"40002", VendorRegister{3, 1}},
      {"49999", VendorRegister{3, 9998}},
      {"400001", VendorRegister{3, 0}},
      {"410000", VendorRegister{3, 9999}},
      {"465536", VendorRegister{3, 65535}},
      {"30001", VendorRegister{4, 0}},
      {"30010", VendorRegister{4, 9}},
      {"39999", VendorRegister{4, 9998}},
      {"300001", VendorRegister{4, 0}},
      {"365536", VendorRegister{4, 65535}},
      {"10001", VendorRegister{2, 0}},
      {"19999", VendorRegister{2, 9998}},
      {"100001", VendorRegister{2, 0}},
      {"165536", VendorRegister{2, 65535}},
      {"00001", VendorRegister{1, 0}},
      {"09999", VendorRegister{1, 9998}},
      {"000001", VendorRegister{1, 0}},
      {"065536", VendorRegister{1, 65535}},
      {"1", VendorRegister{1, 0}},
      {"0001", VendorRegister{1, 0}},
      {"9999", VendorRegister{1, 9998}},
      // No register 0 in any table, no table 2, 5 and beyond, nothing past 65536.
      {"50000", std::nullopt},
      {"59999", std::nullopt},
      {"20001", std::nullopt},
      {"40000", std::nullopt},
      {"30000", std::nullopt},
      {"10000", std::nullopt},
      {"00000", std::nullopt},
      {"0", std::nullopt},
      {"400000", std::nullopt},
      {"465537", std::nullopt},
      {"065537", std::nullopt},
      {"500001", std::nullopt},
      {"4000001", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+40001", std::nullopt},
      {"4000a", std::nullopt},
      {"40001.0", std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the input text in any failure inside this iteration.
    SCOPED_TRACE(c.text);
    std::string why;
    const std::optional<VendorRegister> got = ParseVendorRegister(c.text, &why);
    EXPECT_EQ(got, c.expected);
    if (!c.expected) {
      // rfind at position 0 checks only that the message starts by naming the text. The list of
      // ranges after it is checked in NamesTheLineAndColumnOfAFault.
      EXPECT_EQ(why.rfind("register " + std::string(c.text) + " is no register number: ", 0), 0u)
          << why;
    }
  }
}

// A MODBUS row at the map's default station, which a parsed map row holds when its map has no
// station column.
Row Modbus(int function, std::int64_t address, Type type = Type::kU16) {
  Row r;
  r.station = kMapDefaultStation;
  r.function = function;
  r.address = address;
  r.type = type;
  return r;
}

TEST(RegisterMap, ReadsRows) {
  Row flow = Modbus(4, 10, Type::kF32);
  flow.name = "flow";
  flow.scale = 0.1;
  flow.unit = "l/min";
  Row setpoint = Modbus(3, 128, Type::kS16);
  setpoint.name = "set, point";
  // Built field by field: the Modbus helper would set the map's default station, and this row
  // needs station 2.
  Row seven;
  seven.station = 2;
  seven.protocol = Protocol::kSevenByte;
  seven.function = 'R';
  seven.address = 156;
  seven.type = Type::kFixed;
  // In its map this row is written as 0x1F with spaces around it and station +017; both must read
  // as plain numbers, 31 and 17.
  Row hex = Modbus(3, 0x1F);
  hex.station = 17;
  struct Case {
    const char* what;
    std::string text;
    std::vector<Row> rows;
  };
  // The semicolon case shows that a semicolon header makes ';' the separator, and then 0,1 is read
  // as 0.1. Each case must parse with no warning.
  const Case cases[] = {
      {"registers, a quoted name",
       "name,register,type,scale,unit\r\nflow,30011,f32,0.1,l/min\r\n"
       "\"set, point\",40129,s16,,\r\n",
       {flow, setpoint}},
      {"semicolons, a decimal comma, a byte order mark, a header in capitals",
       "\xEF\xBB\xBFName;Register;Type;Scale;Unit\nflow;30011;f32;0,1;l/min\n",
       {flow}},
      {"plain addresses with a function",
       "function,address\n3,0\n1,9998\n",
       {Modbus(3, 0), Modbus(1, 9998)}},
      {"register and address that agree", "register,address\n40001,0\n", {Modbus(3, 0)}},
      {"register and function that agree", "register,function\n30001,4\n", {Modbus(4, 0)}},
      {"coils as vendors write them",
       "register\n00001\n9999\n1\n",
       {Modbus(1, 0), Modbus(1, 9998), Modbus(1, 0)}},
      {"the highest six-digit holding register", "register\n465536\n", {Modbus(3, 65535)}},
      {"a seven-byte row",
       "station,protocol,function,address,type\n2,seven-byte,R,156,fixed\n",
       {seven}},
      {"hex, leading zeros and a plus; spaces around what is no text",
       "address, station ,unit\n 0x1F ,+017,\n",
       {hex}},
      {"lines of empty cells and empty lines skipped",
       "register,name\n40001,\n,\n\n , \n",
       {Modbus(3, 0)}},
      {"a header alone", "register,name\n", {}},
      {"a trailing separator in the header", "register,\n40001,\n", {Modbus(3, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WatchFileRead r = ParseRegisterMap(c.text);
    ASSERT_TRUE(r.file) << r.error;
    EXPECT_EQ(r.file->rows, c.rows);
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    // A map names no port or line: the watch file's defaults.
    WatchFile defaults;
    defaults.rows = r.file->rows;
    // A default WatchFile given the same rows must compare equal, so every field outside the rows
    // keeps its default.
    EXPECT_EQ(*r.file, defaults);
  }
}

TEST(RegisterMap, NamesTheLineAndColumnOfAFault) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"register 50000", "name,register\na,40001\nb,50000\n",
       "line 3, column 2 (register): register 50000 is no register number: coils are 1..9999 or "
       "00001..09999, discrete inputs 10001..19999, input registers 30001..39999, holding "
       "registers 40001..49999; with six digits up to 065536, 165536, 365536 and 465536"},
      {"register 40001 with address 5", "register,address\n40001,5\n",
       "line 2, column 2 (address): address 5 disagrees with register 40001, which is holding "
       "register 0 (function 3)"},
      {"register 30001 with function 3", "function,register\n3,30001\n",
       "line 2, column 1 (function): function 3 disagrees with register 30001, which is input "
       "register 0 (function 4)"},
      {"a register on a seven-byte row", "register,protocol\n40001,seven-byte\n",
       "line 2, column 1 (register): register 40001 numbers a MODBUS register; the row's protocol "
       "is seven-byte"},
      {"the watch file's message for a type", "register,type\n40001,float\n",
       "line 2, column 2 (type): type 'float' is not one of " + TypeNames()},
      {"the watch file's message for a number", "address,Scale\n1,ten\n",
       "line 2, column 2 (Scale): scale 'ten' is not a number"},
      {"a decimal comma where ',' separates", "address,scale\n1,\"0,5\"\n",
       "line 2, column 2 (scale): scale '0,5' is not a number"},
      {"an address that is no whole number", "address\n1.5\n",
       "line 2, column 1 (address): address 1.5 is not a whole number"},
      {"the line after a quoted line break", "name,register\n\"two\nlines\",40001\nx,4000a\n",
       "line 4, column 2 (register): register 4000a is no register number: coils are 1..9999 or "
       "00001..09999, discrete inputs 10001..19999, input registers 30001..39999, holding "
       "registers 40001..49999; with six digits up to 065536, 165536, 365536 and 465536"},
      {"a row with neither address nor register", "name,register,address\nx,,\n",
       "line 2, column 3 (address): the row gives neither an address nor a register"},
      {"no address or register column", "name,type\nx,u16\n",
       "line 1: the header names neither an address nor a register column"},
      {"a repeated column", "address,type,Address\n1,u16,2\n",
       "line 1, column 3 (Address): the column repeats column 1 (address)"},
      {"too many fields", "address,type\n1,u16\n2,u16,x\n",
       "line 3, column 3: 3 fields where the header has 2"},
      {"an empty file", "", "line 1: the file is empty: a header line is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WatchFileRead r = ParseRegisterMap(c.text);
    // A fault loads no rows at all, and error holds the one message.
    EXPECT_FALSE(r.file);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(RegisterMap, NamesUnknownColumnsInOneWarning) {
  const WatchFileRead r =
      ParseRegisterMap("Colour,register,notes,type\nred,40001,a note,s16\nblue,40002,,u16\n");
  ASSERT_TRUE(r.file) << r.error;
  EXPECT_EQ(r.warnings, std::vector<std::string>{"line 1: unknown columns 'Colour', 'notes' "
                                                 "ignored: they are no fields of a watch row"});
  // Registers 40001 and 40002 give addresses 0 and 1; only the first gives a type, so the second
  // keeps u16.
  EXPECT_EQ(r.file->rows, (std::vector<Row>{Modbus(3, 0, Type::kS16), Modbus(3, 1)}));
  // With one unknown column the warning says "column" in the singular but keeps the rest of its
  // sentence.
  EXPECT_EQ(ParseRegisterMap("register,x\n40001,1\n").warnings,
            std::vector<std::string>{
                "line 1: unknown column 'x' ignored: they are no fields of a watch row"});
}

// Every field, each value a text writer could get wrong: separators,
// quotes and line breaks in texts, a seven-byte letter, doubles that need
// every digit.
std::vector<Row> EveryField() {
  // The values here make the writer prove what it can round-trip: texts, a letter function, an
  // explicit fraction address, and doubles whose every digit must come back equal.
  std::vector<Row> rows;
  Row a = Modbus(3, 65535, Type::kS16);
  // Comma, quotes and CR LF in one name, and non-ASCII text and a semicolon in the unit, must
  // survive quoting with either separator.
  a.name = "a, \"quoted\"\r\nname";
  a.station = 247;
  a.scale = 0.1;
  // -273.15, 1/3, 1e-300, the largest double and 123456789012345.5 compare equal after import only
  // if each is written with the digits needed to read back the same double.
  a.offset = -273.15;
  a.decimals = 0;
  a.unit = "°C; wet";
  rows.push_back(a);
  Row b;
  b.protocol = Protocol::kSevenByte;
  // A lower-case seven-byte letter must come back as 'r', not as 'R' or a number.
  b.function = 'r';
  b.station = 0;
  b.address = 156;
  // An explicit fraction address must come back as given, not as empty or as address - 1.
  b.fractionAddress = 200;
  b.type = Type::kFixed;
  b.scale = 1.0 / 3.0;
  b.offset = 1e-300;
  b.decimals = 9;
  b.name = " spaced ";
  rows.push_back(b);
  Row c = Modbus(4, 10, Type::kF32);
  c.order = Order::kDCBA;
  c.scale = std::numeric_limits<double>::max();
  c.offset = 123456789012345.5;
  rows.push_back(c);
  Row d = Modbus(1, 0, Type::kBit);
  // A name made of digits must load as the text "123".
  d.name = "123";
  rows.push_back(d);
  // What loads but cannot be polled comes back as it went.
  Row e = Modbus(9, 70000, Type::kHex16);
  // Station 300, function 9, address 70000, scale 0 and decimals -1 would each fail Validate, yet
  // all are written and read back unchanged.
  e.station = 300;
  e.order = Order::kCDAB;
  e.scale = 0;
  e.decimals = -1;
  rows.push_back(e);
  // The types not used above, each with default fields at address 1.
  for (Type t : {Type::kU16, Type::kBits16, Type::kU32, Type::kS32})
    rows.push_back(Modbus(3, 1, t));
  return rows;
}

TEST(RegisterMap, ImportReadsBackWhatExportWrote) {
  const std::vector<Row> rows = EveryField();
  // The round trip runs twice, the second time under a locale whose decimal mark is a comma, and
  // it must hold in both.
  for (const bool comma : {false, true}) {
    SCOPED_TRACE(comma ? "in a locale with a decimal comma" : "in the C locale");
    std::optional<testing::CommaCLocale> locale;
    // The locale is put in place only in the second pass, and it lives until that iteration ends.
    if (comma) locale.emplace();
    const std::string text = RegisterMapText(rows);
    const WatchFileRead back = ParseRegisterMap(text);
    ASSERT_TRUE(back.file) << back.error;
    EXPECT_EQ(back.file->rows, rows);
    EXPECT_EQ(back.warnings, std::vector<std::string>{});
  }
}

TEST(RegisterMap, ExportWritesEveryColumnWithAddress) {
  Row flow = Modbus(4, 10, Type::kF32);
  flow.name = "flow, main";
  flow.scale = 0.1;
  flow.unit = "l/min";
  // Export writes every column in a fixed order, length among them, and uses function and address,
  // never vendor register numbers. Unset fraction address, length and decimals are empty fields.
  EXPECT_EQ(RegisterMapText(std::vector<Row>{flow}),
            "name,station,protocol,function,address,fraction_address,type,order,length,scale,"
            "offset,decimals,unit\r\n"
            "\"flow, main\",1,modbus,4,10,,f32,ABCD,,0.1,0,,l/min\r\n");
  // With no rows, only the header line is written.
  EXPECT_EQ(RegisterMapText({}),
            "name,station,protocol,function,address,fraction_address,type,order,length,scale,"
            "offset,decimals,unit\r\n");
}

TEST(RegisterMap, FilesOnDisk) {
  testing::TestFolder folder("pelk-map");
  const std::string path = folder.path() / "map.CSV";
  // The extension is matched without regard to case: map.CSV counts. A bare "csv" with no dot does
  // not.
  EXPECT_TRUE(IsRegisterMapPath(path));
  EXPECT_FALSE(IsRegisterMapPath((folder.path() / "list.json").string()));
  EXPECT_FALSE(IsRegisterMapPath("csv"));
  // A false result from SaveRegisterMap means no error, so the read that follows can assert on the
  // file.
  ASSERT_FALSE(SaveRegisterMap(path, EveryField()));
  const WatchFileRead back = ReadRegisterMap(path);
  ASSERT_TRUE(back.file) << back.error;
  EXPECT_EQ(back.file->rows, EveryField());

  testing::Put(path, "register,colour\n40001,red\n40002,\"\n");
  const WatchFileRead bad = ReadRegisterMap(path);
  EXPECT_FALSE(bad.file);
  EXPECT_EQ(bad.error, path + ": line 3, column 2: a quoted field is not closed");
  testing::Put(path, "register,colour\n40001,red\n");
  // Warnings from a file on disk start with its path as well.
  EXPECT_EQ(
      ReadRegisterMap(path).warnings,
      std::vector<std::string>{path + ": line 1: unknown column 'colour' ignored: they are no "
                                      "fields of a watch row"});
  const std::string none = folder.path() / "none.csv";
  // A file that does not exist gives the path followed by the system's error text.
  EXPECT_EQ(ReadRegisterMap(none).error, none + ": No such file or directory");
}

}  // namespace
}  // namespace pelk::watch
