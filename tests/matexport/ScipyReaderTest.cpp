// A MAT-file written by the export, read back by a real MAT reader
// (scipy.io.loadmat, as MATLAB users' Python colleagues would read it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "MatTestSupport.h"
#include "matexport/ExportHeader.h"
#include "support/TestSupport.h"

namespace qtx::test {
namespace {

// A full path, so the search path plays no part in which interpreter runs.
constexpr const char* Python = "/usr/bin/python3";

// Exits 0 when every value matches, otherwise prints what differs.
constexpr const char* CheckScript = R"PY(
import sys
import numpy as np
import scipy.io

m = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)

def text(name, column=0):
    return ''.join(m[name][:, column]).rstrip('\x00')

checks = [
    ('l_FileOfs', m['l_FileOfs'].dtype == np.int32 and m['l_FileOfs'][0, 0] == 29320),
    ('l_fs', m['l_fs'].dtype == np.float32 and m['l_fs'][0, 0] == np.float32(12.5)),
    ('l_ns', m['l_ns'][0, 0] == 300),
    ('l_nc', m['l_nc'][0, 0] == 3),
    ('SampleFormat', text('SampleFormat') == 'float32'),
    ('BinRange', m['BinRange'][0, 0] == 2.0),
    ('date', [int(m[k][0, 0]) for k in ('l_year', 'l_month', 'l_day', 'l_hour', 'l_min', 'l_sec', 'l_msec')]
             == [2020, 2, 29, 12, 34, 56, 789]),
    ('l_comment', m['l_comment'].shape == (30, 1) and text('l_comment') == 'read back by scipy'),
    ('l_name', m['l_name'].shape == (15, 3)
               and [text('l_name', j) for j in range(3)] == ['volt', 'ABCDEFGHIJKLMNO', 'x']),
    ('l_unit', m['l_unit'].shape == (7, 3) and [text('l_unit', j) for j in range(3)] == ['V', 'mV/Pa.s', 'A']),
    ('l_inf', m['l_inf'].shape == (1, 3) and list(m['l_inf'][0]) == [np.float32(-10), np.float32(0.001), np.float32(-1)]),
    ('l_sup', list(m['l_sup'][0]) == [10, 5, 1]),
    ('l_ne', m['l_ne'][0, 0] == 2),
    ('l_ev', m['l_ev'].dtype == np.int32 and m['l_ev'].shape == (1, 2) and list(m['l_ev'][0]) == [1, 2147483647]),
]
bad = [name for name, ok in checks if not ok]
if bad:
    print('mismatch:', bad)
    for name in bad:
        key = name if name in m else None
        if key:
            print(name, repr(m[key]))
    sys.exit(1)
)PY";

// Tries the very imports the script needs. A missing interpreter also gives a nonzero status, so
// both cases lead to a skip rather than a failure.
bool PythonHasScipy() {
    const std::string cmd = std::string(Python) + " -c 'import scipy.io, numpy' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(ScipyReader, LoadsTheExportedValues) {
    if (!PythonHasScipy()) GTEST_SKIP() << Python << " cannot import scipy";
    TempDir dir;
    TFakeFile f;
    f.DataOffset = 29320;
    f.SampleRate = 12.5;
    f.SampleCount = 300;
    f.ChannelCount = 3;
    f.SampleFormat = 2;
    f.StartTime = platform::EncodeDateTime({2020, 2, 29, 12, 34, 56, 789});
    f.Comment = "read back by scipy";
    // The logical numbers 0, 3 and 200 have gaps, yet the script expects columns 0, 1 and 2: the
    // export packs the channels in use. The 15-letter name and the 7-letter unit fill their fields
    // to the last byte, where no zero ends the text. The limit 0.001 has no exact binary form, so
    // the script compares it after rounding to single precision.
    f.Channels[0] = {KindLinear, "volt", "V", -10.0, 10.0};
    f.Channels[3] = {KindReciprocal, "ABCDEFGHIJKLMNO", "mV/Pa.s", 0.001, 5.0};
    f.Channels[200] = {KindLinear, "x", "A", -1.0, 1.0};
    // 2147483647 is the largest value a signed 32-bit element holds, and must arrive unchanged in
    // l_ev.
    f.SetEvents({1, 2147483647});
    // The name given ends in .QTX, while the script below opens rec.MAT: the export replaces the
    // extension.
    ASSERT_TRUE(ExportHeader(dir.File("rec.QTX"), &f));

    const std::string script = dir.File("check.py");
    Bytes text;
    text.Str(CheckScript);
    WriteAll(script, text.Data);
    // Error output is joined to normal output, so a Python traceback shows up in the test log
    // beside the list of mismatches.
    const std::string cmd = std::string(Python) + " " + script + " " + dir.File("rec.MAT") + " 2>&1";
    // The status is nonzero both when a value differs and when loadmat itself raises an exception.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace qtx::test
