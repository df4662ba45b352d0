// Test fixture of the report output: a scratch current directory, a virtual
// terminal with scripted keys, the screen library and the output state at
// their starting values, a zero system settings record, and printer devices
// looked for where there are none, so that port n is the file "LPT<n+1>".
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "../screen/fixture.h"
#include "dictionary/system_files.h"
#include "platform/printer.h"
#include "report/report.h"

class ReportTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        plat::set_printer_device_prefix(dir.file("no_device_lp").c_str());
        dict::settings_rec = dict::SettingsRecord{};
        rpt::state = rpt::OutputState{};
        rpt::viewer_buffers = rpt::default_viewer_buffers;
    }
    void TearDown() override {
        if (rpt::state.output_file != plat::no_handle) (void)plat::files().close(rpt::state.output_file);
        rpt::state = rpt::OutputState{};
        plat::set_printer_device_prefix(nullptr);   // releases the ports
        ScreenTest::TearDown();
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
    // The printer file of port 0 after its port has been released.
    static std::string lpt1() {
        plat::printer_release(0);
        return read_file("LPT1");
    }
    // Whether `count` cells from (row, col) all have attribute `a`.
    static bool attr_run(int row, int col, int count, uint8_t a, const kit::Video& v = kit::video()) {
        for (int i = 0; i < count; ++i)
            if (v.cells[row][col + i].attr != a) return false;
        return true;
    }

    const tsup::InTempDir& dir = scratch_;
};
