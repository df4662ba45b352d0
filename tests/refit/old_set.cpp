#include "old_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dictionary/dictionary.h"
#include "engine/engine.h"

namespace oldset {

namespace {

uint8_t work_area[8192];

template <class Fill>
bool write_file(const std::string& name, eng::FieldDesc* list, const eng::KeyDesc* keys, int count, int first,
                Fill fill) {
    bf::Fcb f;
    // The file is created with 'S' and 1, closed, then reopened with 'E' and 2 for the adds. The
    // key descriptors are given both times.
    if (eng::Mcreate(&f, name.c_str(), work_area, sizeof work_area, 'S', 1, keys) != st::ok) return false;
    if (eng::Mclose(&f) != st::ok) return false;
    // Work buffer shared by every file written here; it is handed to the engine on each create and
    // open.
    if (eng::Mopen(&f, name.c_str(), work_area, sizeof work_area, 'E', 2, keys) != st::ok) return false;
    if (eng::Mmode(&f, 0) != st::ok) return false;
    // Adding stops at the first refused record, but the file is still closed. The result is true
    // only if every add and the close succeeded. A count of 6 from first 0 adds records 0 to 5; a
    // count of 0 leaves an empty file.
    bool ok = true;
    for (int n = first; n < first + count && ok; ++n) {
        fill(n);
        ok = eng::Madd(&f, list) == st::ok;
    }
    return eng::Mclose(&f) == st::ok && ok;
}

// The text cut to the field, NUL ended.
void text(char* field, size_t size, const std::string& s) {
    // At most size - 1 characters are copied, so size must be at least 1. For example,
    // "Description 12" in an 8-byte field becomes "Descrip".
    const size_t n = std::min(size - 1, s.size());
    std::memcpy(field, s.data(), n);
    field[n] = '\0';
}

}  // namespace

// Two monthly archive sets. Index k pairs the names across the four arrays.
const char* const system_archives[2] = {"SYS01_96.DAT", "SYS02_96.DAT"};
const char* const supplier_archives[2] = {"sup01_96.dat", "sup02_96.dat"};
const char* const inventory_archives[2] = {"Inv01_96.dat", "Inv02_96.dat"};
const char* const journal_archives[2] = {"Apj01_96.dat", "Apj02_96.dat"};

std::string item_key(int n) {
    char s[16];
    // Four-digit zero padding: 7 gives ITEM0007.
    std::snprintf(s, sizeof s, "ITEM%04d", n);
    return s;
}
double item_value(int n) { return 10.0 + n * 0.1; }
float item_single(int n) {
    // Cycles with n. For example, 3 gives 5.5, 4 gives 0 and 5 gives -1.5, so six records cover
    // each case twice.
    switch (n % 3) {
        case 0: return 2.5f + float(n);
        case 1: return 0.0f;
        default: return -1.5f;
    }
}
std::string supplier_key(int n) {
    char s[8];
    // Wraps at 10000, so 10005 and 5 both give S0005. Five characters plus the NUL fit the 8-byte
    // buffer.
    std::snprintf(s, sizeof s, "S%04d", n % 10000);
    return s;
}
std::string journal_key(int n) {
    char s[16];
    // J followed by 14 zero-padded digits.
    std::snprintf(s, sizeof s, "J%014d", n);
    return s;
}
std::string tender_key(int n) {
    char s[20];
    // The key is TENDER followed by five zero-padded digits: 42 gives TENDER 00042.
    std::snprintf(s, sizeof s, "TENDER %05d", n);
    return s;
}

bool write_inventory(const std::string& name, int count, int first) {
    return write_file(name, dict::inventory_old_fields, nullptr, count, first, [](int n) {
        dict::InventoryRecord& r = dict::inventory_rec;
        // The shared record is value-initialised before each fill, so no field carries over from
        // the previous record or from earlier use of the variable.
        r = dict::InventoryRecord{};
        text(r.item_key, sizeof r.item_key, item_key(n));
        text(r.f2, sizeof r.f2, "Description " + std::to_string(n));
        text(r.f5, sizeof r.f5, "EA");
        r.f7[0] = uint8_t(n);
        r.f12 = int16_t(n);
        r.f14 = 1.25f * float(n);
        r.value_double = item_value(n);
        r.value_single = item_single(n);
        r.f21 = 3.5f;
        r.f30 = 1000.0 + n;
        r.f33 = 7;
        // Each byte is n + i cut to 8 bits.
        for (size_t i = 0; i < sizeof r.f47; ++i) r.f47[i] = uint8_t(n + i);
        r.f51 = 0.75f;
    });
}

bool write_suppliers(const std::string& name, int count, int first) {
    return write_file(name, dict::supplier_old_fields, nullptr, count, first, [](int n) {
        dict::SupplierRecord& r = dict::supplier_rec;
        r = dict::SupplierRecord{};
        text(r.supplier_key, sizeof r.supplier_key, supplier_key(n));
        text(r.f2, sizeof r.f2, "Supplier " + std::to_string(n));
        r.f15 = int16_t(n);
        r.f16 = 2.0f;
        text(r.f25, sizeof r.f25, "net 30");
    });
}

bool write_journal(const std::string& name, int count, int first) {
    return write_file(name, dict::ap_journal_old_fields, nullptr, count, first, [](int n) {
        dict::PayablesJournalRecord& r = dict::ap_journal_rec;
        r = dict::PayablesJournalRecord{};
        text(r.journal_key, sizeof r.journal_key, journal_key(n));
        for (int i = 0; i < 4; ++i) r.f2[i] = uint8_t(n + i);
        text(r.f3, sizeof r.f3, "INV" + std::to_string(n));
        r.f5[0] = 1;
        for (int i = 0; i < 4; ++i) r.f7[i] = uint8_t(9 - i);
        r.f8 = 12.5 * n;
    });
}

bool write_tenders(const std::string& name, int count, int first) {
    return write_file(name, dict::tender_old_fields, nullptr, count, first, [](int n) {
        dict::TenderSummaryRecord& r = dict::tender_rec;
        r = dict::TenderSummaryRecord{};
        text(r.tender_key, sizeof r.tender_key, tender_key(n));
        r.f2 = 100.0f + float(n);
    });
}

bool write_orders(const std::string& name, const std::vector<std::string>& numbers) {
    // Records are numbered from 0 and index numbers. f2 stores the one-based position.
    return write_file(name, dict::po_header_fields, dict::purchase_keys, int(numbers.size()), 0, [&](int n) {
        dict::PurchaseOrderRecord& r = dict::po_header_rec;
        r = dict::PurchaseOrderRecord{};
        text(r.po_number, sizeof r.po_number, numbers[size_t(n)]);
        r.f2 = int16_t(n + 1);
        text(r.f8, sizeof r.f8, "Order " + std::to_string(n));
    });
}

bool write_system(const std::string& name, const char* version) {
    std::string bytes = "SYS0";
    // Exactly four version bytes follow SYS0, then 56 bytes of 0x01, giving 64 bytes in all. The
    // version text must hold at least four characters.
    bytes += std::string(version, 4);
    bytes += std::string(56, '\x01');
    std::ofstream out(name, std::ios::binary);
    out << bytes;
    // The result is the stream's state after the write.
    return bool(out);
}

bool write_data_set(const Sizes& s) {
    bool ok = write_system("Ret_sys.dat", s.version.c_str());
    {
        std::ofstream codes("Codes.dat", std::ios::binary);
        // 1520 zero bytes.
        codes << std::string(1520, '\0');
        ok = ok && bool(codes);
    }
    // Each step runs only while every earlier one succeeded.
    ok = ok && write_inventory("Invent.dat", s.inventory);
    ok = ok && write_suppliers("Apsup.dat", s.suppliers);
    ok = ok && write_journal("Apjournl.dat", s.journal);
    ok = ok && write_tenders("TNDRSUMM.DAT", s.tenders);
    ok = ok && write_orders("Purchase.dat", s.orders);
    for (size_t i = 0; i < s.orders.size() && ok; ++i) {
        if (s.orders[i] == s.without_lines) continue;
        // The line file name comes from the order number with spaces turned to '0': " 12" gives
        // PO012.dat. Its records start at 1000 times the order's one-based position.
        std::string file = "PO" + s.orders[i] + ".dat";
        for (char& c : file)
            if (c == ' ') c = '0';
        ok = write_inventory(file, s.lines, 1000 * int(i + 1));
    }
    // Monthly archives go under months/, numbered from 100 and 200 like the archive-conversion
    // run.
    if (ok && s.months) {
        std::filesystem::create_directory("months");
        for (int k = 0; k < 2 && ok; ++k) {
            const int first = 100 * (k + 1);
            ok = write_system(std::string("months/") + system_archives[k], s.version.c_str()) &&
                 write_suppliers(std::string("months/") + supplier_archives[k], archive_records, first) &&
                 write_inventory(std::string("months/") + inventory_archives[k], archive_records, first) &&
                 write_journal(std::string("months/") + journal_archives[k], archive_records, first);
        }
    }
    return ok;
}

}  // namespace oldset
