#pragma once
#include <string>

// The English name of a script from its ISO 15924 code ("Thai", "Old Italic"; "Unknown" for
// "Zzzz"), or the code itself where it names no script known here.
std::string ScriptName(const std::string& iso15924);
