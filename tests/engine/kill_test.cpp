// Four processes share one file (write mode 1), each adding, rewriting and
// deleting its own records and reading the others', while the test kills one
// of them with SIGKILL every few milliseconds and starts it again. Each keeps a
// log of what it was about to do and what the engine acknowledged; after every
// restart it finds all its acknowledged records as they were, and the record
// of the change it was killed in either as it was or as it was to become. At
// the end the file checks clean without a rebuild: the journal takes back
// every cut change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "engine/engine.h"
#include "recfile/check.h"

namespace {

constexpr int processes = 4;
constexpr auto run_time = std::chrono::milliseconds(3500);

struct User {
    bf::Fcb f;
    uint8_t buf[512] = {};
    char code[10] = {};
    char group[4] = {};
    int32_t value = 0;
    char note[300] = {};
    eng::FieldDesc list[5] = {
        {'S', 0, 'U', 0, 10, 1, code},
        {'S', 'S', 'D', 0, 4, 2, group},
        {'L', 'N', 'N', 0, 1, 0, &value},
        {'S', 'N', 'N', 0, 300, 0, note},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
    ~User() {
        if (bf::is_open(f)) (void)eng::Mclose(&f);  // a killed child never gets here
    }
    void set(const std::string& key, int p, int32_t v) {
        std::snprintf(code, sizeof code, "%s", key.c_str());
        std::snprintf(group, sizeof group, "p%d", p);
        value = v;
        // One chunk or two, by value.
        const size_t len = 20 + size_t(v % 7) * 40;
        std::memset(note, 'a' + v % 26, len);
        note[len] = 0;
    }
};

// What one process's log says: its acknowledged records, and the change it
// had begun and not seen answered (at most one).
struct Log {
    std::map<std::string, int32_t> acked;
    struct Pending {
        char kind = 0;
        std::string key;
        int32_t value = 0;
    };
    std::optional<Pending> pending;
    int next_number = 0;
    // Records whose change spanning several blocks was cut: left for `check`
    // to report and for a rebuild to settle.
    std::vector<std::string> damaged;
    // Records whose add was cut and whose key names another record.
    std::vector<std::string> mixed;
};

Log read_log(const std::string& path) {
    Log log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        char tag = 0;
        ls >> tag;
        if (tag == 'I') {
            Log::Pending p;
            ls >> p.kind >> p.key >> p.value;
            if (!ls) break;   // a line cut by the kill: never acknowledged
            log.pending = p;
            const int n = std::atoi(p.key.c_str() + 3);
            if (n >= log.next_number) log.next_number = n + 1;
        } else if ((tag == 'X' || tag == 'M') && log.pending) {
            (tag == 'X' ? log.damaged : log.mixed).push_back(log.pending->key);
            log.acked.erase(log.pending->key);
            log.pending.reset();
        } else if ((tag == 'D' || tag == 'F') && log.pending) {
            if (tag == 'D') {
                if (log.pending->kind == 'R')
                    log.acked.erase(log.pending->key);
                else
                    log.acked[log.pending->key] = log.pending->value;
            }
            log.pending.reset();
        }
    }
    return log;
}

// The value of `key` in the file: nullopt when it is not there; "" in `why`
// unless it could not be read.
std::optional<int32_t> stored(User& u, const std::string& key, std::string* why) {
    if (eng::Mfind(&u.f, 1, key.c_str(), 'S', 1) != 0) return std::nullopt;
    const eng::Status s = eng::Mread(&u.f, u.list);
    if (s != 0) {
        *why = key + " found but not read (" + std::to_string(s) + ")";
        return std::nullopt;
    }
    return u.value;
}

// Problems of process `p`'s records against its log ("" when none). The
// record of the change under way is not a problem; `mixed` tells whether it
// is neither as it was nor as it was to be.
std::string verify(User& u, const Log& log, bool* mixed = nullptr) {
    std::string why;
    for (const auto& [key, v] : log.acked) {
        if (log.pending && log.pending->key == key) continue;
        const std::optional<int32_t> got = stored(u, key, &why);
        if (!got) return why.empty() ? key + " is missing" : why;
        if (*got != v) return key + " holds " + std::to_string(*got) + ", not " + std::to_string(v);
    }
    if (log.pending) {
        const auto& p = *log.pending;
        const std::optional<int32_t> got = stored(u, p.key, &why);
        const auto was = log.acked.find(p.key);
        const std::optional<int32_t> old = was == log.acked.end() ? std::nullopt : std::optional<int32_t>(was->second);
        const std::optional<int32_t> now = p.kind == 'R' ? std::nullopt : std::optional<int32_t>(p.value);
        // Unreadable: a change of several blocks cut short, which `check` reports.
        auto text = [](std::optional<int32_t> v) { return v ? std::to_string(*v) : std::string("none"); };
        if (why.empty() && got != old && got != now) {
            std::printf("[ kills    ] %s (%c) holds %s, neither %s as it was nor %s as it was to be\n", p.key.c_str(),
                        p.kind, text(got).c_str(), text(old).c_str(), text(now).c_str());
            if (mixed != nullptr) *mixed = true;
        }
    }
    return "";
}

void append(int fd, const std::string& line) {
    // One write per line: a kill leaves it whole or absent.
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) ::_exit(3);
}

