// Stand-in for a program started by replace_program: writes the path of its
// own executable and every argument it received, argv[0] included, one per
// line, to "args.txt" in its current directory.
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n < 0 ? 0 : n] = '\0';
    FILE* f = std::fopen("args.txt", "w");
    if (!f) return 1;
    std::fprintf(f, "exe=%s\n", exe);
    for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    return std::fclose(f) == 0 ? 0 : 1;
}
