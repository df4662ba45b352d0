// Loading the code tables: the rate tables and the labels of "Codes.dat".
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"
#include "start/start.h"

namespace start {

dict::CodeTables code_tables;

void load_code_tables() {
    plat::Handle h = plat::no_handle;
    if (scr::open_with_retry(dict::slot_path(dict::Slot::codes), plat::read_only, plat::deny_all, &h) >= 0) {
        // A short file fills the tables as far as it goes: the bytes read
        // replace those of the current tables, the others stay.
        auto image = dict::encode_code_tables(code_tables);
        plat::Files& f = plat::files();
        size_t got = 0;
        if (f.read_at(h, 0, image.data(), dict::rate_tables_size, &got) == plat::ok && got == dict::rate_tables_size)
            f.read_at(h, dict::rate_tables_size, image.data() + dict::rate_tables_size, dict::label_table_size, &got);
        f.close(h);
        dict::decode_code_tables(image.data(), &code_tables);
    }
    for (auto& code : code_tables.labels)
        for (auto& label : code) label[dict::label_size - 1] = '\0';
}

}  // namespace start
