// The print functions: what reaches the printer port and what reaches a file.
#include "fixture.h"

#include "platform/faults.h"

#include <cstring>
#include <vector>

namespace {

namespace key = kit::key;
using std::string;

// Fixture for the print functions. Output goes to the first printer port unless a test sends it to
// a file, and each report ends with rpt::close_report, which returns false once a failed write has
// stopped the report.
class Output : public ReportTest {
protected:
    // Output goes to a new file "out.txt", as after the operator named it.
    void to_file() {
        // Storing the new handle in rpt::state.output_file sends later print calls to the file. An
        // ASSERT inside a helper returns only from the helper, so the test keeps running after a
        // failed create.
        ASSERT_EQ(plat::files().create("out.txt", &rpt::state.output_file), plat::ok);
    }
    // Ends the report and returns what the file holds.
    string file_bytes() {
        // The report must be closed before the file is read, because file output is written in
        // blocks of rpt::file_block_size and bytes still waiting in a block would be missing.
        EXPECT_TRUE(rpt::close_report());
        return read_file("out.txt");
    }
    static void set_control(int entry, const string& bytes) {
        // Zeroing the whole entry first leaves NULs after the given bytes, which is what sent()
        // pads with. The bytes must not be longer than rpt::control_size.
        std::memset(rpt::state.control[entry], 0, rpt::control_size);
        std::memcpy(rpt::state.control[entry], bytes.data(), bytes.size());
    }
    // A control string as it is sent: its first 24 bytes.
    static string sent(const string& bytes) { return bytes + string(24 - bytes.size(), '\0'); }
    static string blanks(int n) { return string(size_t(n), ' '); }
};

// With no destination chosen, output is appended to the port's file and the old bytes stay.
// print_newlines writes CR LF and resets the column, so after "next" the column is 4.
TEST_F(Output, WithoutAChoiceTextGoesToTheFirstPrinterPort) {
    write_file("LPT1", "earlier job|");
    rpt::print_text("Hello");
    rpt::print_char('!');
    rpt::print_newlines(1);
    rpt::print_text("next");
    EXPECT_EQ(rpt::state.column, 4);
    EXPECT_TRUE(rpt::close_report());
    EXPECT_EQ(read_file("LPT1"), "earlier job|Hello!\r\nnext") << "the bytes are appended";
    EXPECT_FALSE(fs::exists("LPT2"));
}

// A control string led by ESC reaches the printer whole, one led by 0x10 loses that lead byte, and
// a file gets neither; none of them moves the column. Plain text is written in both cases up to n
// bytes: "abcdef" with n 2 writes "ab" and leaves column 2.
TEST_F(Output, ControlStringsReachOnlyThePrinter) {
    struct Case {
        bool file;
        string text;
        int n;
        string expected;
        int column;
    };
    const Case cases[] = {
        {false, "\x1B" "E!", 3, "\x1B" "E!", 0},
        {false, "\x10" "AB", 3, "AB", 0},
        {false, "abc", 3, "abc", 3},
        {false, "abcdef", 2, "ab", 2},
        {true, "\x1B" "E!", 3, "", 0},
        {true, "\x10" "AB", 3, "", 0},
        {true, "abc", 3, "abc", 3},
        {true, "abc", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.file ? "file " : "printer ") << testing::PrintToString(c.text));
        fs::remove("LPT1");
        fs::remove("out.txt");
        rpt::state.column = 0;
        if (c.file) to_file();
        rpt::print_field(c.text.c_str(), c.n);
        EXPECT_EQ(rpt::state.column, c.column);
        if (c.file) {
            EXPECT_EQ(file_bytes(), c.expected);
        } else {
            EXPECT_TRUE(rpt::close_report());
            EXPECT_EQ(read_file("LPT1"), c.expected);
        }
    }
}

