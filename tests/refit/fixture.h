// Test fixture of refit's steps in-process: the record access layer's
// fixture (virtual terminal, fresh current directory, bare file table) and
// what the steps leave to check.
#pragma once

#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "old_set.h"
#include "platform/printer.h"
#include "rec_mgnt/fixture.h"
#include "refit/conversion.h"
#include "refit/refit.h"
#include "verify.h"

class RefitTest : public RecTest {
protected:
    void SetUp() override {
        RecTest::SetUp();
        // Printing never reaches a real printer: port 0 is the file "LPT1".
        plat::set_printer_device_prefix("/nonexistent/lp");
        // Steps run on their own unless a test takes up a progress record.
        refit::progress().detach();
        refit::all_steps_done = true;
    }
    void TearDown() override {
        plat::set_printer_device_prefix(nullptr);
        RecTest::TearDown();
    }
    // File-error reports the operator saw (each waits for an acknowledgement).
    int file_error_reports() const {
        int n = 0;
        for (const auto& v : vb.at_keys())
            n += text(7, 0, kit::cols, v).find("Caution - File Error!") != std::string::npos;
        return n;
    }
    // Whether `t` stood on the screen at any key the operator gave, or stands now.
    bool shown(const std::string& t) const {
        auto on = [&t](const kit::Video& v) {
            for (int r = 0; r < kit::rows; ++r)
                if (text(r, 0, kit::cols, v).find(t) != std::string::npos) return true;
            return false;
        };
        for (const auto& v : vb.at_keys())
            if (on(v)) return true;
        return on(kit::video());
    }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

// The problems of a file as a test failure message, and none expected.
#define EXPECT_CLEAN(problems) EXPECT_EQ(RefitTest::joined(problems), "")
