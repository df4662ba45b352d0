// The printer ports under the report output: the host's device when there is
// a writable one, else the file "LPT<n+1>"; the BIOS status they show.
#include "fixture.h"

#include "kit/printer.h"
#include "platform/faults.h"

namespace {

using std::string;

class PrinterPort : public ReportTest {
protected:
    static uint8_t send(int port, const string& bytes) {
        return kit::printer_write(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
};

TEST_F(PrinterPort, WithoutADeviceBytesAreAppendedToTheLptFile) {
    write_file("LPT2", "kept|");
    EXPECT_EQ(kit::printer_status(1), kit::printer_ready_status);
    EXPECT_EQ(send(1, "one "), kit::printer_ready_status);
    EXPECT_EQ(send(1, "two"), kit::printer_ready_status);
    EXPECT_TRUE(kit::printer_release(1));
    EXPECT_EQ(send(1, "|three"), kit::printer_ready_status);
    EXPECT_TRUE(kit::printer_release(1));
    EXPECT_EQ(read_file("LPT2"), "kept|one two|three");

    EXPECT_EQ(send(0, "new"), kit::printer_ready_status) << "a missing file is made";
    EXPECT_TRUE(kit::printer_release(0));
    EXPECT_EQ(read_file("LPT1"), "new");
}

TEST_F(PrinterPort, AWritableDeviceTakesTheBytes) {
    // Stand-ins for the host's devices: "dev_lp0" is one, "dev_lp1" cannot be
    // written (a directory), so port 1 falls back to its file.
    plat::set_printer_device_prefix(dir.file("dev_lp").c_str());
    write_file("dev_lp0", "");
    fs::create_directory("dev_lp1");
    EXPECT_EQ(send(0, "to device"), kit::printer_ready_status);
    EXPECT_EQ(send(1, "to file"), kit::printer_ready_status);
    EXPECT_TRUE(kit::printer_release(0));
    EXPECT_TRUE(kit::printer_release(1));
    EXPECT_EQ(read_file("dev_lp0"), "to device");
    EXPECT_FALSE(fs::exists("LPT1"));
    EXPECT_EQ(read_file("LPT2"), "to file");
}

TEST_F(PrinterPort, AUselessPortShowsTheTimeOutBit) {
    fs::create_directory("LPT1");   // neither a device nor a file that can be written
    const uint8_t status = kit::printer_status(0);
    EXPECT_EQ(status, kit::printer_time_out_status);
    EXPECT_TRUE(status & kit::printer_bit::time_out);
    EXPECT_EQ(send(0, "lost"), kit::printer_time_out_status);
    EXPECT_EQ(kit::printer_status(-1), kit::printer_time_out_status);
}

TEST_F(PrinterPort, AFullDiskUnderThePortFileIsATimeOut) {
    plat::FaultFiles faults;
    plat::set_files(&faults);
    EXPECT_EQ(send(0, "abc"), kit::printer_ready_status);
    faults.disk_full(plat::FaultFiles::nth(1).keeping(1));
    EXPECT_EQ(send(0, "def"), kit::printer_time_out_status);
    EXPECT_EQ(send(0, "g"), kit::printer_ready_status) << "the next byte goes after what got through";
    EXPECT_TRUE(kit::printer_release(0));
    EXPECT_EQ(read_file("LPT1"), "abcdg");
}

}  // namespace
