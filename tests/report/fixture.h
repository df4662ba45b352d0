// Test fixture of the report output: a scratch current directory, a virtual
// terminal with scripted keys, the screen library and the output state at
// their starting values, a zero system settings record, and printer devices
// looked for where there are none, so that port n is the file "LPT<n+1>".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "dictionary/system_files.h"
#include "kit/kit.h"
#include "kit/virtual_backend.h"
#include "platform/platform.h"
#include "platform/printer.h"
#include "report/report.h"
#include "screen/screen.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_files(nullptr);
        plat::set_printer_device_prefix(dir.file("no_device_lp").c_str());
        kit::reset_video();
        kit::set_backend(&vb);
        vb.record_screens(true);
        for (int i = 0; i < 5; ++i) scr::colour[i] = scr::colour_presets[i];
        scr::help_topic = scr::no_help;
        scr::screen_saver = 0;
        scr::set_prompt(0, 0);
        dict::settings_rec = dict::SettingsRecord{};
        rpt::state = rpt::OutputState{};
        rpt::viewer_buffers = rpt::default_viewer_buffers;
    }
    void TearDown() override {
        if (rpt::state.output_file != plat::no_handle) plat::files().close(rpt::state.output_file);
        rpt::state = rpt::OutputState{};
        plat::set_printer_device_prefix(nullptr);   // releases the ports
        kit::set_backend(nullptr);
        plat::set_files(nullptr);
    }

    // Ends the key script with a long stretch of no keys, so that a look for
    // a waiting key answers no instead of running the script dry.
    void idle() { vb.pause(1000000); }

    static std::string read_file(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // Names of the files in the current directory.
    static std::set<std::string> files() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
        return names;
    }
    // The printer file of port 0 after its port has been released.
    static std::string lpt1() {
        plat::printer_release(0);
        return read_file("LPT1");
    }

    static std::string text(int row, int col, int n, const kit::Video& v = kit::video()) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(v.cells[row][col + i].ch);
        return s;
    }
    static uint8_t attr(int row, int col, const kit::Video& v = kit::video()) { return v.cells[row][col].attr; }
    // Whether `count` cells from (row, col) all have attribute `a`.
    static bool attr_run(int row, int col, int count, uint8_t a, const kit::Video& v = kit::video()) {
        for (int i = 0; i < count; ++i)
            if (v.cells[row][col + i].attr != a) return false;
        return true;
    }
    static bool same_cells(const kit::Video& a, const kit::Video& b) {
        for (int r = 0; r < kit::rows; ++r)
            for (int c = 0; c < kit::cols; ++c)
                if (a.cells[r][c].ch != b.cells[r][c].ch || a.cells[r][c].attr != b.cells[r][c].attr) return false;
        return true;
    }
    const kit::Video& at_key(size_t n) const { return vb.at_keys().at(n); }

    tsup::InTempDir dir{"report_test"};
    kit::VirtualBackend vb;
};
