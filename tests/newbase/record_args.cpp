// Stands in for a program of the suite: writes the name it was installed under
// and the arguments it received to "handover.txt" and, when it runs in a
// terminal, which of the terminal's line editing and echo are on to
// "terminal.txt"; then exits with 42.
#include <climits>
#include <cstdio>
#include <termios.h>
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

    struct termios modes;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &modes) == 0) {
        FILE* term = std::fopen("terminal.txt", "w");
        if (term == nullptr) return 1;
        std::fprintf(term, "%s %s\n", (modes.c_lflag & ICANON) ? "icanon" : "-icanon",
                     (modes.c_lflag & ECHO) ? "echo" : "-echo");
        std::fclose(term);
    }
    return 42;
}