// A child's life: check its records, then change them until killed.
[[noreturn]] void child(const std::string& path, const std::string& dir, int p, unsigned seed) {
    const std::string log_path = dir + "/LOG" + std::to_string(p);
    Log log = read_log(log_path);
    User u;
    eng::Status s = eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, 'S', 2, nullptr);
    // Marked as interrupted by a change that found the tree cut short and
    // could not be taken back whole: the run ends with a rebuild.
    if (s == -40) ::_exit(4);
    bool mixed = false;
    std::string failure = s == 0 ? verify(u, log, &mixed) : "open answered " + std::to_string(s);
    if (!failure.empty()) {
        std::ofstream(dir + "/FAIL" + std::to_string(p)) << failure << "\n";
        ::_exit(2);
    }
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) ::_exit(3);
    if (log.pending) {
        // The change the last life was killed in counts as what the file shows.
        std::string why;
        const std::optional<int32_t> got = stored(u, log.pending->key, &why);
        const bool went_in = log.pending->kind == 'R' ? !got : got == log.pending->value;
        append(fd, !why.empty() ? "X\n" : mixed ? "M\n" : went_in ? "D\n" : "F\n");
        log = read_log(log_path);
    }
    std::mt19937 rng(seed);
    std::vector<std::string> mine;
    for (const auto& [key, v] : log.acked) mine.push_back(key);
    for (;;) {
        // A look at the others' records.
        if (rng() % 4 == 0) {
            int n = 0;
            for (eng::Status t = eng::Mstep(&u.f, 2, 3); t == 0 && n < 30; t = eng::Mstep(&u.f, 2, 1), ++n)
                (void)eng::Mread(&u.f, u.list);   // others' changes under way may answer anything
        }
        const unsigned r = rng() % 10;
        char kind = mine.size() < 15 || r < 4 ? 'A' : (r < 8 ? 'U' : 'R');
        std::string key;
        if (kind == 'A') {
            char k[16];
            std::snprintf(k, sizeof k, "P%dN%05d", p, log.next_number++);
            key = k;
        } else {
            key = mine[rng() % mine.size()];
        }
        const int32_t v = int32_t(rng() % 100000);
        append(fd, "I " + std::string(1, kind) + " " + key + " " + std::to_string(v) + "\n");
        if (kind == 'A') {
            u.set(key, p, v);
            s = eng::Madd(&u.f, u.list);
        } else {
            s = eng::Mfind(&u.f, 1, key.c_str(), 'S', 1);
            if (s == 0) s = eng::Msetrec(&u.f);
            if (s == 0) s = eng::Mread(&u.f, u.list);
            if (s == 0) {
                u.set(key, p, v);
                s = kind == 'U' ? eng::Mupdate(&u.f, u.list) : eng::Mdelete(&u.f, u.list);
            }
            (void)eng::Mfreerec(&u.f);   // the change's own answer is what the log keeps
        }
        append(fd, s == 0 ? "D\n" : "F\n");
        if (s == 0 && kind == 'A') mine.push_back(key);
        if (s == 0 && kind == 'R') mine.erase(std::find(mine.begin(), mine.end(), key));
    }
}