// print_left drops leading blanks and pads to n. print_centred spreads the blanks with the odd one
// after: "abc   " has 3 blanks, so 1 goes before and 2 after. print_trimmed drops leading blanks
// and adds no padding, so an all-blank text writes nothing.
TEST_F(Output, FieldsLeftCentredAndTrimmed) {
    struct Case {
        void (*print)(const char*, int);
        const char* text;
        int n;
        string expected;
    };
    const Case cases[] = {
        {rpt::print_left, "   ab", 5, "ab   "},
        {rpt::print_left, "ab", 5, "ab   "},          // a text shorter than its field
        {rpt::print_left, "     ", 5, "     "},
        {rpt::print_centred, "  ab   ", 7, "  ab   "},
        {rpt::print_centred, "abc   ", 6, " abc  "},   // odd blanks: the extra one after
        {rpt::print_centred, "x", 4, " x  "},
        {rpt::print_centred, "abcd", 4, "abcd"},
        {rpt::print_trimmed, "  ab  ", 6, "ab  "},
        {rpt::print_trimmed, "  ab", 6, "ab"},
        {rpt::print_trimmed, "    ", 4, ""},
    };
    to_file();
    string expected;
    int column = 0;
    for (const Case& c : cases) {
        // The "|" before each field marks its bounds in the single file, and the column grows by 1
        // plus the field's written length.
        rpt::print_text("|");
        c.print(c.text, c.n);
        expected += "|" + c.expected;
        column += 1 + int(c.expected.size());
        EXPECT_EQ(rpt::state.column, column) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(file_bytes(), expected);
}

// Zero and negative counts write nothing, for blanks and for newlines alike.
TEST_F(Output, NewlinesBlanksAndNewPages) {
    to_file();
    rpt::print_blanks(3);
    rpt::print_blanks(0);
    rpt::print_blanks(-2);
    EXPECT_EQ(rpt::state.column, 3);
    rpt::print_newlines(0);
    rpt::print_newlines(-1);
    EXPECT_EQ(rpt::state.column, 3) << "no newline written";
    rpt::print_newlines(2);
    EXPECT_EQ(rpt::state.column, 0);
    rpt::print_blanks(70);   // more than one run of blanks
    rpt::print_newlines(20);
    // In a file a new page is six CR LF pairs, so together with the 20 newlines the tail holds 26
    // pairs.
    rpt::print_new_page();
    EXPECT_EQ(file_bytes(), "   \r\n\r\n" + blanks(70) + [] {
        string s;
        for (int i = 0; i < 26; ++i) s += "\r\n";
        return s;
    }());

    // A printer gets one form feed.
    rpt::print_text("a");
    // file_bytes closed the file output, so this text goes back to the first printer port, where a
    // new page is a single form feed.
    rpt::print_new_page();
    EXPECT_EQ(lpt1(), "a\f");
}

// The density picks the ESC mode letter and the column limit: 480 or 0 give K and 480, 2 gives Y
// and 960, 960 gives L and 960, 1920 gives Z and 1920.
TEST_F(Output, ImageModesAndLimits) {
    struct Case {
        int density;
        char mode;
        int limit;
    };
    const Case cases[] = {{480, 'K', 480}, {0, 'K', 480}, {2, 'Y', 960}, {960, 'L', 960}, {1920, 'Z', 1920}};
    std::vector<uint8_t> columns(2000);
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = uint8_t(i * 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        fs::remove("LPT1");
        // A count of zero or over the limit returns -1 and sends nothing, so the port ends up
        // holding only the valid image.
        EXPECT_EQ(rpt::print_image(c.density, c.limit + 1, columns.data()), -1);
        EXPECT_EQ(rpt::print_image(c.density, 0, columns.data()), -1);
        EXPECT_EQ(rpt::print_image(c.density, c.limit, columns.data()), 0);
        // The header is ESC, the mode letter, then the count with its low byte first: 960 is sent
        // as 0xC0, 0x03.
        string expected = {'\x1B', c.mode, char(c.limit & 0xFF), char(c.limit >> 8)};
        expected.append(reinterpret_cast<const char*>(columns.data()), size_t(c.limit));
        EXPECT_EQ(lpt1(), expected) << "only the image within its limit is sent";
    }

    // In a file an image of any size becomes one '+' and moves the column by one. The over-limit
    // call still fails and writes nothing.
    to_file();
    EXPECT_EQ(rpt::print_image(480, 3, columns.data()), 0);
    EXPECT_EQ(rpt::print_image(480, 481, columns.data()), -1);
    EXPECT_EQ(rpt::state.column, 1);
    EXPECT_EQ(file_bytes(), "+");
}

TEST_F(Output, LabelledNumber) {
    to_file();
    // The arguments, as the output shows them: indent, label, blanks after the label, value,
    // format, and newlines after. The first call writes 2 blanks, "Total", 3 blanks, "  1234.50"
    // and two CR LF. The second writes "Count", 1 blank and "  7", ending at column 5 + 1 + 3 = 9.
    rpt::print_labelled_number(2, "Total", 3, 1234.5, "%9.2f", 2);
    rpt::print_labelled_number(0, "Count", 1, 7, "%3.0f", 0);
    EXPECT_EQ(rpt::state.column, 9);
    EXPECT_EQ(file_bytes(), "  Total     1234.50\r\n\r\nCount   7");
}

// clock_text fills 24 characters plus a NUL: weekday, month, day padded with a blank to two
// places, time and year. The weekday comes from the fourth field (1 gives Mon, 5 gives Fri), and
// the last field does not show.
TEST(ClockText, DayTimeAndYear) {
    char out[25];
    rpt::clock_text(plat::DateTime{1996, 7, 15, 1, 9, 5, 3, 0}, out);
    EXPECT_STREQ(out, "Mon Jul 15 09:05:03 1996");
    rpt::clock_text(plat::DateTime{2031, 12, 5, 5, 23, 59, 59, 99}, out);
    EXPECT_STREQ(out, "Fri Dec  5 23:59:59 2031");
}

// The heading's clock text is the time of writing: one of the two seconds
// read around it.
void expect_clock_between(const string& got, const plat::DateTime& before, const plat::DateTime& after) {
    char a[25], b[25];
    rpt::clock_text(before, a);
    rpt::clock_text(after, b);
    EXPECT_TRUE(got == a || got == b) << got;
}

// On a printer the heading is entry 7 and CR LF, then the clock text, the name line with the page
// number, the title centred between entries 2 and 3, entry 6, and the indented subtitles with
// their entries. Each control string is sent as 24 bytes.
TEST_F(Output, PageHeaderOnAPrinter) {
    std::memcpy(dict::settings_rec.business_name, "   Corner Shop                ", 30);
    for (int e : {0, 1, 2, 3, 6, 7}) set_control(e, string("\x1B") + char('a' + e));
    set_control(4, "\x1B" "x");   // entries the heading does not use
    const string title = "Stock Report";   // 12 characters: 34 blanks before it

    const plat::DateTime before = plat::local_now();
    rpt::print_page_header(7, title.c_str(), "Sub one", "Sub two", 4, true);
    const plat::DateTime after = plat::local_now();
    const string got = lpt1();

    // 3 leading blanks: 3/2 + 9 = 10 blanks either side of the 27 characters after them.
    const string head = sent("\x1B" "h") + "\r\n";
    ASSERT_GT(got.size(), head.size() + 24);
    EXPECT_EQ(got.substr(0, head.size()), head);
    expect_clock_between(got.substr(head.size(), 24), before, after);
    // The name line is 24 + 10 + 27 + 10 + 8 = 79 wide, because 3 leading blanks halve to 1. The
    // page number is right-aligned in four places after "Page".
    const string rest = blanks(10) + "Corner Shop" + blanks(16) + blanks(10) + "Page   7\r\n" + blanks(34) +
                        sent("\x1B" "c") + title + sent("\x1B" "d") + sent("\x1B" "g") + "\r\n\r\n" +
                        blanks(4) + "Sub one" + sent("\x1B" "b") + "\r\n" +   // no entry 0 before subtitle 1
                        blanks(4) + sent("\x1B" "a") + "Sub two" + sent("\x1B" "b") + "\r\n";
    EXPECT_EQ(got.substr(head.size() + 24), rest);
}

// In a file the ESC-led entries vanish, so the heading starts with CR LF. A null or empty subtitle
// writes nothing, not even its newline, and subtitles are indented by the last count, here 2.
TEST_F(Output, PageHeaderNamesAndSubtitlesInAFile) {
    struct Case {
        string name;        // 30 bytes
        string name_part;   // what stands between the date and "Page"
        const char* sub1;
        const char* sub2;
        string subtitles;
    };
    const string all_blank(30, ' ');
    const Case cases[] = {
        // All blank counts as two leading blanks: 10 + 28 + 10.
        {all_blank, blanks(48), "", "", ""},
        {string(30, '\0'), blanks(48), nullptr, nullptr, ""},   // a new data set's name
        {"Corner Shop" + blanks(19), blanks(9) + "Corner Shop" + blanks(19) + blanks(9), "Only", "",
         "  Only\r\n"},
        {"    Corner Shop" + blanks(15), blanks(11) + "Corner Shop" + blanks(15) + blanks(11), "", "Second",
         "  Second\r\n"},
    };
    // Control strings led by ESC are never written to a file.
    for (int e : {0, 1, 2, 3, 6, 7}) set_control(e, "\x1B" "Q");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        fs::remove("out.txt");
        to_file();
        std::memcpy(dict::settings_rec.business_name, c.name.data(), 30);
        const plat::DateTime before = plat::local_now();
        rpt::print_page_header(12, "Odd", c.sub1, c.sub2, 2, false);
        const plat::DateTime after = plat::local_now();
        const string got = file_bytes();
        // Each name line comes to 80: no leading blanks gives 9 + 30 + 9, and four leading blanks
        // give 4/2 + 9 = 11 on each side of 26 characters.
        ASSERT_GT(got.size(), 26u);
        EXPECT_EQ(got.substr(0, 2), "\r\n");
        expect_clock_between(got.substr(2, 24), before, after);
        // "Odd": 40 - 3/2 = 39 blanks.
        EXPECT_EQ(got.substr(26), c.name_part + "Page  12\r\n" + blanks(39) + "Odd\r\n\r\n" + c.subtitles);
    }
}

