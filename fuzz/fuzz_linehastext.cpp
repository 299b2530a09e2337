// LineHasText: true exactly when a character other than space and tab exists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "Pagepairu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find_first_not_of(" \t");
    const bool wantText = first != std::string::npos;
    FUZZ_CHECK(LineHasText(input) == wantText, Escaped(input));
    return 0;
}
