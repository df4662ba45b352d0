// Choosing the destination: the pop-up list, the printers with their checks
// and settings files, the text file and the screen report's file.
#include "fixture.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

namespace key = kit::key;
using std::string;

// Report fixture with both printer settings files present, plus helpers to fill the screen with
// known cells and to test frame cells.
class Destination : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        // Settings files present, so that choosing a printer asks nothing about them.
        write_file("Printer.tlo", string(800, '\0'));
        write_file("Printer2.tlo", string(800, '\0'));
    }
    // Some content on the screen that the list must give back.
    static void paint() {
        // Each cell gets the letter (r + c) mod 26 and the attribute 0x10 + r, e.g. (2, 3) holds
        // 'f' with 0x12, so any cell the list fails to restore shows up in a cell-by-cell
        // comparison.
        for (int r = 0; r < kit::rows; ++r)
            for (int c = 0; c < kit::cols; ++c) kit::write_char(r, c, uint8_t('a' + (r + c) % 26), uint8_t(0x10 + r));
    }
    static bool box_char(int row, int col, uint8_t ch, const kit::Video& v) {
        // A frame cell must match both the character and colour[3].
        return v.cells[row][col].ch == ch && v.cells[row][col].attr == scr::colour[3];
    }
    // Files the screen library or the screen report left behind.
    static int temporary_files() {
        int n = 0;
        // Counts names beginning with "SC", which includes the SCR file the screen report creates.
        for (const string& f : files()) n += f.compare(0, 2, "SC") == 0;
        return n;
    }
    static string blanks(int n) { return string(size_t(n), ' '); }
};

TEST_F(Destination, ListCellsAndAttributes) {
    paint();
    const kit::Video before = kit::video();
    vb.key(key::esc);
    // Esc as the first key chooses nothing, so no destination is set up and the call answers
    // false.
    EXPECT_FALSE(rpt::select_destination(rpt::kind_report));

    // at_key(0) is the screen as it stood when the first scripted key was taken, that is, with the
    // list drawn.
    const kit::Video& v = at_key(0);
    // Cleared: rows 9 to 17, columns 50 to 61 in colour 0, where nothing is drawn.
    EXPECT_EQ(text(9, 50, 12, v), blanks(12));
    EXPECT_TRUE(attr_run(9, 50, 12, scr::colour[0], v));
    EXPECT_EQ(text(9, 62, 1, v), text(9, 62, 1, before)) << "column 62 is the box's, not cleared";
    EXPECT_EQ(text(12, 51, 11, v), blanks(11));
    EXPECT_TRUE(attr_run(12, 51, 11, scr::colour[0], v));
    // The box from column 50 to 62, rows 10 to 18.
    EXPECT_TRUE(box_char(10, 50, 218, v));
    EXPECT_TRUE(box_char(10, 56, 196, v));
    EXPECT_TRUE(box_char(10, 62, 191, v));
    EXPECT_TRUE(box_char(18, 50, 192, v));
    EXPECT_TRUE(box_char(18, 62, 217, v));
    for (int r = 11; r <= 17; ++r) EXPECT_TRUE(box_char(r, 50, 179, v)) << r;
    EXPECT_TRUE(box_char(17, 62, 179, v));
    EXPECT_EQ(text(19, 50, 13, v), text(19, 50, 13, before)) << "nothing below the box";
    // The title (as long as it is, over the box's edge) and the items.
    EXPECT_EQ(text(11, 52, 17, v), "Printer Selection");
    EXPECT_TRUE(attr_run(11, 52, 17, scr::colour[3], v));
    const char* items[] = {"Printer 1", "Printer 2", "Screen", "Text File"};
    for (int i = 0; i < 4; ++i) {
        const int len = int(std::strlen(items[i]));
        EXPECT_EQ(text(13 + i, 52, len, v), items[i]);
        // The first item starts highlighted with 0x70; the others use colour[1].
        EXPECT_TRUE(attr_run(13 + i, 52, len, i == 0 ? 0x70 : scr::colour[1], v)) << items[i];
    }

    EXPECT_TRUE(same_cells(kit::video(), before)) << "the screen comes back";
    EXPECT_EQ(temporary_files(), 0);
    EXPECT_EQ(rpt::state.printer_port, 0);
    EXPECT_EQ(rpt::state.output_file, plat::no_handle);
}

