// dictionary: the record structures that the field lists point into, one per record
// file. Text fields are NUL-terminated strings of their full field size, byte fields
// are byte arrays, numbers are host integers and IEEE floats. The old and the current
// layout of a converted file share one structure; members are named after the
// current layout's field numbers (fNN) where the programs give a field no meaning.
#pragma once

#include <cstdint>

namespace dict {

// "Accounts.dat": the chart of accounts.
struct AccountRecord {
    char number[6];       // four digits and a blank
    char filler[4];       // three blanks in the default records
    char name[31];        // blank-padded to 30 characters
    uint8_t type[1];      // 'H', 'L', 'R', 'S' or 'T'
    double amount_1;
    double amount_2;
};

// "Layaways.dat".
struct LayawayRecord {
    char layaway_no[6];
    char second_key[11];  // also the front part of key 2 of the lay-away index
    char listed_text[31]; // copied into the lay-away index
    char f4[6];
    char f5[11];
    char f6[11];
    uint8_t f7[4];
    uint8_t f8[1];
    uint8_t f9[1];
    uint8_t f10[1];
    uint8_t f11[1];
    char f12[91];
    char f13[11];
    int16_t f14;
    int16_t f15;
    int16_t f16;
    float listed_value;   // copied into the lay-away index
    double f18;
    double f19;
    double f20;
    double f21;
};

// "Lay_indx.dat": one record per lay-away, rebuilt from "Layaways.dat".
struct LayIndexRecord {
    char layaway_no[6];
    char sort_key[17];    // the lay-away's second key text followed by its number
    char listed_text[31];
    float listed_value;
};

// "Invent.dat" and the purchase-order line files. The conversion inserts fields 18
// to 20 and derives 17 and 18 from 16.
struct InventoryRecord {
    char item_key[16];
    char f2[21];
    char f3[16];
    char f4[31];
    char f5[6];
    char f6[6];
    uint8_t f7[1];
    uint8_t f8[1];
    uint8_t f9[1];
    uint8_t f10[1];
    uint8_t f11[1];
    int16_t f12;
    int16_t f13;
    float f14;
    float f15;
    double value_double;   // 16: source of value_rounded and of a non-positive value_single
    float value_single;    // 17
    float value_rounded;   // 18, new: value_double in single precision
    uint8_t added_flag_1[1];  // 19, new
    uint8_t added_flag_2[1];  // 20, new
    float f21;
    float f22;
    float f23;
    float f24;
    float f25;
    float f26;
    float f27;
    float f28;
    float f29;
    double f30;
    float f31;
    float f32;
    int16_t f33;
    float f34;
    float f35;
    float f36;
    float f37;
    float f38;
    float f39;
    float f40;
    float f41;
    float f42;
    float f43;
    float f44;
    float f45;
    float f46;
    uint8_t f47[48];
    uint8_t f48[144];
    float f49;
    float f50;
    float f51;
};

// "Apsup.dat": suppliers. Fields 26 to 29 are new in the current layout.
struct SupplierRecord {
    char supplier_key[6];
    char f2[31];
    char f3[31];
    char f4[21];
    char f5[3];
    char f6[11];
    char f7[13];
    char f8[13];
    char f9[16];
    char f10[21];
    char f11[21];
    char f12[21];
    char f13[21];
    char f14[11];
    int16_t f15;
    float f16;
    float f17;
    float f18;
    float f19;
    float f20;
    float f21;
    float f22;
    int16_t f23;
    float f24;
    char f25[11];
    float added_factor_single;   // 26: 1.0 after conversion
    uint8_t added_flag[1];       // 27: 0 after conversion
    double added_factor_double;  // 28: 1.0 after conversion
    char added_text[155];        // 29: 50 blanks after conversion
};

// "Apjournl.dat": the payables journal. The key was 16 bytes in the old layout; the
// variable has the current width so that both lists can use it.
struct PayablesJournalRecord {
    char journal_key[26];
    uint8_t f2[4];
    char f3[11];
    char f4[6];
    uint8_t f5[1];
    int16_t added_number;  // 6, new: 0 after conversion
    uint8_t f7[4];
    double f8;
};

// "TNDRSUMM.DAT": the tender summary. Fields 3 and 4 are new in the current layout.
struct TenderSummaryRecord {
    char tender_key[20];
    float f2;
    char added_text[91];     // empty after conversion
    uint8_t added_flag[1];   // 1 after conversion
};

// "Network2.dat": one claim per resource in use.
struct NetworkRecord {
    char claim_key[20];     // resource name blank-padded to 18, kind character, NUL
    char holder_name[17];
    int16_t holder_number;
    int16_t reserved;       // always 0
    int32_t claimed_at;     // seconds since 1 January 1970
};

// "Purchase.dat": purchase-order headers; key 2 is a 16-bit integer key.
struct PurchaseOrderRecord {
    char po_number[6];
    int16_t f2;
    uint8_t f3[1];
    uint8_t f4[1];
    char f5[6];
    char f6[11];
    char f7[11];
    char f8[31];
    char f9[11];
    uint8_t f10[1];
    int16_t f11;
    int16_t f12;
    int16_t f13;
    float f14;
    double f15;
    double f16;
    double f17;
};

// The program's record variables, one per record file.
extern AccountRecord account_rec;
extern LayawayRecord layaway_rec;
extern LayIndexRecord lay_index_rec;
extern InventoryRecord inventory_rec;
extern SupplierRecord supplier_rec;
extern PayablesJournalRecord ap_journal_rec;
extern TenderSummaryRecord tender_rec;
extern NetworkRecord network_rec;
extern PurchaseOrderRecord po_header_rec;

}  // namespace dict
