/*
 * Looks the code up among ICU's script property values and takes that value's long name; if either
 * lookup fails, the input comes back unchanged.
 */
#include "ScriptNames.h"

#include <algorithm>
#include <unicode/uchar.h>

std::string ScriptName(const std::string& iso15924) {
    const int script = u_getPropertyValueEnum(UCHAR_SCRIPT, iso15924.c_str());
    if (script == UCHAR_INVALID_CODE) return iso15924;
    const char* name = u_getPropertyValueName(UCHAR_SCRIPT, script, U_LONG_PROPERTY_NAME);
    if (!name) return iso15924;
    // Unicode's names join their words with underscores.
    std::string out = name;
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}
