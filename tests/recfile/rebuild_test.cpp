// recfile rebuild: a file whose interior nodes were overwritten with zeros
// comes back whole (either byte order, update marker set or not), passes check
// and dumps the same records; an existing NEW is never written over. The
// salvage keeps every record of a file with a broken leaf chain, and of a file
// cut off after any write of a node split every record complete before the cut.
#include "fixture.h"
#include "engine/addresses.h"
#include "engine/rebuild.h"
#include "platform/faults.h"
#include "recfile/dump.h"
#include "recfile/salvage.h"

namespace rft {
namespace {

using ixt::RawFile;

size_t at_block(int32_t n) { return 1024 * (size_t(n) + 1); }

std::string dump_of(const std::string& path, int key, rf::Format format = rf::Format::csv) {
    rf::DumpOptions o;
    o.layout = rf::find_layout("inventory");
    o.key = key;
    o.format = format;
    std::ostringstream out, err;
    EXPECT_EQ(rf::dump(path, o, out, err), 0) << err.str();
    return out.str();
}

// Address -> JSON line of every record of the file.
std::map<int, std::string> records_of(const std::string& path) {
    std::map<int, std::string> out;
    std::istringstream in(dump_of(path, 19, rf::Format::jsonl));
    for (std::string line; std::getline(in, line);) out[std::stoi(line.substr(line.find(':') + 1))] = line;
    return out;
}

struct RebuildTest : ::testing::Test {
    tsup::TempDir dir;
};

struct ZeroCase {
    const char* name;
    int16_t byte_order;
    bool marker;
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }

class ZeroedInterior : public RebuildTest, public ::testing::WithParamInterface<ZeroCase> {};

TEST_P(ZeroedInterior, RebuildRecoversEveryRecord) {
    const ZeroCase c = GetParam();
    const std::string old_path = dir.file("Invent.dat"), new_path = dir.file("Invent.new");
    const Made m = make_inventory(old_path, c.byte_order, 3, 1200, true);
    const std::string before = dump_of(old_path, 1);
    const std::string before_by_address = dump_of(old_path, 19);

    Bytes b = slurp(old_path);
    const RawFile raw(old_path);
    int zeroed = 0;
    for (int32_t n = 0; n < int32_t(raw.blocks()); ++n) {
        if (raw.node(n).level > 0) {
            std::fill(b.begin() + long(at_block(n)), b.begin() + long(at_block(n) + 1024), 0);
            ++zeroed;
        }
    }
    ASSERT_GT(zeroed, 1);
    if (c.marker) {
        b[1010] = 0xBD;
        b[1011] = 0x33;
    }
    spill(old_path, b);
    EXPECT_EQ(rf::check_file(old_path, nullptr, nullptr), 1);
    if (c.marker) {
        bf::Fcb f;
        uint8_t buf[1024];
        ASSERT_EQ(eng::Mopen(&f, old_path.c_str(), buf, sizeof buf, 'E', 1, nullptr), -40);
    }

    const ToolRun r = recfile({"rebuild", old_path, new_path, "--layout", "inventory"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::vector<std::string> problems;
    EXPECT_EQ(rf::check_file(new_path, "inventory", &problems), 0) << joined(problems);
    EXPECT_EQ(dump_of(new_path, 1), before);
    EXPECT_EQ(dump_of(new_path, 19), before_by_address);
    EXPECT_EQ(RawFile(new_path).header(44), raw.header(44)) << "next record address taken over";

    // The rebuilt file is the engine's: the records read back through it.
    bf::Fcb f;
    uint8_t buf[1024];
    ASSERT_EQ(eng::Mopen(&f, new_path.c_str(), buf, sizeof buf, 'S', 2, nullptr), 0);
    size_t n = 0;
    for (eng::Status s = eng::Mstep(&f, 1, 3); s == 0; s = eng::Mstep(&f, 1, 1)) {
        ASSERT_EQ(eng::Mread(&f, dict::inventory_fields), 0);
        EXPECT_EQ(m.items.count(dict::inventory_rec.item_key), 1u);
        ++n;
    }
    EXPECT_EQ(n, m.items.size());
    EXPECT_EQ(eng::Mclose(&f), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZeroedInterior,
                         ::testing::Values(ZeroCase{"lsb", 1, false}, ZeroCase{"msb_first", 2, false},
                                           ZeroCase{"update_marker_set", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RebuildTest, AnAddressBothFreeAndHoldingARecordStaysTheRecords) {
    // What an add cut short between its record and its free-list change leaves.
    const std::string old_path = dir.file("Invent.dat"), new_path = dir.file("Invent.new");
    make_inventory(old_path, 1, 8, 300, true);
    const std::map<int, std::string> before = records_of(old_path);
    ASSERT_FALSE(before.empty());
    const int32_t taken = before.rbegin()->first;
    {
        bf::Fcb f;
        static uint8_t buf[1024];
        ASSERT_EQ(eng::Mopen(&f, old_path.c_str(), buf, sizeof buf, 'E', 2, nullptr), 0);
        ASSERT_EQ(eng::give_back_address(f, taken), 0);
        ASSERT_EQ(eng::Mclose(&f), 0);
    }
    std::vector<std::string> problems;
    ASSERT_NE(rf::check_file(old_path, nullptr, &problems), 0);

    eng::RebuildCounts counts;
    ASSERT_EQ(eng::cbuild(old_path.c_str(), new_path.c_str(), nullptr, &counts), 0);
    EXPECT_EQ(counts.taken_free, 1);
    problems.clear();
    EXPECT_EQ(rf::check_file(new_path, nullptr, &problems), 0) << (problems.empty() ? "" : problems[0]);
    EXPECT_EQ(records_of(new_path), before);

    // The next add does not take the record's address.
    bf::Fcb f;
    static uint8_t buf[1024];
    ASSERT_EQ(eng::Mopen(&f, new_path.c_str(), buf, sizeof buf, 'E', 2, nullptr), 0);
    for (int i = 0; i < 50; ++i) {
        const int32_t got = eng::take_address(f);
        ASSERT_GT(got, 0);
        EXPECT_NE(got, taken) << i;
    }
    ASSERT_EQ(eng::Mclose(&f), 0);
}

TEST_F(RebuildTest, NeverWritesOverAnExistingFile) {
    const std::string old_path = dir.file("Invent.dat"), new_path = dir.file("Invent.new");
    make_inventory(old_path, 1, 4, 50, false);
    spill(new_path, Bytes{'k', 'e', 'e', 'p'});
    for (const auto& args : {std::vector<std::string>{"rebuild", old_path, new_path},
                             std::vector<std::string>{"rebuild", "--salvage", old_path, new_path}}) {
        const ToolRun r = recfile(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(new_path), std::string::npos) << r.err;
        EXPECT_EQ(slurp(new_path), (Bytes{'k', 'e', 'e', 'p'}));
    }
    spill(dir.file("Other.new.lost"), Bytes{'x'});
    EXPECT_EQ(recfile({"rebuild", "--salvage", old_path, dir.file("Other.new")}).status, 2);
    EXPECT_FALSE(plat::files().exists(dir.file("Other.new").c_str()));
}

TEST_F(RebuildTest, SalvageOfABrokenLeafChainKeepsEveryRecord) {
    const std::string old_path = dir.file("Invent.dat"), new_path = dir.file("Invent.new");
    make_inventory(old_path, 1, 6, 800, true);
    const std::map<int, std::string> before = records_of(old_path);
    Bytes b = slurp(old_path);
    const RawFile raw(old_path);
    int broken = 0;
    for (int32_t n = 0; n < int32_t(raw.blocks()) && broken < 3; ++n) {
        const ixt::RawNode node = raw.node(n);
        if (node.level == 0 && node.right != -1 && n % 3 == 0) {
            for (size_t i = 4; i < 12; ++i) b[at_block(n) + i] = 0xFF;   // right and left: none
            ++broken;
        }
    }
    ASSERT_EQ(broken, 3);
    spill(old_path, b);
    ASSERT_EQ(rf::check_file(old_path, nullptr, nullptr), 1);

    const ToolRun r = recfile({"rebuild", "--salvage", old_path, new_path, "--layout", "inventory"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_FALSE(plat::files().exists((new_path + ".lost").c_str()));
    EXPECT_EQ(records_of(new_path), before);
}

// Records every write to the files, to replay any prefix of them.
class WriteLog : public plat::FaultFiles {
public:
    struct Write {
        uint64_t offset;
        Bytes bytes;
    };
    std::vector<Write> writes;
    plat::Handle only = plat::no_handle;   // the record file's handle once known (its journal is left out)
    plat::Err write_at(plat::Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override {
        const auto* p = static_cast<const uint8_t*>(buf);
        if (only == plat::no_handle || h == only) writes.push_back({offset, Bytes(p, p + n)});
        return FaultFiles::write_at(h, offset, buf, n, done);
    }
};

TEST_F(RebuildTest, SalvageAfterACutInANodeSplitKeepsEveryCompleteRecord) {
    const std::string path = dir.file("Invent.dat");
    {
        bf::Fcb f;
        uint8_t buf[1024];
        ASSERT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', 1, nullptr), 0);
        ASSERT_EQ(eng::Mclose(&f), 0);
    }
    const Bytes empty = slurp(path);

    // Adds in random key order, every node written at once (write mode 3).
    WriteLog log;
    plat::Files* prev = plat::set_files(&log);
    std::vector<size_t> done_at;   // writes made when record i + 1 was complete
    {
        bf::Fcb f;
        uint8_t buf[1024];
        EXPECT_EQ(eng::Mopen(&f, path.c_str(), buf, sizeof buf, 'E', 2, nullptr), 0);
        log.only = f.handle;
        std::mt19937 rng(77);
        for (int i = 0; i < 90; ++i) {
            fill_record(random_item(rng, int(rng() % 100000)));
            EXPECT_EQ(eng::Madd(&f, dict::inventory_fields), 0);
            done_at.push_back(log.writes.size());
        }
        EXPECT_EQ(eng::Mclose(&f), 0);
    }
    plat::set_files(prev);
    const std::map<int, std::string> final_records = records_of(path);
    ASSERT_EQ(final_records.size(), 90u);

    // Cut points: after each write of a split, from the new node on.
    std::set<size_t> cuts;
    int64_t highest = -1;
    for (size_t i = 0; i < log.writes.size(); ++i) {
        const WriteLog::Write& w = log.writes[i];
        if (w.bytes.size() != 1024 || w.offset < 1024) continue;
        const int64_t block = int64_t(w.offset / 1024) - 1;
        const bool zero = std::all_of(w.bytes.begin(), w.bytes.end(), [](uint8_t x) { return x == 0; });
        if (zero) continue;   // spare blocks
        if (block > highest) {
            for (size_t k = i + 1; k <= i + 5 && k <= log.writes.size(); ++k) cuts.insert(k);
            highest = block;
        }
    }
    ASSERT_GT(cuts.size(), 40u);

    const std::string cut_path = dir.file("Cut.dat"), new_path = dir.file("Cut.new");
    for (size_t k : cuts) {
        SCOPED_TRACE("cut after write " + std::to_string(k));
        Bytes b = empty;
        for (size_t i = 0; i < k; ++i) {
            const WriteLog::Write& w = log.writes[i];
            if (b.size() < w.offset + w.bytes.size()) b.resize(w.offset + w.bytes.size());
            std::copy(w.bytes.begin(), w.bytes.end(), b.begin() + long(w.offset));
        }
        spill(cut_path, b);
        std::remove(new_path.c_str());
        std::remove((new_path + ".lost").c_str());
        rf::SalvageResult sr;
        ASSERT_EQ(rf::salvage(cut_path, new_path, rf::find_layout("inventory"), &sr), 0);
        std::vector<std::string> problems;
        EXPECT_EQ(rf::check_file(new_path, "inventory", &problems), 0) << joined(problems);
        const std::map<int, std::string> kept = records_of(new_path);
        for (size_t i = 0; i < done_at.size() && done_at[i] <= k; ++i) {
            const int addr = int(i) + 1;
            ASSERT_EQ(kept.count(addr), 1u) << "record " << addr << " complete before the cut";
            EXPECT_EQ(kept.at(addr), final_records.at(addr));
        }
        for (const auto& [addr, line] : kept) EXPECT_EQ(line, final_records.at(addr)) << "record " << addr;
        if (!sr.lost.empty()) {
            // Only records whose add the cut interrupted can be found in blocks alone.
            for (int32_t a : sr.lost) EXPECT_TRUE(size_t(a) > done_at.size() || done_at[size_t(a) - 1] > k) << a;
        }
    }
}

}  // namespace
}  // namespace rft
