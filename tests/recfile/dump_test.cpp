// recfile dump of "Accounts.dat" with the 77 accounts: CSV in key order that a
// CSV reader parses back to the values written (texts in UTF-8), SQL that
// SQLite loads as it stands; and the command line's answers to bad usage.
#include <algorithm>

#include "fixture.h"

#ifdef RECFILE_TEST_SQLITE
#include <sqlite3.h>
#endif

namespace rft {
namespace {

struct Account {
    // The number is four digits and a space, and the name is padded with spaces to 30 bytes.
    std::string number, name;   // name as CP437 bytes
    char type;
    double amount;
};

std::vector<Account> accounts() {
    std::vector<Account> out;
    // Types follow i % 5, so 'H' goes to accounts 0, 5, ..., 75, sixteen in all.
    const char types[] = "HLRST";
    for (int i = 0; i < 77; ++i) {
        Account a;
        char buf[16];
        // For example, i = 76 gives "1760 ", the highest number.
        std::snprintf(buf, sizeof buf, "%04d ", 1000 + i * 10);
        a.number = buf;
        a.name = "Account " + std::to_string(i);
        // Byte 0x82 is CP437 e-acute. The comma and the quotes force CSV quoting.
        if (i == 3) a.name = "Caf\x82, \"main\" till";   // comma, quotes, CP437 e-acute
        // A CRLF inside a field must stay inside one quoted CSV field and not end the record.
        if (i == 4) a.name = "two\r\nlines";
        a.name.resize(30, ' ');
        a.type = types[i % 5];
        a.amount = i == 0 ? -1.0 : 0.0;
        out.push_back(a);
    }
    return out;
}

// Writes the accounts through the engine, in an order other than the key's.
void make_accounts(const std::string& path) {
    bf::Fcb f;
    uint8_t buf[1024];
    ASSERT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'S', 1, nullptr), 0);
    std::vector<Account> all = accounts();
    // Adding in reverse gives account 76 address 1 and account 0 address 77, so address order and
    // key order are opposite.
    std::reverse(all.begin(), all.end());
    for (const Account& a : all) {
        dict::AccountRecord& r = dict::account_rec;
        put_text(r.number, sizeof r.number, a.number);
        put_text(r.filler, sizeof r.filler, "   ");
        put_text(r.name, sizeof r.name, a.name);
        r.type[0] = uint8_t(a.type);
        r.amount_1 = r.amount_2 = a.amount;
        ASSERT_EQ(eng::Madd(&f, dict::account_fields), 0);
    }
    ASSERT_EQ(eng::Mclose(&f), 0);
}

// An RFC 4180 reader: records of fields, quoted fields with doubled quotes.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    // Starts with one row of one empty field. Each comma adds a field and each CRLF adds a row.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& field = rows.back().back();
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            field += c;
        }
    }
    // The empty row left after the final CRLF is dropped.
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

struct DumpTest : ::testing::Test {
    tsup::TempDir dir;
    std::string path = dir.file("Accounts.dat");
    void SetUp() override { make_accounts(path); }
};

TEST_F(DumpTest, CsvOfTheAccountsInKeyOrder) {
    const ToolRun r = recfile({"dump", path, "--layout", "accounts", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = read_csv(r.out);
    // 78 rows: one header row and 77 accounts.
    ASSERT_EQ(rows.size(), 78u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"address", "number", "filler", "name", "type", "amount_1", "amount_2"}));
    const std::vector<Account> want = accounts();
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), 7u) << i;
        // Key order is the reverse of the adding order, so row i holds address 77 - i.
        EXPECT_EQ(row[0], std::to_string(77 - i)) << "added in reverse order";
        EXPECT_EQ(row[1], want[i].number);
        EXPECT_EQ(row[2], "   ");
        std::string name = want[i].name;
        // Index 3 is the 0x82 byte after "Caf", which the dump must turn into its two UTF-8 bytes.
        if (i == 3) name.replace(3, 1, "\xC3\xA9");   // UTF-8 e-acute
        EXPECT_EQ(row[3], name);
        char hex[3];
        // The type is expected as two uppercase hex digits. For example, 'H' gives "48".
        std::snprintf(hex, sizeof hex, "%02X", unsigned(want[i].type));
        EXPECT_EQ(row[4], hex);
        EXPECT_EQ(std::stod(row[5]), want[i].amount);
    }
    const ToolRun lines = recfile({"dump", path, "--layout", "accounts", "--format", "jsonl", "--key", "19"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 77);
    // The first line is expected to be address 1, number "1760 ", the account added first.
    EXPECT_EQ(lines.out.rfind("{\"address\":1,\"number\":\"1760 \",", 0), 0u) << lines.out.substr(0, 80);
}

