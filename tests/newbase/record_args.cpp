// Stands in for a program of the suite: writes the name it was installed under
// and the arguments it received to "handover.txt", then exits with 42.
#include <climits>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
    const char* base = self;
    for (const char* p = self; *p; ++p)
        if (*p == '/') base = p + 1;
    FILE* out = std::fopen("handover.txt", "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%s\n", base);
    for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return 42;
}
