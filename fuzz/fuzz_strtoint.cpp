// StrToInt against a reference written from the rule, not from the code: blanks, a sign,
// decimal digits or "$" and hex digits, a value that fits 32 bits, nothing else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "platform/SysUtils.h"

namespace {
std::optional<std::int64_t> reference(const std::string& s) {
    std::string rest = s;
    rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size()
                                                                   : rest.find_first_not_of(' '));
    int sign = 1;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        if (rest[0] == '-') sign = -1;
        rest.erase(0, 1);
    }
    int base = 10;
    if (!rest.empty() && rest[0] == '$') {
        base = 16;
        rest.erase(0, 1);
    }
    const std::string digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (rest.empty() || rest.find_first_not_of(digits) != std::string::npos) return std::nullopt;
    // Leading zeros never change the value; what is left must be short enough to compute.
    rest.erase(0, rest.find_first_not_of('0') == std::string::npos ? rest.size() - 1
                                                                   : rest.find_first_not_of('0'));
    if (rest.size() > 10) return std::nullopt;
    const std::int64_t value = std::stoll(rest, nullptr, base) * sign;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int64_t> want = reference(s);
    try {
        const int got = StrToInt(s);
        FUZZ_CHECK(want.has_value(), Escaped(s) + " accepted as " + std::to_string(got));
        FUZZ_CHECK(got == *want,
                   Escaped(s) + " gave " + std::to_string(got) + ", want " + std::to_string(*want));
        // The way back: IntToStr writes what StrToInt reads as the same number.
        FUZZ_CHECK(StrToInt(IntToStr(got)) == got, "IntToStr round trip of " + std::to_string(got));
    } catch (const EConvertError& e) {
        FUZZ_CHECK(!want.has_value(), Escaped(s) + " refused, want " + std::to_string(*want));
        FUZZ_CHECK(e.Message() ==
                       UpToNul("'" + CutForMessage(s) + "' is not a valid integer value"),
                   "message " + Escaped(e.Message()));
    }
    return 0;
}