// With no entry set, a printer gets what a file would, nothing before the first CR LF. "T" gets 40
// - 1/2 = 40 blanks before it.
TEST_F(Output, UnsetControlStringsSendNothing) {
    std::memcpy(dict::settings_rec.business_name, ("X" + blanks(29)).data(), 30);
    rpt::print_page_header(1, "T", "S", "", 0, true);
    const string got = lpt1();
    ASSERT_GT(got.size(), 26u);
    EXPECT_EQ(got.substr(0, 2), "\r\n") << "nothing before the first newline";
    EXPECT_EQ(got.substr(26), blanks(9) + "X" + blanks(29) + blanks(9) + "Page   1\r\n" + blanks(40) +
                                  "T\r\n\r\nS\r\n");
}

// With lines at 61, past the limit of 60, check_page writes "-- More --", starts a new page and
// prints the heading for page 3, leaving lines at 5. "Title" gets 40 - 5/2 = 38 blanks.
TEST_F(Output, CheckPageBreaksPagesWithHeading) {
    to_file();
    idle();
    int lines = 61, page = 2;
    EXPECT_TRUE(rpt::check_page(&lines, &page, 0, 60, "Title", "", "", 0, false));
    EXPECT_EQ(page, 3);
    EXPECT_EQ(lines, 5);
    const string got = file_bytes();
    string expected = "-- More --";
    for (int i = 0; i < 6; ++i) expected += "\r\n";   // the new page of a file
    expected += "\r\n";                                // the heading's first newline
    ASSERT_GT(got.size(), expected.size() + 24);
    EXPECT_EQ(got.substr(0, expected.size()), expected);
    EXPECT_EQ(got.substr(expected.size() + 24), blanks(48) + "Page   3\r\n" + blanks(38) + "Title\r\n\r\n");
}

