// The file-error report: its window, the operation and cause lines, the
// restored screen, the out-of-memory path, and the failed open of a record
// file through the layer.
#include "fixture.h"

#include <map>
#include <vector>

namespace {

namespace key = kit::key;

// The cause table, one entry per documented status; everything else is the default.
std::string documented_cause(int status) {
    // Built once, on the first call. Statuses are plain int keys, so the sweep below can ask for
    // any value, including ones with no entry.
    static const std::map<int, std::string> causes = [] {
        std::map<int, std::string> m;
        m[-1] = "Likely Cause: Disk or sharing Errors";
        m[-2] = "Possible Program Error, contact Brantwick";
        m[-3] = "Corrupted file handle";
        for (int s : {-4, -6, -7, -9}) m[s] = "Disk Error - This could be a corrupted or FULL disk.";
        m[-5] = "File Index is out of Order - Run Rebuild";
        m[-8] = "You have run out of DISK SPACE - DELETE FILES.";
        m[-10] = m[-11] = "Error on cbuild";
        // These keys do not overlap any other assignment, so no later line overwrites them.
        for (int s : {-12, -13, -14, -15, -18, -20, -21, -31}) m[s] = "File is corrupted - try Running Rebuild";
        m[-16] = "Program error - No current Record";
        m[-17] = "Failure on index update - run Rebuild";
        m[-19] = "Failure on delete - run Rebuild";
        // Statuses -28 through -22 inclusive all get the same text as -2.
        for (int s = -28; s <= -22; ++s) m[s] = "Possible Program Error, contact Brantwick";
        m[-34] = "Ran out of Memory (RAM).  Operation Failed";
        return m;
    }();
    const auto it = causes.find(status);
    // Any status without an entry gets the default text; for example 0, 3, -33 and -35 all land
    // here.
    return it != causes.end() ? it->second : "Low Level File Error.  Run Rebuld.";
}

TEST(CauseLine, EveryStatusGetsItsDocumentedCause) {
    // The sweep reaches far past both ends of the table, so any status the layer maps by mistake
    // is caught.
    for (int s = -130; s <= 40; ++s) EXPECT_EQ(rec::cause_line(eng::Status(s)), documented_cause(s)) << s;
    // documented_cause(0) is used because 0 has no entry, so it yields the default text that the
    // 16-bit extremes must also give.
    EXPECT_EQ(rec::cause_line(eng::Status(INT16_MIN)), documented_cause(0));
    EXPECT_EQ(rec::cause_line(eng::Status(INT16_MAX)), documented_cause(0));
}

// kind picks the operation text and status picks the cause. operation is the full expected line,
// with the module modx and the number 42 that every case passes.
struct ReportCase {
    int kind;
    int status;
    std::string operation;
};

class Report : public RecTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Report, OperationAndCauseLines) {
    const ReportCase& c = GetParam();
    // file_error waits for a key before it returns. Queuing Enter lets it return, and at_key(0) is
    // the screen as it stood when that key was read.
    vb.key(key::enter);
    rec::file_error(c.kind, eng::Status(c.status), 42, "modx");
    EXPECT_EQ(operation_line(), c.operation);
    EXPECT_EQ(cause_line(), documented_cause(c.status));
    // Both text rows at column 12 carry the window's attribute, which shows the lines are drawn
    // inside the window.
    EXPECT_EQ(attr(18, 12, at_key(0)), 0x4E);
    EXPECT_EQ(attr(19, 12, at_key(0)), 0x4E);
}

// Lets gtest name each parameter by its kind and status rather than printing the struct's raw
// bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.kind << " " << c.status; }

