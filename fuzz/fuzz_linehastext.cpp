// LineHasText: true exactly when a character other than space and tab exists; the tabs of
// the blank prefix become spaces and everything from the first other character stays.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "Pagepairu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find_first_not_of(" \t");
    const bool wantText = first != std::string::npos;
    std::string want = input;
    for (std::size_t i = 0; i < (wantText ? first : input.size()); ++i)
        want[i] = ' ';

    std::string line = input;
    const bool got = LineHasText(line);
    FUZZ_CHECK(got == wantText, Escaped(input));
    FUZZ_CHECK(line == want, Escaped(input) + " became " + Escaped(line));
    // A second call finds the same answer and changes nothing more.
    FUZZ_CHECK(LineHasText(line) == got && line == want, "not idempotent on " + Escaped(input));
    return 0;
}
