// The chart of accounts a new data set holds, and reading it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "engine/engine.h"

namespace chart_test {

// The chart of accounts of a new data set.
struct Account {
    // Five characters with a trailing blank, as the file holds the number.
    const char* number;
    const char* name;
    // A single letter, compared with the first byte of the record's type.
    char type;
};
// 77 accounts in ascending number order. expect_chart_prefix compares by position, so this order
// must match the order in which key 1 returns them. Trailing blanks in some names are kept under
// the 30-column padding.
inline const Account chart[77] = {
    {"1000 ", "ASSETS", 'H'}, {"1001 ", "Current Assets", 'H'}, {"1010 ", "Cash On Hand", 'L'},
    {"1020 ", "Chequing Account", 'L'}, {"1030 ", "Total Cash", 'S'}, {"1040 ", "Accounts Receivable", 'R'},
    {"1060 ", "Inventory", 'R'}, {"1075 ", "GST Credits", 'R'}, {"1120 ", "Total Current Assets", 'T'},
    {"1121 ", "Long Term Assets", 'H'}, {"1198 ", "Total Long Term Assets", 'T'}, {"1199 ", "TOTAL ASSETS", 'T'},
    {"2000 ", "LIABILITIES", 'H'}, {"2001 ", "Current Liabilities", 'H'}, {"2030 ", "Accounts Payable", 'R'},
    {"2050 ", "Customer Accounts", 'R'}, {"2070 ", "Provincial Sales Tax", 'R'},
    {"2075 ", "Federal Sales Tax", 'R'}, {"2090 ", "Payroll: Other Deductions", 'R'},
    {"2092 ", "Payroll: Provincial Deductions", 'R'}, {"2094 ", "Payroll: Federal Deductions", 'R'},
    {"2119 ", "Total Current Liabilities", 'T'}, {"2120 ", "Long Term Liabilities ", 'H'},
    {"2198 ", "Total Long Term   ", 'T'}, {"2199 ", "TOTAL LIABILITIES", 'T'}, {"3000 ", "EQUITY", 'H'},
    {"3050 ", "Current Earnings", 'R'}, {"3060 ", "Retained Earnings", 'R'}, {"3199 ", "TOTAL EQUITY", 'T'},
    {"4000 ", "REVENUE", 'H'}, {"4020 ", "Sales", 'R'}, {"4025 ", "Department 1 Sales  ", 'R'},
    {"4030 ", "Department 2 Sales  ", 'R'}, {"4035 ", "Department 3 Sales  ", 'R'},
    {"4040 ", "Department 4 Sales  ", 'R'}, {"4045 ", "Department 5 Sales  ", 'R'},
    {"4079 ", "Shop Order Charges", 'R'}, {"4100 ", "Sale Discounts", 'R'}, {"4150 ", "Purchase Discounts", 'R'},
    {"4180 ", "Sales Tax Compensation", 'R'}, {"4199 ", "TOTAL REVENUE", 'T'}, {"5000 ", "EXPENSE", 'H'},
    {"5001 ", "Inventory Expenses", 'H'}, {"5020 ", "Cost of Goods Sold", 'R'},
    {"5025 ", "Department 1 COGS   ", 'R'}, {"5030 ", "Department 2 COGS   ", 'R'},
    {"5035 ", "Department 3 COGS   ", 'R'}, {"5040 ", "Department 4 COGS   ", 'R'},
    {"5045 ", "Department 5 COGS   ", 'R'}, {"5079 ", "Shop Order Inventory", 'R'},
    {"5100 ", "Inventory Shrinkage", 'R'}, {"5102 ", "Duty Paid", 'R'}, {"5103 ", "Brokers Fees", 'R'},
    {"5104 ", "Buying Fees", 'R'}, {"5105 ", "Disbursements", 'R'}, {"5106 ", "Import Fees", 'R'},
    {"5107 ", "Miscellaneous Fees", 'R'}, {"5108 ", "PST Purchase Inputs", 'R'}, {"5110 ", "Freight Charges", 'R'},
    {"5115 ", "Total Inventory Expenses", 'T'}, {"5116 ", "Administration Expenses", 'H'},
    {"5118 ", "Lease Payments ", 'R'}, {"5120 ", "Advertising", 'R'}, {"5122 ", "Telephone Expenses ", 'R'},
    {"5125 ", "Utilities  ", 'R'}, {"5130 ", "Wages and Salary   ", 'R'}, {"5135 ", "Payroll Expenses   ", 'R'},
    {"5140 ", "Supplies   ", 'R'}, {"5145 ", "Travel Expense ", 'R'}, {"5150 ", "Insurance  ", 'R'},
    {"5155 ", "Depreciation   ", 'R'}, {"5160 ", "Bank Charges   ", 'R'}, {"5165 ", "Interest Charges   ", 'R'},
    {"5170 ", "Bad Debt   ", 'R'}, {"5175 ", "Miscellaneous  ", 'R'}, {"5298 ", "Total Adminstration", 'T'},
    {"5299 ", "TOTAL EXPENSE", 'T'},
};

// One 8192-byte record area for every read here and for the tests that build files. Being inline,
// it is a single array shared by every file that includes this header.
inline uint8_t read_area[8192];

// The accounts of the file in key order; -1 entries when it does not open.
inline std::vector<dict::AccountRecord> read_accounts(const char* name) {
    // Returns an empty vector when the file does not open. Otherwise it steps key 1 with mode 3
    // for the first entry and mode 1 for each next one, until a status other than ok. Each record
    // goes into dict::account_rec, which is cleared first, so no field carries over from the
    // previous account.
    std::vector<dict::AccountRecord> out;
    bf::Fcb f;
    if (eng::Mopen(&f, name, read_area, sizeof read_area, 'S', 2, nullptr) != st::ok) return out;
    for (eng::Status s = eng::Mstep(&f, 1, 3); s == st::ok; s = eng::Mstep(&f, 1, 1)) {
        dict::account_rec = {};
        EXPECT_EQ(eng::Mread(&f, dict::account_fields), st::ok);
        out.push_back(dict::account_rec);
    }
    EXPECT_EQ(eng::Mclose(&f), st::ok);
    return out;
}

// Each account read back is the chart's account at its place.
inline void expect_chart_prefix(const std::vector<dict::AccountRecord>& got) {
    // got may be shorter than the chart, so partial files can be checked, but it may not be
    // longer.
    ASSERT_LE(got.size(), std::size(chart));
    for (size_t i = 0; i < got.size(); ++i) {
        const dict::AccountRecord& r = got[i];
        char name[31];
        // Names are stored left-justified and blank-padded to 30 characters, so the expected name
        // is padded with %-30s.
        std::snprintf(name, sizeof name, "%-30s", chart[i].name);
        // The first account, 1000, carries -1.0 in both amounts, and all others carry 0.0.
        const double amount = i == 0 ? -1.0 : 0.0;
        EXPECT_STREQ(r.number, chart[i].number) << i;
        EXPECT_STREQ(r.filler, "   ") << i;
        EXPECT_STREQ(r.name, name) << i;
        EXPECT_EQ(r.type[0], chart[i].type) << i;
        EXPECT_EQ(r.amount_1, amount) << i;
        EXPECT_EQ(r.amount_2, amount) << i;
    }
}

}  // namespace chart_test
