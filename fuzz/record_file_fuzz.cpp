// Fuzz target: the input is a record file. It is opened through the in-memory
// file seam and walked, searched and changed as the mutation test does; a
// status outside the engine's set, an endless walk, a change to a file found
// damaged, or a file refused as damaged that recfile check calls clean stops
// the run. The sanitizers catch the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "recfile/check.h"
#include "support/damage_exercise.h"
#include "support/memory_file.h"

namespace {

constexpr const char* name = "FUZZ.DAT";

tsup::MemoryFile& memory() {
    static tsup::MemoryFile mem(name);
    static const bool installed = (plat::set_files(&mem), true);
    (void)installed;
    return mem;
}

[[noreturn]] void stop(const char* what) {
    std::fprintf(stderr, "record_file_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (size_t(1) << 20)) return 0;
    tsup::MemoryFile& mem = memory();
    // The file's own key types choose the field list: a 16-bit integer key 2
    // is the purchase file; the low bits of the change stamp choose among the others.
    const int kind = size > 194 && data[194] == 3 ? 2 : (size > 0 ? data[0] % 2 : 0);
    const char share = size > 1 && (data[1] & 1) ? 'S' : 'E';
    mem.bytes().assign(data, data + size);
    const tsup::Outcome out = tsup::exercise(mem, name, tsup::file_kinds()[kind], share, uint32_t(size));
    if (!out.fault.empty()) stop(out.fault.c_str());
    mem.bytes().assign(data, data + size);
    const int checked = rf::check_file(name, nullptr, nullptr);
    if ((out.open == st::bad_header || out.open == st::bad_node) && checked != 1)
        stop("a file the engine refused as damaged passes recfile check");
    return 0;
}
