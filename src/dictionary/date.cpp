#include "dictionary/date.h"

namespace dict {

DateRecord today;

}  // namespace dict
