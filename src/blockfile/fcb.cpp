/*
 * Writes the eight guard letters into a control block, and tests them together with the open state
 * to tell a valid open block.
 */
#include "blockfile/fcb.h"

namespace bf {

void set_guards(Fcb& f) {
    f.guard_v = 'V';
    f.guard_a1 = 'A';
    f.guard_l = 'L';
    f.guard_i = 'I';
    f.guard_d = 'D';
    f.guard_a2 = 'A';
    f.guard_t = 'T';
    f.guard_e = 'E';
}

bool is_open(const Fcb& f) {
    return f.guard_v == 'V' && f.guard_a1 == 'A' && f.guard_l == 'L' && f.guard_i == 'I' &&
           f.guard_d == 'D' && f.guard_a2 == 'A' && f.guard_t == 'T' && f.guard_e == 'E' && f.state == 'O';
}

}  // namespace bf