TEST(Kill, FourProcessesKilledAtRandom) {
    tsup::TempDir dir{"kill"};
    const std::string path = dir.file("SHARED.DAT");
    {
        User u;
        ASSERT_EQ(eng::Mcreate(&u.f, path.c_str(), u.buf, sizeof u.buf, 'S', 1, nullptr), 0);
        ASSERT_EQ(eng::Mclose(&u.f), 0);
    }
    const std::string d = dir.path().string();
    unsigned seed = 1;
    auto start = [&](int p) {
        const pid_t pid = ::fork();
        if (pid == 0) child(path, d, p, seed);
        ++seed;
        return pid;
    };
    pid_t pids[processes];
    for (int p = 0; p < processes; ++p) pids[p] = start(p);
    std::mt19937 rng(7);
    int kills = 0;
    bool marked = false;
    const auto end = std::chrono::steady_clock::now() + run_time;
    std::string failure;
    while (std::chrono::steady_clock::now() < end && failure.empty()) {
        ::usleep(useconds_t(2000 + rng() % 15000));
        const int p = int(rng() % processes);
        ::kill(pids[p], SIGKILL);
        int status = 0;
        ::waitpid(pids[p], &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
            marked = true;
            break;
        }
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
            std::ifstream in(dir.file("FAIL" + std::to_string(p)));
            std::getline(in, failure);
            failure = "process " + std::to_string(p) + " ended with " + std::to_string(status) + ": " + failure;
            break;
        }
        ++kills;
        pids[p] = start(p);
    }
    for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(failure, "");
    std::printf("[ kills    ] %d processes killed and restarted%s\n", kills,
                marked ? "; the file was marked as interrupted" : "");
    if (!marked) {
        EXPECT_GT(kills, 100);
    }

    // The end: every process's acknowledged records are there; the file checks
    // clean, or a rebuild makes it clean and keeps them.
    auto verify_all = [&](const std::string& file) {
        User u;
        if (eng::Mopen(&u.f, file.c_str(), u.buf, sizeof u.buf, 'E', 2, nullptr) != 0) return std::string("no open");
        for (int p = 0; p < processes; ++p) {
            const std::string why = verify(u, read_log(dir.file("LOG" + std::to_string(p))));
            if (!why.empty()) return why;
        }
        return std::string();
    };
    // Every change goes through the journal: a kill leaves nothing for a rebuild.
    EXPECT_FALSE(marked) << "a file marked as interrupted";
    if (marked) {
        const std::string rebuilt = dir.file("NEW.DAT");
        ASSERT_EQ(eng::cbuild(path.c_str(), rebuilt.c_str(), nullptr), 0);
        EXPECT_EQ(verify_all(rebuilt), "");
        return;
    }
    EXPECT_EQ(verify_all(path), "");
    size_t damaged = 0, mixed = 0;
    for (int p = 0; p < processes; ++p) {
        const Log log = read_log(dir.file("LOG" + std::to_string(p)));
        damaged += log.damaged.size();
        mixed += log.mixed.size();
    }
    std::printf("[ kills    ] %zu records left unreadable by a cut change, %zu cut adds whose key names another record\n",
                damaged, mixed);
    EXPECT_EQ(damaged + mixed, 0u) << "a cut change left part of itself";
    std::vector<std::string> problems;
    (void)rf::check_file(path, nullptr, &problems);
    // A killed holder leaves its record locks by design; the next shared
    // open under its slot number removes them. Anything else needs a rebuild.
    std::erase_if(problems, [](const std::string& p) { return p.find("which no user holds (stale)") != std::string::npos; });
    const int checked = problems.empty() ? 0 : 1;
    EXPECT_EQ(checked, 0) << "the file needs a rebuild: " << (problems.empty() ? "" : problems[0]);
    if (damaged > 0) {
        EXPECT_NE(checked, 0) << "damage that check does not see";
    }
    if (checked != 0) {
        std::printf("[ kills    ] check: %s; rebuilt\n", problems[0].c_str());
        const std::string rebuilt = dir.file("NEW.DAT");
        ASSERT_EQ(eng::cbuild(path.c_str(), rebuilt.c_str(), nullptr), 0);
        EXPECT_EQ(verify_all(rebuilt), "");
        problems.clear();
        EXPECT_EQ(rf::check_file(rebuilt, nullptr, &problems), 0) << (problems.empty() ? "" : problems[0]);
    }
}

}  // namespace