// A group writes one blank line, counted in lines, whenever lines is a multiple of it, and a group
// of 0 never does. A new page comes only when lines is past the limit, not when it equals it.
TEST_F(Output, CheckPageGroupsAndLimit) {
    struct Case {
        int lines, group, limit;
        string out;
        int lines_after;
    };
    const Case cases[] = {
        {10, 5, 60, "\r\n", 11},   // a multiple of the group: one blank line
        {11, 5, 60, "", 11},
        {10, 0, 60, "", 10},       // no groups
        {60, 5, 60, "\r\n", 61},   // at the limit it is not yet a new page
    };
    idle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        fs::remove("out.txt");
        to_file();
        int lines = c.lines, page = 1;
        EXPECT_TRUE(rpt::check_page(&lines, &page, c.group, c.limit, "T", "", "", 0, false));
        EXPECT_EQ(lines, c.lines_after);
        EXPECT_EQ(page, 1);
        EXPECT_EQ(file_bytes(), c.out);
    }
}

// Esc asks on row 21 whether to cancel, with N as the default. 'y' makes check_page return false
// with lines and page unchanged, writes "-- Aborted --" and clears the question.
TEST_F(Output, EscAndYesAbortsTheReport) {
    to_file();
    vb.keys({key::esc, 'y'});
    idle();
    int lines = 100, page = 4;
    EXPECT_FALSE(rpt::check_page(&lines, &page, 5, 60, "T", "", "", 0, false));
    EXPECT_EQ(page, 4);
    EXPECT_EQ(lines, 100);
    ASSERT_EQ(vb.at_keys().size(), 2u);
    const kit::Video& asked = at_key(1);
    EXPECT_EQ(text(21, 2, 44, asked), "Do you wish to Cancel report printing? (Y/N)");
    EXPECT_EQ(text(21, 47, 1, asked), "N") << "the default answer";
    EXPECT_EQ(attr(21, 47, asked), scr::colour[1]);
    EXPECT_EQ(text(21, 2, 46), blanks(46)) << "the question is cleared";
    EXPECT_EQ(file_bytes(), "-- Aborted --");
}

