// dictionary: the date record of the system files is the kit's, under the
// dictionary's name for the record layouts that carry it.
#pragma once

#include "kit/date.h"

namespace dict {

using kit::DateRecord;
using kit::today;

}  // namespace dict
