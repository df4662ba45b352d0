// The file table: slot numbers, the stored names byte for byte with their trailing
// blanks, writable slots and setting them back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dictionary/file_table.h"

namespace {

using dict::Slot;

// Expected slot: its enum value, its 1-based number, and its stored text including trailing
// blanks, NUL-terminated.
struct SlotName {
    Slot slot;
    int number;
    const char* name;
};

// Kept in slot order, so entry i is slot i + 1; the test asserts this. Not every name is padded to
// 12 characters: "Network.dat" and "Quotes.dat" are compared as written.
constexpr SlotName table[] = {
    {Slot::network2, 1, "Network2.dat"},  {Slot::network, 2, "Network.dat"},
    {Slot::codes, 3, "Codes.dat   "},     {Slot::invent, 4, "Invent.dat  "},
    {Slot::index, 5, "Index.dat   "},     {Slot::tax_file, 6, "Tax_file.dat"},
    {Slot::employee, 7, "Employee.dat"},  {Slot::apjournl, 8, "Apjournl.dat"},
    {Slot::arjournl, 9, "Arjournl.dat"},  {Slot::apsup, 10, "Apsup.dat   "},
    {Slot::customer, 11, "Customer.dat"}, {Slot::layaways, 12, "Layaways.dat"},
    {Slot::lay_indx, 13, "Lay_indx.dat"}, {Slot::laydetal, 14, "laydetal.dat"},
    {Slot::quotes, 15, "Quotes.dat"},     {Slot::quteindx, 16, "Quteindx.dat"},
    {Slot::qutdetal, 17, "QutDetal.dat"}, {Slot::ret_sys2, 18, "Ret_sys2.dat"},
    {Slot::daily, 19, "Daily.dat   "},    {Slot::dly_staf, 20, "Dly_staf.dat"},
    {Slot::received, 21, "Received.dat"}, {Slot::rcvd_itm, 22, "Rcvd_itm.dat"},
    {Slot::cheque, 23, "Cheque.dat  "},   {Slot::reconcil, 24, "Reconcil.dat"},
    {Slot::package, 25, "Package.dat "},  {Slot::invpurch, 26, "INVPURCH.DAT"},
    {Slot::invsales, 27, "INVSALES.DAT"}, {Slot::tndrsumm, 28, "TNDRSUMM.DAT"},
    {Slot::screen_save, 29, "ScXXXXXX"},  {Slot::ret_sys, 30, "Ret_sys.dat "},
    {Slot::sales, 31, "Sales.dat   "},    {Slot::accounts, 32, "Accounts.dat"},
    {Slot::glaccnts, 33, "GLACCNTS.dat"}, {Slot::journal, 34, "Journal.dat "},
    {Slot::serial, 35, "Serial.dat  "},   {Slot::cstitems, 36, "Cstitems.dat"},
    {Slot::serlsale, 37, "Serlsale.dat"}, {Slot::itemnumb, 38, "Itemnumb.dat"},
};

class FileTable : public ::testing::Test {
protected:
    // The rewrite test changes the global table, so each test restores the stored names before the
    // next one reads them.
    void TearDown() override { dict::reset_file_table(); }
};

TEST_F(FileTable, ThirtyEightSlotsOfFortyBytes) {
    EXPECT_EQ(sizeof dict::file_table, 38u * 40u);
    EXPECT_EQ(sizeof dict::file_table[0], 40u);
    // The stored names are kept as a second table of the same shape, which the reset copies back
    // from.
    EXPECT_EQ(sizeof dict::stored_names, sizeof dict::file_table);
    EXPECT_EQ(std::size(table), 38u);
}

TEST_F(FileTable, EachSlotHoldsItsStoredNameWithTrailingBlanks) {
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const SlotName& e = table[i];
        SCOPED_TRACE(std::string("slot ") + std::to_string(e.number) + " \"" + e.name + "\"");
        ASSERT_EQ(e.number, static_cast<int>(i) + 1);
        EXPECT_EQ(static_cast<int>(e.slot), e.number);
        const std::size_t n = std::strlen(e.name) + 1;  // the NUL is part of the slot text
        // Comparing the NUL too means a slot whose text goes on past the expected name fails.
        EXPECT_EQ(std::memcmp(dict::file_table[i], e.name, n), 0);
        EXPECT_EQ(std::memcmp(dict::stored_names[i], e.name, n), 0);
        // Pointer equality: slot_path must return the table row itself, not a copy.
        EXPECT_EQ(dict::slot_path(e.slot), dict::file_table[i]);
        EXPECT_EQ(dict::stored_name(e.slot), dict::stored_names[i]);
    }
}

// The 21-byte path (including NUL) fits the 40-byte row. Writing it changes only file_table's
// codes row. The stored name and the neighbouring slots stay as they were, and a reset restores
// the row.
TEST_F(FileTable, RewrittenSlotKeepsItsStoredNameAndResets) {
    const char prefixed[] = "D:\\DATA\\Codes.dat   ";
    std::memcpy(dict::slot_path(Slot::codes), prefixed, sizeof prefixed);

    // Index 2 is slot 3, the codes slot.
    EXPECT_STREQ(dict::file_table[2], prefixed);
    EXPECT_STREQ(dict::stored_name(Slot::codes), "Codes.dat   ");
    EXPECT_STREQ(dict::slot_path(Slot::network), "Network.dat");
    EXPECT_STREQ(dict::slot_path(Slot::invent), "Invent.dat  ");

    dict::reset_file_table();
    EXPECT_STREQ(dict::slot_path(Slot::codes), "Codes.dat   ");
}

}  // namespace