// Kinds 1 to 6 each have their own text. Any other kind, here 7, 0 and -3, is printed as its
// number in brackets followed by two blanks. Statuses without a documented cause still print their
// number.
INSTANTIATE_TEST_SUITE_P(
    KindsAndStatuses, Report,
    ::testing::Values(ReportCase{1, -1, "Error: Opening file [-1] [modx 42]"},
                      ReportCase{2, -2, "Error: Saving Record [-2] [modx 42]"},
                      ReportCase{3, -3, "Error: Reading Record [-3] [modx 42]"},
                      ReportCase{4, -7, "Error: Closing file [-7] [modx 42]"},
                      ReportCase{5, -104, "Error: Msetrec [-104] [modx 42]"},
                      ReportCase{6, -8, "Error: Adding Record [-8] [modx 42]"},
                      ReportCase{7, -5, "Error: [7]  [-5] [modx 42]"},
                      ReportCase{0, -10, "Error: [0]  [-10] [modx 42]"},
                      ReportCase{-3, -21, "Error: [-3]  [-21] [modx 42]"},
                      ReportCase{1, -16, "Error: Opening file [-16] [modx 42]"},
                      ReportCase{1, -17, "Error: Opening file [-17] [modx 42]"},
                      ReportCase{1, -19, "Error: Opening file [-19] [modx 42]"},
                      ReportCase{1, -25, "Error: Opening file [-25] [modx 42]"},
                      ReportCase{1, -33, "Error: Opening file [-33] [modx 42]"},
                      ReportCase{1, -34, "Error: Opening file [-34] [modx 42]"},
                      ReportCase{1, -35, "Error: Opening file [-35] [modx 42]"},
                      ReportCase{1, 0, "Error: Opening file [0] [modx 42]"},
                      ReportCase{1, 3, "Error: Opening file [3] [modx 42]"}));

// A screen to draw the report over.
void busy_screen() {
    scr::draw_screen_frame(scr::colour[3]);
    // Attribute 0x17 differs from both 0x4E and 0x07, so the cell checks below can tell covered,
    // shadowed and untouched cells apart.
    for (int r = 2; r < 24; ++r) kit::write_text(r, 1, "underneath the report, row after row, cell after cell", 0x17);
}

TEST_F(RecTest, WindowShadowAndTextsOverTheSavedScreenWhichComesBack) {
    busy_screen();
    // This copy is compared cell by cell after the report returns.
    const kit::Video before = kit::video();
    // F10 is read and consumed without effect, so at_key(1), the Esc press, is the screen that
    // acknowledges the report.
    vb.key(key::f10);   // help is off: ignored
    vb.key(key::esc);
    rec::file_error(2, st::disk_full, 78, "rec_mgnt");
    const kit::Video& seen = at_key(1);

    // Window rows 7..19, columns 10..70; shadow one down and one right of it.
    for (int r = 7; r <= 20; ++r)
        for (int c = 10; c <= 72; ++c) {
            // The loop runs one row and two columns past the window. Only cells that start at row
            // 8 or column 11 are shadow, so (20,11) and (8,71) are shadow, while (7,71) and
            // (20,10) must keep their old attribute.
            const bool window = r <= 19 && c <= 70;
            const bool shadow = !window && r >= 8 && c >= 11;
            if (window) {
                ASSERT_EQ(attr(r, c, seen), 0x4E) << r << "," << c;
            } else if (shadow) {
                ASSERT_EQ(attr(r, c, seen), 0x07) << r << "," << c;
                ASSERT_EQ(seen.cells[r][c].ch, ' ') << r << "," << c;
            } else {
                ASSERT_EQ(attr(r, c, seen), attr(r, c, before)) << r << "," << c;
            }
        }
    // The title fills the window's top row: 20 blanks, 21 characters of text, and 20 blanks, 61
    // cells in all.
    EXPECT_EQ(text(7, 10, 61, seen), std::string(20, ' ') + "Caution - File Error!" + std::string(20, ' '));
    const std::vector<std::pair<int, std::string>> body = {
        {9, "The System has encountered a file error and it"},
        {10, "should corrected immediately.  It is recommended"},
        {11, "that you find the reason and correct the problem."},
        {12, "The Utility menu has a file Utility program that"},
        {13, ""},
        {14, "may help to correct the problem.  If you are running"},
        {15, "the REBUILD utility, you may have a hardware failure"},
        {16, "or other problem that the system cannot fix. For more"},
        {17, "information, refer to the error codes in the manual."},
    };
    for (const auto& [row, line] : body) {
        // Each body line is indented two blanks from the window's left edge.
        EXPECT_EQ(text(row, 10, 2, seen), "  ");
        EXPECT_EQ(trimmed(text(row, 12, 59, seen)), line) << row;
    }
    EXPECT_EQ(trimmed(text(18, 12, 59, seen)), "Error: Saving Record [-8] [rec_mgnt 78]");
    EXPECT_EQ(trimmed(text(19, 12, 59, seen)), "You have run out of DISK SPACE - DELETE FILES.");
    // While the report is up, the top frame row shows an ERROR marker in scr::colour[1].
    EXPECT_EQ(text(0, 50, 6, seen), "ERROR ");
    EXPECT_EQ(attr(0, 50, seen), scr::colour[1]);

    // Acknowledged: everything as it was, the ERROR marker as frame line again.
    EXPECT_EQ(vb.pending(), 0u);
    // Restoring the save area must bring back every cell, including the frame cells under the
    // marker.
    EXPECT_TRUE(same_cells(kit::video(), before));
    // One tone for one acknowledgement: the F10 before it made no tone.
    EXPECT_EQ(vb.tones(), (std::vector<kit::Tone>{{197, 3}}));
}