// With the second printer switched off the list has three items, so '2' is no hot key: it is taken
// and ignored, and the frame ends a row earlier, at 17.
TEST_F(Destination, NoSecondPrinterWhenItsSettingIs12) {
    dict::settings_rec.second_printer = rpt::no_second_printer;
    vb.keys({'2', key::esc});
    EXPECT_FALSE(rpt::select_destination(rpt::kind_report));
    ASSERT_EQ(vb.at_keys().size(), 2u) << "'2' chooses nothing";
    const kit::Video& v = at_key(1);
    EXPECT_EQ(text(13, 52, 9, v), "Printer 1");
    EXPECT_EQ(attr(13, 52, v), 0x70);
    EXPECT_EQ(text(14, 52, 6, v), "Screen");
    EXPECT_EQ(text(15, 52, 9, v), "Text File");
    EXPECT_TRUE(box_char(17, 50, 192, v)) << "the box is one row shorter";
}

TEST_F(Destination, KeysOfTheList) {
    struct Case {
        std::vector<int> keys;
        int chosen;
        int highlighted_at_last_key;   // item row from 0
    };
    // Each case gives keys, the 1-based item returned (0 for Esc) and the highlighted row when the
    // last key was read; hot keys match either case, and Up from the first item wraps to the last.
    const Case cases[] = {
        {{'s'}, 3, 0},
        {{'T'}, 4, 0},
        {{'2'}, 2, 0},
        {{'x', '9', key::f1, 'p'}, 1, 0},     // other keys are ignored
        {{key::down, key::enter}, 2, 1},
        {{key::up, key::enter}, 4, 3},        // from the first to the last
        {{key::down, key::down, key::down, key::down, key::tab}, 1, 0},   // from the last to the first
        {{key::down, key::down, key::up, key::shift_tab}, 2, 1},
        {{key::down, key::esc}, 0, 1},
    };
    const char* items[] = {"Printer 1", "Printer 2", "Screen", "Text File"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        kit::reset_video();
        paint();
        const kit::Video before = kit::video();
        const size_t first = vb.at_keys().size();
        for (int k : c.keys) vb.key(k);
        char chosen[16] = "junk";
        // The chosen buffer starts as "junk" to show that the call overwrites it, with the item
        // text or with an empty string after Esc.
        EXPECT_EQ(rpt::popup_list(50, 10, items, "P2ST", 4, "Printer Selection", chosen), c.chosen);
        EXPECT_STREQ(chosen, c.chosen ? items[c.chosen - 1] : "");
        // Every scripted key must be used, so none spill into the next case.
        ASSERT_EQ(vb.at_keys().size() - first, c.keys.size());
        // Item rows start at 13, below the title at 11 and a blank row 12.
        EXPECT_EQ(attr(13 + c.highlighted_at_last_key, 52, vb.at_keys().back()), 0x70);
        EXPECT_TRUE(same_cells(kit::video(), before));
    }
}

TEST_F(Destination, PrinterReadyQuestionOnceForASeriesOfOneKind) {
    dict::settings_rec.first_printer_port = 2;   // LPT2
    vb.keys({'p', 'y'});
    // Port setting 2 becomes state port 1, and output goes to LPT2, since port n is the file
    // LPT<n+1>.
    EXPECT_TRUE(rpt::select_destination(rpt::kind_report));
    ASSERT_EQ(vb.at_keys().size(), 2u);
    const kit::Video& asked = at_key(1);
    EXPECT_EQ(text(24, 21, 21, asked), "Is printer ready for ");
    EXPECT_EQ(text(24, 42, 16, asked), "a report? (Y/N) ");
    // Before the answer is typed, the field shows N.
    EXPECT_EQ(text(24, 59, 1, asked), "N");
    EXPECT_EQ(text(0, 50, 6, asked), "REPORT");
    // After the answer, row 24 is redrawn as frame line, not as what stood there before.
    EXPECT_EQ(kit::video().cells[24][21].ch, 196) << "the question is cleared to frame line";
    EXPECT_EQ(kit::video().cells[24][59].ch, 196);
    EXPECT_EQ(rpt::state.printer_port, 1);
    rpt::print_text("first");
    EXPECT_TRUE(rpt::close_report());

    // The next report of the same kind goes without the question.
    vb.keys({'p'});
    EXPECT_TRUE(rpt::select_destination(rpt::kind_report));
    // Only 'p' is added: the same kind as the last confirmed one is not asked about again.
    EXPECT_EQ(vb.at_keys().size(), 3u);
    rpt::print_text(" second");
    EXPECT_TRUE(rpt::close_report());
    // Both reports land in the one printer file, in order.
    EXPECT_EQ(read_file("LPT2"), "first second");

    // Another kind asks again, with its own words; N gives up.
    struct Kind {
        int kind;
        const char* words;
    };
    // Each kind has its own words padded to 16 columns; the unknown kind 9 gets the report
    // wording.
    const Kind kinds[] = {{rpt::kind_receipt, "a receipt? (Y/N)"},
                          {rpt::kind_labels, "labels? (Y/N)   "},
                          {rpt::kind_cheque, "a cheque? (Y/N) "},
                          {9, "a report? (Y/N) "}};
    for (const Kind& k : kinds) {
        vb.keys({'p', 'n'});
        EXPECT_FALSE(rpt::select_destination(k.kind));
        EXPECT_EQ(text(24, 42, 16, vb.at_keys().back()), k.words);
        EXPECT_EQ(rpt::state.printer_port, 0) << "a refusal resets the port";
    }
    // The refusals leave the last confirmed kind at report.
    EXPECT_EQ(rpt::state.last_kind_confirmed, rpt::kind_report);
}

