// The screen report and its viewer: paging across chunks, scrolling right,
// and the file that is too big to view.
#include "fixture.h"

#include <algorithm>
#include <vector>

namespace {

namespace key = kit::key;
using std::string;

// Fixture for the screen report, which is viewed during close_report. Files whose names start with
// "SC" hold the report and the saved screen, and they must be gone afterwards.
class Viewer : public ReportTest {
protected:
    // A screen report of these lines, each ended by a newline.
    void write_report(const std::vector<string>& lines) {
        // 's' chooses the screen as the destination.
        vb.key('s');
        ASSERT_TRUE(rpt::select_destination(rpt::kind_report));
        for (const string& l : lines) {
            rpt::print_text(l.c_str());
            rpt::print_newlines(1);
        }
    }

    // The lines of the viewer for the report's lines: a line longer than 140
    // characters goes on in the next one.
    static std::vector<string> shown_lines(const std::vector<string>& lines) {
        std::vector<string> out;
        for (const string& l : lines) {
            size_t at = 0;
            // The do-while gives an empty line one empty viewer line, and a line of 200 characters
            // becomes pieces of 140 and 60.
            do {
                out.push_back(l.substr(at, 140));
                at += 140;
            } while (at < l.size());
        }
        return out;
    }

    // Whether rows 1 to 21 show the viewer lines from `first` on, 76 columns
    // from `offset`, blank beyond the end.
    static testing::AssertionResult shows(const kit::Video& v, const std::vector<string>& model, size_t first,
                                          int offset) {
        for (int r = 0; r < 21; ++r) {
            const size_t g = first + size_t(r);
            // A line no longer than the offset shows as blanks, just like rows past the end.
            string want = g < model.size() && model[g].size() > size_t(offset) ? model[g].substr(size_t(offset), 76)
                                                                                : "";
            want.resize(76, ' ');
            const string got = text(1 + r, 2, 76, v);
            if (got != want)
                return testing::AssertionFailure() << "row " << 1 + r << " (line " << g << ", offset " << offset
                                                   << "):\n  got  \"" << got << "\"\n  want \"" << want << "\"";
        }
        return testing::AssertionSuccess();
    }