TEST_F(DumpTest, SqlLoadsIntoSqlite) {
#ifdef RECFILE_TEST_SQLITE
    const ToolRun r = recfile({"dump", path, "--layout", "accounts", "--format", "sql"});
    ASSERT_EQ(r.status, 0) << r.err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, r.out.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    // Returns the first column of the first row, or an empty string if the statement fails or
    // gives no row.
    auto one = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        std::string v;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return v;
    };
    EXPECT_EQ(one("SELECT count(*) FROM accounts"), "77");
    EXPECT_EQ(one("SELECT amount_1 FROM accounts WHERE number = '1000 '"), "-1.0");
    // The amounts load as real, the type as blob and the address as integer.
    EXPECT_EQ(one("SELECT typeof(amount_2) || typeof(type) || typeof(address) FROM accounts LIMIT 1"),
              "realblobinteger");
    // Sixteen accounts have type 'H': i = 0, 5, ..., 75.
    EXPECT_EQ(one("SELECT count(*) FROM accounts WHERE CAST(type AS TEXT) = 'H'"), "16");
    // rtrim removes the padding to 30, and the name must come back as UTF-8.
    EXPECT_EQ(one("SELECT rtrim(name) FROM accounts WHERE number = '1030 '"), "Caf\xC3\xA9, \"main\" till");
    sqlite3_close(db);
#else
    GTEST_SKIP() << "SQLite3 was not found when this test was built";
#endif
}

TEST_F(DumpTest, CommandLineAnswers) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // The text is looked for in standard output when the expected status is 0, and in the
        // error stream otherwise.
        const char* says;   // in standard output (status 0) or error
    };
    const std::vector<Case> cases = {
        {{}, 2, "usage: recfile"},
        {{"--help"}, 0, "usage: recfile COMMAND"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"info", "--help"}, 0, "usage: recfile info"},
        {{"check", "--help"}, 0, "usage: recfile check"},
        {{"dump", "--help"}, 0, "usage: recfile dump"},
        {{"rebuild", "--help"}, 0, "usage: recfile rebuild"},
        {{"dump", path}, 2, "needs --layout"},
        {{"dump", path, "--layout", "nosuch"}, 2, "unknown layout nosuch"},
        {{"dump", path, "--layout", "accounts", "--key", "17"}, 2, "--key"},
        {{"dump", path, "--layout", "accounts", "--format", "xml"}, 2, "--format"},
        {{"check", path, "--verbose"}, 2, "unknown option --verbose"},
        {{"check"}, 2, "one FILE"},
        {{"rebuild", path}, 2, "OLD and NEW"},
        {{"check", dir.file("Missing.dat")}, 1, "Missing.dat: no such file"},
        {{"check", path, "--layout", "accounts"}, 0, "no problems (77 records"},
        {{"check", path, "--layout", "inventory"}, 1, "written with another field list"},
        {{"info", path}, 0, "record count         77"},
        {{"info", path, "--json"}, 0, "\"record_count\":77"},
    };
    for (const Case& c : cases) {
        std::string line;
        // The arguments are joined with spaces so a failure shows which command line it came from.
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ToolRun r = recfile(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
}  // namespace rft
