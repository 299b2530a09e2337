// The rules of the Unicode bidi algorithm that a left-to-right paragraph without explicit
// controls, isolates, brackets or separators needs: one level run at level 0 from sos L to
// eos L, weak types resolved (W1-W7), neutrals (N1, N2), implicit levels (I1) and the trailing
// white space reset (L1), as fribidi does them.
#include "Bidi.h"

#include <algorithm>
#include <cstdint>

namespace text {
namespace {

enum Type : std::uint8_t { L, R, AL, EN, ES, ET, AN, CS, NSM, WS, ON };

// False for the types that take the rules left out here.
bool simpleType(FriBidiCharType t, Type& out) {
    switch (t) {
    case FRIBIDI_TYPE_LTR:
        out = L;
        return true;
    case FRIBIDI_TYPE_RTL:
        out = R;
        return true;
    case FRIBIDI_TYPE_AL:
        out = AL;
        return true;
    case FRIBIDI_TYPE_EN:
        out = EN;
        return true;
    case FRIBIDI_TYPE_ES:
        out = ES;
        return true;
    case FRIBIDI_TYPE_ET:
        out = ET;
        return true;
    case FRIBIDI_TYPE_AN:
        out = AN;
        return true;
    case FRIBIDI_TYPE_CS:
        out = CS;
        return true;
    case FRIBIDI_TYPE_NSM:
        out = NSM;
        return true;
    case FRIBIDI_TYPE_WS:
        out = WS;
        return true;
    case FRIBIDI_TYPE_ON:
        out = ON;
        return true;
    default:
        return false;
    }
}

// The direction a resolved type gives the neutrals next to it: numbers count as R.
Type strongOf(Type t) {
    return t == L ? L : R;
}

} // namespace

bool fribidiLeftToRightLevels(const char32_t* chars, const FriBidiCharType* types, std::size_t n,
                              FriBidiLevel* levels) {
    thread_local std::vector<FriBidiChar> cps;
    thread_local std::vector<FriBidiBracketType> brackets;
    cps.assign(chars, chars + n);
    brackets.resize(n);
    const auto count = static_cast<FriBidiStrIndex>(n);
    fribidi_get_bracket_types(cps.data(), count, types, brackets.data());
    FriBidiParType base = FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(types, brackets.data(), count, &base, levels))
        return true;
    std::fill(levels, levels + n, 0);
    return false;
}

bool leftToRightLevels(const char32_t* chars, const FriBidiCharType* types, std::size_t n,
                       FriBidiLevel* levels) {
    thread_local std::vector<Type> t;
    t.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A bracket pair is resolved by what it holds (N0): fribidi's.
        if (!simpleType(types[i], t[i]) ||
            (t[i] == ON && fribidi_get_bracket(chars[i]) != FRIBIDI_NO_BRACKET))
            return fribidiLeftToRightLevels(chars, types, n, levels);
    }
    // W1: a mark takes the type before it (sos: L).
    Type before = L;
    for (std::size_t i = 0; i < n; ++i) {
        if (t[i] == NSM) t[i] = before;
        before = t[i];
    }
    // W2, W3: European digits after Arabic letters are Arabic numbers; AL is R.
    Type strong = L;
    for (std::size_t i = 0; i < n; ++i) {
        if (t[i] == L || t[i] == R || t[i] == AL)
            strong = t[i];
        else if (t[i] == EN && strong == AL)
            t[i] = AN;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (t[i] == AL) t[i] = R;
    // W4: one separator between two numbers of a kind joins them.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if ((t[i] == ES || t[i] == CS) && t[i - 1] == EN && t[i + 1] == EN)
            t[i] = EN;
        else if (t[i] == CS && t[i - 1] == AN && t[i + 1] == AN)
            t[i] = AN;
    }
    // W5: terminators next to European digits are digits.
    for (std::size_t i = 0; i < n;) {
        if (t[i] != ET) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && t[end] == ET)
            ++end;
        if ((i > 0 && t[i - 1] == EN) || (end < n && t[end] == EN)) std::fill(&t[i], &t[end], EN);
        i = end;
    }
    // W6: other separators and terminators are neutral.
    for (std::size_t i = 0; i < n; ++i)
        if (t[i] == ES || t[i] == ET || t[i] == CS) t[i] = ON;
    // W7: European digits after L (or sos) are L.
    strong = L;
    for (std::size_t i = 0; i < n; ++i) {
        if (t[i] == L || t[i] == R)
            strong = t[i];
        else if (t[i] == EN && strong == L)
            t[i] = L;
    }
    // N1, N2: neutrals between two of one direction take it, others the paragraph's (L);
    // sos and eos are L.
    for (std::size_t i = 0; i < n;) {
        if (t[i] != ON && t[i] != WS) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && (t[end] == ON || t[end] == WS))
            ++end;
        const Type left = i > 0 ? strongOf(t[i - 1]) : L;
        const Type right = end < n ? strongOf(t[end]) : L;
        std::fill(&t[i], &t[end], left == right ? left : L);
        i = end;
    }
    // I1 at level 0.
    for (std::size_t i = 0; i < n; ++i)
        levels[i] = t[i] == L ? 0 : t[i] == R ? 1 : 2;
    // L1: white space at the paragraph's end takes its level.
    for (std::size_t i = n; i-- > 0 && types[i] == FRIBIDI_TYPE_WS;)
        levels[i] = 0;
    return true;
}

} // namespace text
