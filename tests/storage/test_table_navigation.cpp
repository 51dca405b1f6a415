// Moving through a table in record order and index order: top, bottom,
// skip, the end and beginning states, seek by prefix, filters.
#include <gtest/gtest.h>

#include <map>

#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::expect_platform_error;
using testing::walk_backward;
using testing::walk_forward;
using Recnos = std::vector<std::uint32_t>;

// Records:      1 BETA 002, 2 ALPHA 001, 3 BETA 001, 4 GAMMA 003, 5 ALPHA 002, 6 BETA 003
// NAME:         2 5 1 3 6 4       (equal names in record order)
// NAME+DISK:    2 5 3 1 6 4
class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    db.create_table(table, {{"NAME", 'C', 8, 0}, {"DISK", 'C', 3, 0}});
    db.use(1, table, "T");
    const char* rows[][2] = {{"BETA", "002"}, {"ALPHA", "001"}, {"BETA", "001"},
                             {"GAMMA", "003"}, {"ALPHA", "002"}, {"BETA", "003"}};
    for (auto& row : rows) {
      t().append_blank();
      t().replace("NAME", row[0]);
      t().replace("DISK", row[1]);
    }
    db.create_index(dir.file("BYNAME.NTX"), "NAME");
    db.create_index(dir.file("BYBOTH.NTX"), "name + disk");
    db.use(1, table, "T", {dir.file("BYNAME.NTX"), dir.file("BYBOTH.NTX")});
  }

  WorkArea& t() { return db.current(); }

  testing::ScratchDir dir;
  std::string table = dir.file("T.DBF");
  Database db;
  std::map<std::string, std::string> vars;
  VariableLookup lookup = [this](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
};

TEST_F(Navigation, EveryOrderBothWays) {
  EXPECT_EQ(t().order(), 1);
  EXPECT_EQ(t().index_count(), 2);
  EXPECT_EQ(t().index_key(2), "NAME+DISK");
  const std::vector<Recnos> expected = {{1, 2, 3, 4, 5, 6}, {2, 5, 1, 3, 6, 4}, {2, 5, 3, 1, 6, 4}};
  for (int order = 0; order <= 2; ++order) {
    t().set_order(order);
    const Recnos& want = expected[static_cast<std::size_t>(order)];
    EXPECT_EQ(walk_forward(t()), want) << order;
    EXPECT_EQ(walk_backward(t()), Recnos(want.rbegin(), want.rend())) << order;
  }
}

TEST_F(Navigation, EndOfTableReadsAsBlanksAndStepsBackToTheLast) {
  t().go_bottom();
  EXPECT_EQ(t().recno(), 4u);
  t().skip(1);
  EXPECT_TRUE(t().eof());
  EXPECT_FALSE(t().bof());
  EXPECT_EQ(t().recno(), 7u);
  EXPECT_EQ(t().field("NAME"), std::string(8, ' '));
  EXPECT_EQ(t().field(1), "   ");
  EXPECT_FALSE(t().deleted());
  t().skip(1);  // stays at the end
  EXPECT_EQ(t().recno(), 7u);
  t().skip(-1);
  EXPECT_FALSE(t().eof());
  EXPECT_EQ(t().recno(), 4u);
  EXPECT_EQ(t().field("NAME"), "GAMMA   ");
}

TEST_F(Navigation, BeforeTheFirstStaysOnTheFirst) {
  t().go_top();
  t().skip(1);
  t().skip(-5);
  EXPECT_TRUE(t().bof());
  EXPECT_FALSE(t().eof());
  EXPECT_EQ(t().recno(), 2u);
  EXPECT_EQ(t().field("NAME"), "ALPHA   ");
  t().skip(1);
  EXPECT_FALSE(t().bof());
  EXPECT_EQ(t().recno(), 5u);
}

