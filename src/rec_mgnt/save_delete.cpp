// Rewriting and deleting the current record, each under a record lock that
// is released whatever happened.
#include "rec_mgnt/rec_mgnt.h"

namespace rec {

namespace {
constexpr char layer[] = "rec_mgnt";
constexpr int lock_line = 69;
constexpr int save_line = 78;
constexpr int delete_line = 138;
}  // namespace

void save_record(bool release, Fcb* f, FieldDesc* list, const char* key, int key_length, char kind,
                 const char* /*module*/, int /*line*/) {
    Status s = eng::Msetrec(f);
    if (s != st::ok) {
        file_error(setting_lock, s, lock_line, layer);
        s = eng::Msetrec(f);
    }
    if (s == st::ok) s = eng::Mupdate(f, list);
    if (s != st::ok) file_error(saving_record, s, save_line, layer);
    // The block forgets the lock whatever the release says; an entry left in
    // the file carries this user's slot and goes when the slot is next taken.
    (void)eng::Mfreerec(f);
    if (release) release_use(key, key_length, kind);
}

bool delete_record(Fcb* f, FieldDesc* list, const char* /*module*/, int /*line*/) {
    Status s = eng::Msetrec(f);
    if (s == st::ok) s = eng::Mdelete(f, list);
    (void)eng::Mfreerec(f);  // as in save_record
    // Reported with the adding-record line, as the suite's other programs do.
    if (s != st::ok) file_error(adding_record, s, delete_line, layer);
    return s == st::ok;
}

}  // namespace rec