TEST_F(Output, OtherKeysAndNoLeaveTheReportGoing) {
    to_file();
    vb.keys({'x'});   // not Esc: taken and ignored
    idle();
    int lines = 10, page = 1;
    EXPECT_TRUE(rpt::check_page(&lines, &page, 5, 60, "T", "", "", 0, false));
    vb.clear_script();
    vb.keys({key::esc, key::enter});   // Enter: the default N
    idle();
    EXPECT_TRUE(rpt::check_page(&lines, &page, 0, 60, "T", "", "", 0, false));
    EXPECT_EQ(vb.at_keys().size(), 3u);
    EXPECT_EQ(lines, 11);
    EXPECT_EQ(file_bytes(), "\r\n");
}

// A full disk under a text-file report: one message, nothing written after
// the failed write, and the end of the report says so.
TEST_F(Output, DiskFullStopsTheReportAndCloseSaysSo) {
    plat::FaultFiles faults;
    plat::set_files(&faults);
    vb.keys({'t', key::enter});   // a text file, "Report.txt"
    ASSERT_TRUE(rpt::select_destination(rpt::kind_report));
    // The second write to the file keeps 100 bytes and finds the disk full.
    faults.disk_full(plat::FaultFiles::nth(2).keeping(100));
    vb.key(key::enter);
    string report;
    // 32 lines of 128 bytes fill one block, so the 200 lines need several blocks and the second
    // block write is the one that fails.
    const string line(126, 'x');   // 128 bytes a line: 32 lines a block
    uint64_t writes_at_message = 0;
    vb.on_key([&](int) { writes_at_message = faults.writes(); });
    for (int i = 0; i < 200; ++i) {
        rpt::print_text(line.c_str());
        rpt::print_newlines(1);
        report += line + "\r\n";
    }
    ASSERT_EQ(vb.at_keys().size(), 3u) << "the operator acknowledges once";
    EXPECT_EQ(faults.fired(plat::FaultFiles::disk_full_kind), 1u);
    const kit::Video& shown = at_key(2);
    const string message = " Error writing the report file - Disk Full?  Report stopped. ";
    const int col = (80 - int(message.size())) / 2;
    EXPECT_EQ(text(24, col, int(message.size()), shown), message);
    EXPECT_TRUE(attr_run(24, col, int(message.size()), scr::colour[2], shown));
    EXPECT_EQ(text(0, 50, 5, shown), "ERROR");

    rpt::print_text("last");
    // close_report returns false and writes nothing more. The file holds the first block plus the
    // 100 bytes kept from the second, a prefix of what was printed.
    EXPECT_FALSE(rpt::close_report());
    EXPECT_EQ(faults.writes(), writes_at_message) << "nothing is written after the failed write";
    const string got = read_file("Report.txt");
    EXPECT_EQ(got.size(), rpt::file_block_size + 100);
    EXPECT_EQ(got, report.substr(0, got.size()));
    EXPECT_EQ(vb.at_keys().size(), 3u) << "no second message";

    // The next report starts afresh.
    rpt::print_text("ok");
    // Nothing of the failed report carries over: with no destination chosen, output goes to the
    // first printer port again.
    EXPECT_TRUE(rpt::close_report());
    EXPECT_EQ(read_file("LPT1"), "ok");
}

// Port 1 writes to the file LPT2. A failed printer write brings one message naming the port
// counted from 1, and Esc acknowledges it. Later text is dropped without a second message, and
// close_report still returns false after the fault is cleared.
TEST_F(Output, APrinterThatFailsStopsTheReport) {
    plat::FaultFiles faults;
    plat::set_files(&faults);
    rpt::state.printer_port = 1;
    rpt::print_text("first ");
    faults.disk_full(plat::FaultFiles::nth(1).always());
    vb.key(key::esc);
    rpt::print_text("second");
    rpt::print_text("third");
    ASSERT_EQ(vb.at_keys().size(), 1u);
    EXPECT_NE(text(24, 0, 80, at_key(0)).find(" Printer 2 is not taking the report"), string::npos);
    faults.clear();
    EXPECT_FALSE(rpt::close_report());
    EXPECT_EQ(read_file("LPT2"), "first ");
}

}  // namespace