TEST_F(Navigation, LongSkipsLandWhereSingleStepsWould) {
  for (int order = 0; order <= 2; ++order) {
    t().set_order(order);
    const Recnos all = walk_forward(t());
    for (long n = 0; n <= 7; ++n) {
      t().go_top();
      t().skip(n);
      if (n < 6) {
        EXPECT_EQ(t().recno(), all[static_cast<std::size_t>(n)]) << order << " " << n;
        t().skip(-n);
        EXPECT_EQ(t().recno(), all[0]);
        EXPECT_FALSE(t().bof());
      } else {
        EXPECT_TRUE(t().eof());
      }
    }
    t().go_bottom();
    t().skip(-3'000'000);
    EXPECT_TRUE(t().bof());
    EXPECT_EQ(t().recno(), all[0]);
    t().skip(3'000'000);
    EXPECT_TRUE(t().eof());
    EXPECT_EQ(t().recno(), 7u);
  }
}

TEST_F(Navigation, GoToIgnoresTheOrderAndOutOfRangeIsTheEnd) {
  t().go_to(3);
  EXPECT_EQ(t().recno(), 3u);
  EXPECT_EQ(t().field("NAME"), "BETA    ");
  t().skip(1);  // the next in the NAME order after BETA 3
  EXPECT_EQ(t().recno(), 6u);
  for (std::uint32_t n : {0u, 7u, 1000u}) {
    t().go_to(n);
    EXPECT_TRUE(t().eof()) << n;
    EXPECT_EQ(t().recno(), 7u);
  }
}

TEST_F(Navigation, ChangingTheOrderKeepsThePointer) {
  t().go_to(3);  // BETA 001
  t().set_order(2);
  EXPECT_EQ(t().recno(), 3u);
  t().skip(1);
  EXPECT_EQ(t().recno(), 1u);  // BETA 002
  t().set_order(0);
  EXPECT_EQ(t().recno(), 1u);
  t().skip(1);
  EXPECT_EQ(t().recno(), 2u);
  EXPECT_EQ(expect_platform_error([&] { t().set_order(3); }).kind, ErrorKind::Db);
}

TEST_F(Navigation, SeekFindsTheFirstKeyBeginningWithThePrefix) {
  struct Case {
    int order;
    std::string prefix;
    bool found;
    std::uint32_t recno;
  };
  const std::vector<Case> cases = {
      {1, "BETA", true, 1},          {1, "B", true, 1},
      {1, "BETA    ", true, 1},      {1, "GAMMA", true, 4},
      {1, "", true, 2},              {1, "BETX", false, 7},
      {1, "ZZ", false, 7},           {1, "A", true, 2},
      {1, "BETA     ", true, 1},     {1, "BETA    X", false, 7},
      {2, "BETA    002", true, 1},   {2, "BETA    0", true, 3},
      {2, "ALPHA   002   ", true, 5}, {2, "BETA    004", false, 7},
  };
  for (const Case& c : cases) {
    t().set_order(c.order);
    t().go_top();
    EXPECT_EQ(t().seek(c.prefix), c.found) << c.prefix;
    EXPECT_EQ(t().found(), c.found) << c.prefix;
    EXPECT_EQ(t().eof(), !c.found) << c.prefix;
    EXPECT_EQ(t().recno(), c.recno) << c.prefix;
  }
  // A found record continues in the order.
  t().set_order(1);
  t().seek("BETA");
  t().skip(1);
  EXPECT_EQ(t().recno(), 3u);
  EXPECT_FALSE(t().found());
  t().set_order(0);
  EXPECT_EQ(expect_platform_error([&] { t().seek("A"); }).kind, ErrorKind::Db);
}

TEST_F(Navigation, FilterHidesRecordsFromEveryMove) {
  vars["WANT"] = "001";
  t().set_filter("DISK = want", lookup);
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 3}));
  EXPECT_EQ(walk_backward(t()), (Recnos{3, 2}));
  EXPECT_TRUE(t().seek("BETA"));
  EXPECT_EQ(t().recno(), 3u);  // BETA 002 (record 1) fails the filter
  EXPECT_FALSE(t().seek("GAMMA"));
  EXPECT_TRUE(t().eof());
  t().go_top();
  t().skip(-1);
  EXPECT_TRUE(t().bof());
  EXPECT_EQ(t().recno(), 2u);
  t().go_top();
  t().skip(5);
  EXPECT_TRUE(t().eof());

  // The value is taken when the filter is set; a literal works the same way.
  vars["WANT"] = "";
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 3}));
  t().set_filter("DISK=WANT", lookup);  // an empty value lets everything through
  EXPECT_EQ(walk_forward(t()).size(), 6u);
  t().set_filter("T->NAME='AL'", lookup);
  t().set_order(0);
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 5}));
  t().set_filter("NAME=\"NONE\"", lookup);
  t().go_top();
  EXPECT_TRUE(t().eof());
  EXPECT_TRUE(t().bof());
  t().clear_filter();
  EXPECT_EQ(walk_forward(t()).size(), 6u);
}

