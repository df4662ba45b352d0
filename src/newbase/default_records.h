// newbase: the creators of the files a new data set starts with: the chart
// of accounts, the system file, the system settings with the manager codes,
// the tax file, the code tables and the empty sales file. Each reports its
// own failures and leaves the run to go on.
#pragma once

namespace newbase {

void create_accounts_file();
void create_system_file();
// False when the main program was not found and the file not written: the
// operator left the search for it with Esc, or nobody runs the program and
// the system directory given does not hold it.
[[nodiscard]] bool create_settings_file();
void create_tax_file();
void create_codes_file();
void create_sales_file();

// Builds "Lay_indx.dat" afresh from "Layaways.dat".
void rebuild_layaway_index();

}  // namespace newbase
