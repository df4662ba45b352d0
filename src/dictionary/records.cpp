/*
 * Defines the single program-wide instance of each record structure; every user of a record file
 * reads and writes through that one shared variable.
 */
#include "dictionary/records.h"

namespace dict {

AccountRecord account_rec;
LayawayRecord layaway_rec;
LayIndexRecord lay_index_rec;
InventoryRecord inventory_rec;
SupplierRecord supplier_rec;
PayablesJournalRecord ap_journal_rec;
TenderSummaryRecord tender_rec;
NetworkRecord network_rec;
PurchaseOrderRecord po_header_rec;

}  // namespace dict