TEST_F(Navigation, FilterErrors) {
  PlatformError field = expect_platform_error([&] { t().set_filter("SIZE=X", lookup); });
  EXPECT_EQ(field.kind, ErrorKind::Undef);
  EXPECT_EQ(field.info, "undefined identifier");
  EXPECT_EQ(field.operands, std::vector<std::string>{"T->SIZE"});

  PlatformError var = expect_platform_error([&] { t().set_filter("NAME=NOVAR", lookup); });
  EXPECT_EQ(var.kind, ErrorKind::Undef);
  EXPECT_EQ(var.info, "undefined identifier (in filter)");
  EXPECT_EQ(var.operands, std::vector<std::string>{"NOVAR"});

  for (const char* bad : {"NAME", "=X", "NAME=", "NAME='AB", "NAME=A B", "1A=X", "NAME=='A'",
                          "NAME='A'B'", ""}) {
    PlatformError e = expect_platform_error([&] { t().set_filter(bad, lookup); });
    EXPECT_EQ(e.kind, ErrorKind::Expr) << bad;
    EXPECT_EQ(e.info, "expression error (in filter)") << bad;
  }
  // A failed filter leaves the old one.
  vars["V"] = "G";
  t().set_filter("NAME=V", lookup);
  expect_platform_error([&] { t().set_filter("NAME=", lookup); });
  EXPECT_EQ(walk_forward(t()), (Recnos{4}));
}

TEST_F(Navigation, UnknownFieldsAndUnusedAreas) {
  PlatformError e = expect_platform_error([&] { t().field("ZNAM"); });
  EXPECT_EQ(e.kind, ErrorKind::Undef);
  EXPECT_EQ(e.info, "undefined identifier");
  EXPECT_EQ(e.model, "_1");
  EXPECT_EQ(e.operands, std::vector<std::string>{"T->ZNAM"});
  EXPECT_EQ(expect_platform_error([&] { t().replace("nope", "x"); }).kind, ErrorKind::Undef);
  EXPECT_EQ(t().field_index("t->disk"), 1);

  WorkArea& unused = db.area(2);
  EXPECT_FALSE(unused.used());
  for (auto call : std::vector<std::function<void()>>{[&] { unused.go_top(); },
                                                      [&] { unused.recno(); },
                                                      [&] { unused.field("NAME"); },
                                                      [&] { unused.append_blank(); }}) {
    PlatformError u = expect_platform_error(call);
    EXPECT_EQ(u.kind, ErrorKind::Db);
    EXPECT_EQ(u.info, "database required");
  }
}

TEST_F(Navigation, AliasesAndAreas) {
  db.use(2, table, "other");
  EXPECT_EQ(db.current().number(), 2);
  EXPECT_EQ(db.current().alias(), "OTHER");
  db.select("t");
  EXPECT_EQ(db.current().number(), 1);
  EXPECT_EQ(&db.area("Other"), &db.area(2));
  EXPECT_EQ(expect_platform_error([&] { db.select("NONE"); }).kind, ErrorKind::Db);
  EXPECT_EQ(expect_platform_error([&] { db.use(3, table, "T"); }).kind, ErrorKind::Db);
  db.close(1);
  EXPECT_FALSE(db.area(1).used());
  db.use(3, dir.file("T.DBF"));  // the alias defaults to the base name
  EXPECT_EQ(db.area(3).alias(), "T");
}

