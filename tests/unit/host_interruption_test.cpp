#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/host.hpp"
#include "tests/support/system_call_faults.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

struct Interruption {
    const char* label;
    int signal_number;
    std::string status_line;  // shown when the signal comes; empty: none
};

void PrintTo(const Interruption& interruption, std::ostream* out)
{
    *out << interruption.label;
}

// Wider than the terminals most have, so that its blanking takes more than
// one write.
const std::string WIDE_LINE = "nimbex: " + std::string(292, '#');

const Interruption INTERRUPTIONS[] = {
    {"Interrupt", SIGINT, "nimbex: 1 app, 2 files, 5.0 B copied, app 10"},
    {"Termination", SIGTERM, WIDE_LINE},
    {"HangUp", SIGHUP, ""},
};

class InterruptedCopy : public testing::TestWithParam<Interruption> {};

// The staging file has a name from its start, as on hosts without unnamed
// files, and holds some bytes of the copy when the signal comes.
TEST_P(InterruptedCopy, EndsByTheSignalWithoutAStagingFileOrAStatusLine)
{
    TempDir folder;
    write_file(folder / "save.dat", "earlier copy");
    const Interruption& interruption = GetParam();
    auto interrupt_a_copy = [&] {
        install_interruption_handlers();
        OutputFolder output;
        StagedFile file;
        if (!refuse_unnamed_files() || open_output_folder(folder.path().c_str(), output) ||
            open_staged_file(output, "save.dat", file) || file.staging_name.empty() ||
            write_staged_file(file, "new by", 6))
            std::_Exit(2);
        if (!interruption.status_line.empty())
            show_status_line(interruption.status_line);
        std::raise(interruption.signal_number);
        std::_Exit(3);
    };
    std::size_t width = interruption.status_line.size();
    std::string blanked = width == 0 ? "" : "\r" + interruption.status_line + "\r" + std::string(width, ' ') + "\r";
    EXPECT_EXIT(interrupt_a_copy(), testing::KilledBySignal(interruption.signal_number), testing::Eq(blanked));
    EXPECT_EQ(files_below(folder.path()), (std::map<std::string, std::string>{{"save.dat", "earlier copy"}}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedCopy, testing::ValuesIn(INTERRUPTIONS),
                         [](const testing::TestParamInfo<Interruption>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
