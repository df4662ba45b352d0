// Test fixture of the record access layer: the screen fixture (virtual
// terminal, fresh current directory) with the file table at its stored
// names, the network switch off and the heap as the report's save area;
// an empty chart of accounts and accounts to put in it.
#pragma once

#include "screen/fixture.h"

#include <cstring>
#include <string>

#include "blockfile/fcb.h"
#include "dictionary/file_table.h"
#include "dictionary/records.h"
#include "dictionary/system_files.h"
#include "engine/engine.h"
#include "rec_mgnt/rec_mgnt.h"

class RecTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        dict::reset_file_table();
        dict::settings_rec = dict::SettingsRecord{};
        rec::set_save_area_source(nullptr);
    }
    void TearDown() override {
        rec::set_save_area_source(nullptr);
        dict::settings_rec = dict::SettingsRecord{};
        ScreenTest::TearDown();
    }
    // Acknowledgements the operator gave (the error tone of wait_ack).
    int acknowledgements() const {
        int n = 0;
        for (const auto& t : vb.tones()) n += t == kit::Tone{197, 3};
        return n;
    }
    // The report's operation and cause lines as the operator saw them at key n.
    std::string operation_line(size_t n = 0) const { return trimmed(text(18, 12, 58, at_key(n))); }
    std::string cause_line(size_t n = 0) const { return trimmed(text(19, 12, 58, at_key(n))); }
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // An empty shared Accounts.dat in the current directory, left closed.
    static void make_accounts() {
        bf::Fcb f;
        uint8_t buf[1024];
        ASSERT_EQ(eng::Mcreate(&f, "Accounts.dat", buf, sizeof buf, 'S', 1, nullptr), st::ok);
        ASSERT_EQ(eng::Mclose(&f), st::ok);
    }
    // Puts a fresh account into the account record: both amounts `amount`.
    static void set_account(const char* number, const char* name, char type = 'R', double amount = 0.0) {
        dict::AccountRecord& a = dict::account_rec;
        a = dict::AccountRecord{};
        std::strcpy(a.number, number);
        std::strcpy(a.filler, "   ");
        std::strcpy(a.name, name);
        a.type[0] = uint8_t(type);
        a.amount_1 = a.amount_2 = amount;
    }
};