TEST_F(Destination, PrinterNotReadyIsAttendedOnce) {
    // A directory named LPT1 cannot be opened as a file, so port 0 cannot be used.
    fs::create_directory("LPT1");   // port 0 can take nothing: neither device nor file
    vb.keys({'p', key::enter});
    EXPECT_FALSE(rpt::select_destination(rpt::kind_report));
    // After Enter the port is tried again and still fails, so selection gives up without asking
    // whether the printer is ready.
    ASSERT_EQ(vb.at_keys().size(), 2u) << "no question after the second look";
    const kit::Video& shown = at_key(1);
    EXPECT_EQ(text(24, 20, 41, shown), " Printer 1 is not Ready - Please Attend. ");
    EXPECT_TRUE(attr_run(24, 20, 41, scr::colour[2], shown));
    EXPECT_EQ(text(0, 50, 5, shown), "ERROR");

    // Attended while the message stands: the second look finds it ready.
    vb.on_key([](int k) {
        if (k == key::enter) fs::remove("LPT1");
    });
    vb.keys({'p', key::enter, 'y'});
    EXPECT_TRUE(rpt::select_destination(rpt::kind_report));
    EXPECT_EQ(vb.at_keys().size(), 5u);
}

TEST_F(Destination, SecondPrinterTakesItsPortAndSettingsFile) {
    dict::settings_rec.second_printer_port = 3;
    string settings(800, '\0');
    // Bytes i * 7 + 1 differ from the zero file written in SetUp, so the comparison shows that the
    // second printer's file was loaded.
    for (size_t i = 0; i < settings.size(); ++i) settings[i] = char(i * 7 + 1);
    write_file("Printer2.tlo", settings);
    vb.keys({'2', 'y'});
    EXPECT_TRUE(rpt::select_destination(rpt::kind_report));
    // second_printer_port 3 becomes state port 2 and the file LPT3.
    EXPECT_EQ(rpt::state.printer_port, 2);
    EXPECT_EQ(std::memcmp(rpt::state.control, settings.data(), 800), 0);
    rpt::print_text("to LPT3");
    EXPECT_TRUE(rpt::close_report());
    EXPECT_EQ(read_file("LPT3"), "to LPT3");
}

TEST_F(Destination, TextFileNameLosesWildcards) {
    vb.key('t');
    // The typed name replaces the offered Report.txt; '*', '?' and '@' each become '_'.
    vb.text("a*b?c@d.txt");
    vb.key(key::enter);
    EXPECT_TRUE(rpt::select_destination(rpt::kind_report));
    const kit::Video& offered = at_key(1);
    EXPECT_EQ(text(21, 2, 15, offered), "Enter Filename ");
    // The default name is offered in a 20-column field highlighted with 0x70.
    EXPECT_EQ(text(21, 25, 20, offered), "Report.txt" + blanks(10));
    EXPECT_TRUE(attr_run(21, 25, 20, 0x70, offered));
    EXPECT_STREQ(rpt::state.file_name, "a_b_c_d.txt");
    EXPECT_EQ(text(0, 50, 6), " FILE ");
    EXPECT_NE(rpt::state.output_file, plat::no_handle);
    rpt::print_text("data");
    EXPECT_TRUE(rpt::close_report());
    EXPECT_EQ(read_file("a_b_c_d.txt"), "data");
}

TEST_F(Destination, ExistingFileIsOverwrittenOnlyAfterYes) {
    write_file("Report.txt", "old");
    // Keys: choose text file, accept Report.txt, refuse the overwrite, accept the name again, then
    // agree; at_key(2) is the screen when 'n' was read, with the question showing its default N.
    vb.keys({'t', key::enter, 'n', key::enter, 'y'});
    EXPECT_TRUE(rpt::select_destination(rpt::kind_report));
    ASSERT_EQ(vb.at_keys().size(), 5u);
    const kit::Video& asked = at_key(2);
    EXPECT_EQ(text(21, 2, 67, asked), "        Selected file exists.  Do you want to overwrite it (Y/N)? N");
    EXPECT_EQ(attr(21, 68, asked), scr::colour[1]);
    EXPECT_EQ(text(21, 2, 15, at_key(3)), "Enter Filename ") << "N asks for a name again";
    // The existing file is emptied when it is opened, before anything is printed.
    EXPECT_EQ(read_file("Report.txt"), "") << "a new, empty file";
    rpt::print_text("new");
    EXPECT_TRUE(rpt::close_report());
    EXPECT_EQ(read_file("Report.txt"), "new");
}