    static int temporary_files() {
        int n = 0;
        for (const string& f : files()) n += f.compare(0, 2, "SC") == 0;
        return n;
    }
};

TEST_F(Viewer, PagesAcrossChunksAndScrollsRight) {
    // 3000 lines of 0 to 200 characters.
    std::vector<string> lines;
    for (int i = 0; i < 3000; ++i) {
        // Lengths of i * 53 % 201 spread over 0 to 200 (i = 4 gives 11), so some lines wrap at 140
        // and some are empty.
        const size_t len = size_t(i) * 53 % 201;
        string s = "L" + std::to_string(i) + ":";
        while (s.size() < len) s += char('a' + (i + s.size()) % 26);
        s.resize(len);
        lines.push_back(s);
    }
    write_report(lines);
    const std::vector<string> model = shown_lines(lines);
    const size_t n = size_t(rpt::viewer_buffers);   // lines of a chunk
    ASSERT_EQ(n % 21, 0u);
    ASSERT_GT(model.size(), 20 * n) << "many chunks";

    struct Step {
        int key;
        size_t first;   // the first line shown after the key
        int offset;
    };
    // Up stops at a chunk's first line, and only the page keys cross chunks. Tab moves right by 10
    // up to 60, Right stops at 60, and Shift Tab moves left by 10 down to 0.
    std::vector<Step> steps = {
        {key::pgdn, 21, 0},
        {key::pgdn, 42, 0},
        {key::pgdn, 63, 0},
        {key::pgdn, 84, 0},
        {key::pgdn, n, 0},            // the next chunk
        {key::pgup, n - 21, 0},       // back to the previous chunk's last page
        {key::ctrl_pgdn, n, 0},
        {key::down, n + 1, 0},
        {key::up, n, 0},
        {key::up, n, 0},              // Up stays inside the chunk
        {key::ctrl_pgup, n - 21, 0},
        {key::home, 0, 0},
        {key::right, 0, 1},
        {key::right, 0, 2},
        {key::left, 0, 1},
        {key::left, 0, 0},
        {key::left, 0, 0},
        {key::tab, 0, 10},
    };
    for (int i = 0; i < 5; ++i) steps.push_back({key::tab, 0, std::min(20 + 10 * i, 60)});
    steps.push_back({key::right, 0, 60});
    steps.push_back({key::shift_tab, 0, 50});
    steps.push_back({key::right, 0, 51});
    for (int i = 0; i < 6; ++i) steps.push_back({key::shift_tab, 0, std::max(41 - 10 * i, 0)});

    // Paging on to the end: the last chunk pages while lines follow.
    const size_t last_chunk = (model.size() - 1) / n;
    const size_t used = model.size() - last_chunk * n;
    const size_t end_first = last_chunk * n + (used - 1) / 21 * 21;
    for (size_t k = 1; k * 21 <= end_first + 42; ++k) steps.push_back({key::pgdn, std::min(k * 21, end_first), 0});
    steps.push_back({key::pgup, end_first - 21, 0});
    steps.push_back({key::tab, end_first - 21, 10});

    // The screen before viewing, used to check that it comes back.
    const kit::Video before = kit::video();
    const size_t base = vb.at_keys().size();
    for (const Step& s : steps) vb.key(s.key);
    vb.key(key::esc);
    EXPECT_TRUE(rpt::close_report());
    // One screen is kept for each key read. The first is the opening view, and screen i + 1 shows
    // the effect of step i.
    ASSERT_EQ(vb.at_keys().size() - base, steps.size() + 1);

    const kit::Video& opened = at_key(base);
    EXPECT_EQ(text(22, 1, 77, opened), "  ESC        PgUp            PgDn      Right & Left Arrow  Tab & Shift Tab   ");
    EXPECT_EQ(text(23, 1, 77, opened), "to Exit  Previous Screen  Next Screen  Move Right & Left   Jump Right & left ");
    EXPECT_TRUE(shows(opened, model, 0, 0));
    for (size_t i = 0; i < steps.size(); ++i)
        ASSERT_TRUE(shows(at_key(base + 1 + i), model, steps[i].first, steps[i].offset)) << "after step " << i;

    EXPECT_TRUE(same_cells(kit::video(), before)) << "the screen comes back";
    EXPECT_EQ(temporary_files(), 0) << "the report file and the saved screen are gone";
}

// With 21-line chunks, 6300 lines fill exactly 300 chunks and one more line is too many. After 299
// PgDn the 300th chunk shows, and the 300th PgDn either changes nothing or brings up the row-24
// error, which Enter acknowledges.
TEST_F(Viewer, ThreeHundredChunksAtMost) {
    struct Case {
        int lines;
        bool too_big;
    };
    for (const Case c : {Case{6300, false}, Case{6301, true}}) {
        SCOPED_TRACE(c.lines);
        rpt::viewer_buffers = 21;   // 300 chunks of 21 lines
        std::vector<string> lines;
        for (int i = 0; i < c.lines; ++i) lines.push_back("line " + std::to_string(i));
        write_report(lines);
        const std::vector<string> model = shown_lines(lines);

        const size_t base = vb.at_keys().size();
        for (int i = 0; i < 300; ++i) vb.key(key::pgdn);
        vb.key(c.too_big ? key::enter : key::esc);
        EXPECT_TRUE(rpt::close_report());
        ASSERT_EQ(vb.at_keys().size() - base, 301u);
        EXPECT_TRUE(shows(at_key(base + 299), model, 299 * 21, 0)) << "the 300th chunk";
        const kit::Video& last = vb.at_keys().back();
        if (c.too_big) {
            EXPECT_EQ(text(24, 22, 35, last), " Error Print File too big to view. ");
            EXPECT_TRUE(attr_run(24, 22, 35, scr::colour[2], last));
        } else {
            EXPECT_TRUE(shows(last, model, 299 * 21, 0)) << "nothing after the last chunk";
            EXPECT_EQ(text(24, 22, 35, last).find("too big"), string::npos);
        }
        EXPECT_EQ(temporary_files(), 0);
    }
}

}  // namespace