TEST(EmptyTable, TopAndBottomAreTheEndAndTheBeginning) {
  testing::ScratchDir dir;
  Database db;
  db.create_table(dir.file("E.DBF"), {{"K", 'C', 2, 0}});
  db.use(1, dir.file("E.DBF"));
  db.create_index(dir.file("E.NTX"), "K");
  db.use(1, dir.file("E.DBF"), "", {dir.file("E.NTX")});
  WorkArea& t = db.current();
  for (int order : {0, 1}) {
    t.set_order(order);
    for (auto move : std::vector<std::function<void()>>{
             [&] { t.go_top(); }, [&] { t.go_bottom(); }, [&] { t.skip(1); }, [&] { t.skip(-1); }}) {
      move();
      EXPECT_TRUE(t.eof());
      EXPECT_TRUE(t.bof());
      EXPECT_EQ(t.recno(), 1u);
      EXPECT_EQ(t.field("K"), "  ");
    }
    EXPECT_FALSE(order == 1 && t.seek(""));
  }
}

}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// The leading run of free records (every field 0x04, so they sort first) is
// counted from the index and the table left on the first other record, as a
// walk would; a filter makes it a walk of the records that pass.
TEST(SkipLeading, CountsTheLeadingRunFromTheIndexAndStopsWhereAWalkWould) {
  testing::ScratchDir dir;
  const std::string table = dir.file("L.DBF");
  Database db;
  db.create_table(table, {{"NAME", 'C', 4, 0}, {"DISK", 'C', 3, 0}, {"NOTE", 'C', 1, 0}});
  db.use(1, table, "L");
  WorkArea& l = db.current();
  const std::string free4(4, '\x04'), free3(3, '\x04');
  // 1 free, 2 BOX 1, 3 free, 4 detached-like (DISK free only), 5 free, 6 ABE 2
  for (const auto& [name, disk] : std::vector<std::pair<std::string, std::string>>{
           {free4, free3}, {"BOX", "1"}, {free4, free3}, {"CAB", free3}, {free4, free3}, {"ABE", "2"}})
    l.append({{"NAME", name}, {"DISK", disk}, {"NOTE", "\x04"}});
  db.create_index(dir.file("N.NTX"), "NAME+DISK");
  db.create_index(dir.file("D.NTX"), "DISK+NAME");
  db.use(1, table, "L", {dir.file("N.NTX"), dir.file("D.NTX")});
  struct Case {
    int order;
    std::string prefix;
    std::uint32_t passed;
    std::uint32_t then;  // the record it stands on; 0: the end
  };
  for (const Case& c : std::vector<Case>{
           {1, free4 + free3, 3, 6},          // then ABE
           {2, free3 + free4, 3, 4},          // then the detached CAB
           {2, free3, 4, 2},                  // every DISK free, then BOX 1
           {1, "ABE", 0, 1},                  // no run at the top: 0, at the top
           {1, std::string(7, '\xFF'), 0, 1}, // a prefix that cannot be passed by one
       }) {
    l.set_order(c.order);
    EXPECT_EQ(l.skip_leading(c.prefix), c.passed) << c.order << " " << c.passed;
    if (c.then == 0) {
      EXPECT_TRUE(l.eof());
    } else {
      EXPECT_FALSE(l.eof());
      EXPECT_EQ(l.recno(), c.then) << c.order << " " << c.passed;
    }
  }
  // All free: the end.
  l.set_order(1);
  for (std::uint32_t r : {2u, 4u, 6u}) {
    l.go_to(r);
    l.replace({{"NAME", free4}, {"DISK", free3}});
  }
  EXPECT_EQ(l.skip_leading(free4 + free3), 6u);
  EXPECT_TRUE(l.eof());
  // With a filter, only the records that pass count: record 5 does not.
  std::map<std::string, std::string> vars = {{"V", std::string(1, '\x04')}};
  l.go_to(3);
  l.replace("NAME", "\x04\x04\x04Z");
  l.go_to(5);
  l.replace("NOTE", "X");
  l.set_filter("NOTE=V", [&](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_EQ(l.skip_leading(free4 + free3), 4u);
  EXPECT_EQ(l.recno(), 3u);
}

}  // namespace
}  // namespace tbx
