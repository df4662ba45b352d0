/*
 * Key descriptor tables whose first two entries name keys 1 and 2; key number 0 ends each list.
 */
#include "dictionary/dictionary.h"

namespace dict {

const eng::KeyDesc journal_keys[3] = {
    {1, 3, nullptr},
    {2, 3, nullptr},
    {0, 0, nullptr},
};

const eng::KeyDesc purchase_keys[3] = {
    {1, 0, nullptr},
    {2, 3, nullptr},
    {0, 0, nullptr},
};

}  // namespace dict
