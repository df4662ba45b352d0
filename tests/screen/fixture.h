// Test fixture of the screen library: a virtual terminal with scripted keys,
// the library's state back at its presets, and a fresh empty current
// directory (for saved screens and the help file) removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "kit/date.h"
#include "kit/kit.h"
#include "kit/virtual_backend.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace fs = std::filesystem;

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_files(nullptr);
        kit::reset_video();
        kit::set_backend(&vb);
        vb.record_screens(true);
        for (int i = 0; i < 5; ++i) scr::colour[i] = scr::colour_presets[i];
        scr::help_topic = scr::no_help;
        scr::screen_saver = 0;
        scr::set_prompt(0, 0);
        kit::today = kit::DateRecord{15, 6, 96, 1};  // Monday 15 July 1996
    }
    void TearDown() override {
        kit::set_backend(nullptr);
        plat::set_files(nullptr);
    }

    // Characters and attributes of a screen: the current one or a recorded one.
    static std::string text(int row, int col, int n, const kit::Video& v = kit::video()) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(v.cells[row][col + i].ch);
        return s;
    }
    static uint8_t attr(int row, int col, const kit::Video& v = kit::video()) { return v.cells[row][col].attr; }
    // Whether the cells hold `count` times character `ch` in attribute `a`.
    static bool run_of(int row, int col, int count, uint8_t ch, uint8_t a, const kit::Video& v = kit::video()) {
        for (int i = 0; i < count; ++i)
            if (v.cells[row][col + i].ch != ch || v.cells[row][col + i].attr != a) return false;
        return true;
    }
    static bool frame_line(int row, int col, int count, const kit::Video& v = kit::video()) {
        return run_of(row, col, count, 196, scr::colour[3], v);
    }
    static bool same_cells(const kit::Video& a, const kit::Video& b) {
        for (int r = 0; r < kit::rows; ++r)
            for (int c = 0; c < kit::cols; ++c)
                if (a.cells[r][c].ch != b.cells[r][c].ch || a.cells[r][c].attr != b.cells[r][c].attr) return false;
        return true;
    }
    // The screen as it stood when the nth key (from 0) was read.
    const kit::Video& at_key(size_t n) const { return vb.at_keys().at(n); }

    // A help file of `screens` screens; line 0 of screen k reads "Screen k".
    static void write_help_file(int screens) {
        std::ofstream out("Help.Tlo", std::ios::binary);
        for (int k = 0; k < screens; ++k) {
            std::string page(1260, '.');
            const std::string title = "Screen " + std::to_string(k);
            page.replace(0, title.size(), title);
            out << page;
        }
    }

    // Names of the files in the current directory.
    static std::set<std::string> files() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
        return names;
    }

    kit::VirtualBackend vb;
    tsup::InTempDir scratch_{"screen_test"};
};
