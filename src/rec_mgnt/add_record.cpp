// Adding a record through the layer.
#include "rec_mgnt/rec_mgnt.h"

namespace rec {

bool add_record(Fcb* f, FieldDesc* list, const char* module, int line) {
    const Status s = eng::Madd(f, list);
    if (s != st::ok) {
        file_error(adding_record, s, line, module);
        return false;
    }
    return true;
}

}  // namespace rec
