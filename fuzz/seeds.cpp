// Writes the fuzz target's seed corpus into the directory given: small sound
// record files of each kind, both byte orders, empty and with a few records.
#include <cstdio>
#include <string>

#include "support/damage_exercise.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int k = 0; k < tsup::file_kind_count; ++k) {
        const tsup::FileKind& kind = tsup::file_kinds()[k];
        for (int16_t order : {int16_t(1), int16_t(2)}) {
            for (int records : {0, 3, 12, 40}) {
                const std::string path = std::string(argv[1]) + "/" + kind.name + "_" + std::to_string(order) + "_" +
                                         std::to_string(records) + ".dat";
                std::remove(path.c_str());
                const eng::Status s = tsup::make_sound_file(path.c_str(), kind, order, records, uint32_t(records));
                if (s != st::ok) {
                    std::fprintf(stderr, "%s: status %d\n", path.c_str(), int(s));
                    ++failures;
                }
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
