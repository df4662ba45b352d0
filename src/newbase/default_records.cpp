// The files a new data set starts with and their starting values. Each file
// is written whole under its final name or not at all, and never over a file
// that is already there.
#include "newbase/default_records.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "dictionary/dictionary.h"
#include "dictionary/system_files.h"
#include "engine/engine.h"
#include "kit/kit.h"
#include "newbase/built_file.h"
#include "newbase/newbase.h"
#include "newbase/screen_steps.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "screen/screen.h"

namespace newbase {
namespace {

using dict::Slot;

constexpr char module[] = "newbase";
constexpr int first_account_line = 673;
constexpr int account_line = 780;
constexpr uint8_t settings_colour = 0x1F;   // bright white on blue
constexpr uint8_t modules_always = 1;

// The chart of accounts of a new data set, after the first account.
struct Account {
    const char* number;
    const char* name;
    char type;
};
constexpr Account accounts[] = {
    {"1001 ", "Current Assets", 'H'},
    {"1010 ", "Cash On Hand", 'L'},
    {"1020 ", "Chequing Account", 'L'},
    {"1030 ", "Total Cash", 'S'},
    {"1040 ", "Accounts Receivable", 'R'},
    {"1060 ", "Inventory", 'R'},
    {"1075 ", "GST Credits", 'R'},
    {"1120 ", "Total Current Assets", 'T'},
    {"1121 ", "Long Term Assets", 'H'},
    {"1198 ", "Total Long Term Assets", 'T'},
    {"1199 ", "TOTAL ASSETS", 'T'},
    {"2000 ", "LIABILITIES", 'H'},
    {"2001 ", "Current Liabilities", 'H'},
    {"2030 ", "Accounts Payable", 'R'},
    {"2050 ", "Customer Accounts", 'R'},
    {"2070 ", "Provincial Sales Tax", 'R'},
    {"2075 ", "Federal Sales Tax", 'R'},
    {"2090 ", "Payroll: Other Deductions", 'R'},
    {"2092 ", "Payroll: Provincial Deductions", 'R'},
    {"2094 ", "Payroll: Federal Deductions", 'R'},
    {"2119 ", "Total Current Liabilities", 'T'},
    {"2120 ", "Long Term Liabilities ", 'H'},
    {"2198 ", "Total Long Term   ", 'T'},
    {"2199 ", "TOTAL LIABILITIES", 'T'},
    {"3000 ", "EQUITY", 'H'},
    {"3050 ", "Current Earnings", 'R'},
    {"3060 ", "Retained Earnings", 'R'},
    {"3199 ", "TOTAL EQUITY", 'T'},
    {"4000 ", "REVENUE", 'H'},
    {"4020 ", "Sales", 'R'},
    {"4025 ", "Department 1 Sales  ", 'R'},
    {"4030 ", "Department 2 Sales  ", 'R'},
    {"4035 ", "Department 3 Sales  ", 'R'},
    {"4040 ", "Department 4 Sales  ", 'R'},
    {"4045 ", "Department 5 Sales  ", 'R'},
    {"4079 ", "Shop Order Charges", 'R'},
    {"4100 ", "Sale Discounts", 'R'},
    {"4150 ", "Purchase Discounts", 'R'},
    {"4180 ", "Sales Tax Compensation", 'R'},
    {"4199 ", "TOTAL REVENUE", 'T'},
    {"5000 ", "EXPENSE", 'H'},
    {"5001 ", "Inventory Expenses", 'H'},
    {"5020 ", "Cost of Goods Sold", 'R'},
    {"5025 ", "Department 1 COGS   ", 'R'},
    {"5030 ", "Department 2 COGS   ", 'R'},
    {"5035 ", "Department 3 COGS   ", 'R'},
    {"5040 ", "Department 4 COGS   ", 'R'},
    {"5045 ", "Department 5 COGS   ", 'R'},
    {"5079 ", "Shop Order Inventory", 'R'},
    {"5100 ", "Inventory Shrinkage", 'R'},
    {"5102 ", "Duty Paid", 'R'},
    {"5103 ", "Brokers Fees", 'R'},
    {"5104 ", "Buying Fees", 'R'},
    {"5105 ", "Disbursements", 'R'},
    {"5106 ", "Import Fees", 'R'},
    {"5107 ", "Miscellaneous Fees", 'R'},
    {"5108 ", "PST Purchase Inputs", 'R'},
    {"5110 ", "Freight Charges", 'R'},
    {"5115 ", "Total Inventory Expenses", 'T'},
    {"5116 ", "Administration Expenses", 'H'},
    {"5118 ", "Lease Payments ", 'R'},
    {"5120 ", "Advertising", 'R'},
    {"5122 ", "Telephone Expenses ", 'R'},
    {"5125 ", "Utilities  ", 'R'},
    {"5130 ", "Wages and Salary   ", 'R'},
    {"5135 ", "Payroll Expenses   ", 'R'},
    {"5140 ", "Supplies   ", 'R'},
    {"5145 ", "Travel Expense ", 'R'},
    {"5150 ", "Insurance  ", 'R'},
    {"5155 ", "Depreciation   ", 'R'},
    {"5160 ", "Bank Charges   ", 'R'},
    {"5165 ", "Interest Charges   ", 'R'},
    {"5170 ", "Bad Debt   ", 'R'},
    {"5175 ", "Miscellaneous  ", 'R'},
    {"5298 ", "Total Adminstration", 'T'},
    {"5299 ", "TOTAL EXPENSE", 'T'},
};
static_assert(std::size(accounts) == 76);

// Optional programs of the suite and their bits in the installed-module flags.
struct Module {
    const char* program;
    uint8_t bit;
};
constexpr Module modules[] = {
    {"rcv.exe", 2}, {"pyb.exe", 4}, {"ldg.exe", 8}, {"buyo.exe", 16}, {"wage.exe", 32},
};

// Copies `text` over the start of a field already filled with blanks.
template <size_t N>
void put_over(char (&field)[N], const char* text) {
    std::memcpy(field, text, strnlen(text, N - 1));
}

template <size_t N>
void fill(char (&field)[N]) {
    std::memset(field, dict::fill_char, N - 1);
    field[N - 1] = '\0';
}

// False when the add failed (add_record has reported it).
bool add_account(bf::Fcb* f, const Account& a, int line) {
    dict::AccountRecord& r = dict::account_rec;
    std::snprintf(r.number, sizeof r.number, "%s", a.number);
    fill(r.name);
    put_over(r.name, a.name);
    r.type[0] = uint8_t(a.type);
    return rec::add_record(f, dict::account_fields, module, line);
}

// Writes a plain file whole; a failure is shown with the file's name.
void write_plain(Slot slot, const void* data, size_t n) {
    const char* path = dict::slot_path(slot);
    if (plat::write_new_file(path, data, n) != plat::ok) scr::file_message(scr::FileKind::create, path);
}

// "TILO.exe" and the optional programs are looked for in the system directory.
bool in_system_directory(const char* program) {
    char path[sizeof system_directory + 16];
    std::snprintf(path, sizeof path, "%s%s", system_directory, program);
    return file_present(path);
}

}  // namespace

void create_accounts_file() {
    static uint8_t create_area[1024];
    constexpr char failure[] = "Unable to create Accounts";
    BuiltFile b;
    eng::Status s = begin_build(&b, dict::slot_path(Slot::accounts), create_area, sizeof create_area);
    if (s != st::ok) {
        show_failure(24, 20, failure, s);
        return;
    }

    dict::AccountRecord& r = dict::account_rec;
    fill(r.name);
    fill(r.filler);
    r.amount_1 = -1.0;
    r.amount_2 = -1.0;
    bool whole = add_account(&b.fcb, Account{"1000 ", "ASSETS", 'H'}, first_account_line);
    r.amount_1 = 0.0;
    r.amount_2 = 0.0;
    // A chart that lacks an account is never published: after a failed add
    // the rest is not tried, and the next run makes the chart again.
    for (size_t i = 0; whole && i < std::size(accounts); ++i) whole = add_account(&b.fcb, accounts[i], account_line);
    if (!whole) {
        abandon_build(&b);
        return;
    }
    s = close_build(&b);
    if (s != st::ok) {
        rec::file_error(rec::closing_file, s, account_line, module);
        return;
    }
    s = publish_build(&b);
    if (s != st::ok) show_failure(24, 20, failure, s);
}

void create_system_file() {
    const auto bytes = dict::encode_system_file(dict::new_system_file(kit::today));
    write_plain(Slot::ret_sys, bytes.data(), bytes.size());
}

bool create_settings_file() {
    dict::settings_rec = dict::new_settings();
    for (uint8_t& c : scr::colour) c = settings_colour;
    dict::settings_rec.installed_modules = modules_always;

    while (!in_system_directory("TILO.exe")) {
        kit::clear_screen();
        scr::draw_screen_frame(scr::colour[3]);
        kit::write_field(10, 29, "System Files NOT FOUND ", 22, scr::colour[0]);
        kit::write_text(12, 26, "Enter Directory of Tillora", scr::colour[0]);
        if (unattended()) {
            // Nobody to ask: the directory given is the only other place.
            kit::write_field(21, 18, "Enter System Directory:", 22, scr::colour[0]);
            if (!give_system_directory()) return false;
            continue;
        }
        // Esc leaves the search: an operator without the suite's programs
        // at hand gets no settings file and no hand-over.
        if (!enter_system_directory()) return false;
    }
    for (const Module& m : modules)
        if (in_system_directory(m.program)) dict::settings_rec.installed_modules |= m.bit;

    kit::DateRecord limit = kit::today;
    limit.day = 1;
    limit.month = 0;
    dict::settings_rec.year_start = kit::day_number(limit);
    limit.day = 31;
    limit.month = 11;
    dict::settings_rec.year_end = kit::day_number(limit);

    dict::default_manager_codes(dict::manager_codes);
    const auto bytes = dict::encode_settings_file(dict::manager_codes, dict::settings_rec);
    write_plain(Slot::ret_sys2, bytes.data(), bytes.size());
    return true;
}

void create_tax_file() {
    dict::TaxFile tax;
    for (dict::TaxRecord& t : tax) t = dict::new_tax_record(kit::today);
    const auto bytes = dict::encode_tax_file(tax);
    write_plain(Slot::tax_file, bytes.data(), bytes.size());
}

void create_codes_file() {
    const auto bytes = dict::encode_code_tables(dict::new_code_tables());
    write_plain(Slot::codes, bytes.data(), bytes.size());
}

void create_sales_file() {
    static const char nothing = 0;
    write_plain(Slot::sales, &nothing, 0);
}

}  // namespace newbase
