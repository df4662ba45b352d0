// Test fixture of the start-up steps: the screen fixture (virtual terminal,
// fresh current directory) with the file table back at its stored names and
// the code tables at zero.
#pragma once

#include "screen/fixture.h"

#include <cstring>
#include <string>

#include "dictionary/file_table.h"
#include "start/start.h"

class StartTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        dict::reset_file_table();
        start::code_tables = dict::CodeTables{};
    }
    void TearDown() override {
        dict::reset_file_table();
        ScreenTest::TearDown();
    }
    static void put_file(const std::string& host_name, const std::string& bytes) {
        std::ofstream(host_name, std::ios::binary) << bytes;
    }
    static std::string slot(dict::Slot s) { return dict::slot_path(s); }
    // Acknowledgements the operator gave (the error tone of wait_ack).
    int acknowledgements() const {
        int n = 0;
        for (const auto& t : vb.tones()) n += t == kit::Tone{197, 3};
        return n;
    }
};