// A save-area source that never provides any memory.
uint8_t* no_memory(size_t) { return nullptr; }

TEST_F(RecTest, WithoutMemoryTheReportFollowsTheMemoryMessageAndStays) {
    busy_screen();
    // Stays in force until the fixture's TearDown sets the source back to nullptr.
    rec::set_save_area_source(no_memory);
    // Two Enters: one acknowledges the memory message on row 23, and one acknowledges the report
    // that follows it.
    vb.keys({key::enter, key::enter});
    rec::file_error(6, st::failed, 780, "newbase");
    EXPECT_EQ(vb.pending(), 0u);
    EXPECT_EQ(acknowledgements(), 2);
    // The memory message is what the first key answered; the report itself is first seen at the
    // second key.
    EXPECT_EQ(text(23, 14, 51, at_key(0)), "Out of Memory allocating storage space for program.");
    EXPECT_EQ(trimmed(text(18, 12, 58, at_key(1))), "Error: Adding Record [-1] [newbase 780]");
    // Nothing restored: the window is still there.
    EXPECT_EQ(text(7, 30, 21), "Caution - File Error!");
    EXPECT_EQ(attr(12, 40), 0x4E);
}

TEST_F(RecTest, FailedOpenOfAMissingFileReportsItsNameAndLine102) {
    bf::Fcb f;
    vb.key(key::enter);
    // Invent.dat does not exist in the fresh directory, so the open fails with -1. The report
    // shows the name exactly as given, with 102.
    EXPECT_FALSE(rec::open_data_file(&f, "Invent.dat"));
    EXPECT_EQ(acknowledgements(), 1);
    EXPECT_EQ(operation_line(), "Error: Opening file [-1] [Invent.dat 102]");
    EXPECT_EQ(cause_line(), "Likely Cause: Disk or sharing Errors");
    EXPECT_FALSE(bf::is_open(f));
    // A close on this handle answers not_open, so the failed open left nothing open behind it.
    EXPECT_EQ(eng::Mclose(&f), st::not_open);
}

TEST_F(RecTest, FailedOpenOfAForeignFileReportsTheEngineStatus) {
    // 4096 filler bytes make a file the engine cannot take as its own. The test expects the engine
    // to report this as -5.
    std::ofstream("Invent.dat", std::ios::binary) << std::string(4096, 'x');
    bf::Fcb f;
    vb.key(key::enter);
    // The slot's stored path keeps its trailing blanks, and these appear in the operation line.
    EXPECT_FALSE(rec::open_data_file(&f, dict::slot_path(dict::Slot::invent)));
    EXPECT_EQ(operation_line(), "Error: Opening file [-5] [Invent.dat   102]");
    EXPECT_EQ(cause_line(), "File Index is out of Order - Run Rebuild");
    EXPECT_FALSE(bf::is_open(f));
}

TEST_F(RecTest, OpenedFileIsSharedWithTheEightKilobyteBuffer) {
    ASSERT_NO_FATAL_FAILURE(make_accounts());
    bf::Fcb f;
    ASSERT_TRUE(rec::open_data_file(&f, "Accounts.dat"));
    EXPECT_TRUE(vb.tones().empty());
    EXPECT_EQ(f.rec_buf_size, rec::record_buffer_size);
    EXPECT_EQ(f.share_mode, 'S');
    EXPECT_EQ(f.access_mode, 2);
    EXPECT_EQ(f.write_mode, 1) << "mode 2 asked for, lowered for a shared file";
    // A second handle opens it too: the file is not held exclusively.
    bf::Fcb other;
    // This second open succeeds only because the first handle did not take the file exclusively.
    ASSERT_TRUE(rec::open_data_file(&other, "Accounts.dat"));
    EXPECT_EQ(eng::Mclose(&other), st::ok);
    EXPECT_EQ(eng::Mclose(&f), st::ok);
}

}  // namespace