TEST_F(Destination, BlankNameAsksAgainAndEscGivesUp) {
    // A name of one space counts as blank and is asked for again; Esc then clears 43 columns of
    // row 21.
    vb.keys({'t', ' ', key::enter, key::esc});
    EXPECT_FALSE(rpt::select_destination(rpt::kind_report));
    ASSERT_EQ(vb.at_keys().size(), 4u);
    EXPECT_EQ(text(21, 25, 10, at_key(3)), "Report.txt") << "asked again";
    EXPECT_EQ(text(21, 2, 43), blanks(43)) << "Esc clears the line";
    EXPECT_EQ(rpt::state.output_file, plat::no_handle);
    EXPECT_EQ(rpt::state.printer_port, 0);
    // Nothing beyond the two settings files is left behind.
    EXPECT_EQ(files(), (std::set<string>{"Printer.tlo", "Printer2.tlo"}));
}

TEST_F(Destination, EmptyScreenReportShowsNoViewerAndLeavesNoFile) {
    vb.key('s');
    EXPECT_TRUE(rpt::select_destination(rpt::kind_report));
    EXPECT_TRUE(rpt::state.screen_report);
    const string name = rpt::state.file_name;
    // The screen report's file is an eight-character name beginning with "SCR".
    EXPECT_EQ(name.size(), 8u);
    EXPECT_EQ(name.compare(0, 3, "SCR"), 0);
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(text(0, 50, 6), " FILE ");
    EXPECT_TRUE(rpt::close_report());
    // With nothing printed, closing uses no further key and removes the file.
    EXPECT_EQ(vb.at_keys().size(), 1u) << "no viewer waited for keys";
    EXPECT_FALSE(rpt::state.screen_report);
    EXPECT_EQ(temporary_files(), 0);
}

// ---- Printer settings files ---------------------------------------------------------

using PrinterSettings = ReportTest;

TEST_F(PrinterSettings, LengthDecidesTheFormat) {
    struct Case {
        size_t length;
        bool old_format;
    };
    // Only a 200-byte file is read as the old format; every other length, including 0, is copied
    // raw into the table, and the call still answers true.
    const Case cases[] = {{800, false}, {200, true}, {100, false}, {900, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        string bytes(c.length, '\0');
        for (size_t i = 0; i < c.length; ++i) bytes[i] = char('A' + i % 50);
        write_file("Printer.tlo", bytes);
        std::memset(rpt::state.control, 0xEE, sizeof rpt::state.control);

        // What the table must hold, from the layout.
        uint8_t expected[rpt::control_count][rpt::control_size];
        if (c.old_format) {
            std::memset(expected, 0, sizeof expected);
            for (int e = 0; e < 20; ++e)
                for (int j = 0; j < 9; ++j) expected[e][j] = uint8_t(bytes[size_t(e) * 10 + 1 + size_t(j)]);
        } else {
            std::memset(expected, 0xEE, sizeof expected);
            // At most 800 bytes are copied and the rest keeps 0xEE: 100 bytes replace only the
            // start, and 900 bytes stop at 800.
            std::memcpy(expected, bytes.data(), std::min<size_t>(c.length, 800));
        }
        EXPECT_TRUE(rpt::load_printer_settings(rpt::printer1_settings));
        EXPECT_EQ(std::memcmp(rpt::state.control, expected, sizeof expected), 0);
    }
    // No length shows a message that waits for a key.
    EXPECT_TRUE(vb.at_keys().empty());
}

TEST_F(PrinterSettings, MissingFileKeepsTheStrings) {
    std::memset(rpt::state.control, 0x5A, sizeof rpt::state.control);
    vb.key(key::enter);
    // A missing file shows "File not found", waits for one key, answers false and leaves the table
    // untouched.
    EXPECT_FALSE(rpt::load_printer_settings(rpt::printer2_settings));
    ASSERT_EQ(vb.at_keys().size(), 1u);
    EXPECT_EQ(text(24, 33, 15, at_key(0)), "File not found ");
    for (const auto& entry : rpt::state.control)
        for (uint8_t b : entry) ASSERT_EQ(b, 0x5A);
}

}  // namespace
