#pragma once
// What the writer needs of a face beyond text::FaceInfo, read once from the font's own tables
// and kept for the process (faces live as long): the glyph widths of the W array, the character
// each glyph stands for in the ToUnicode CMap, the font program's kind and the descriptor's
// numbers.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Layout.h"

struct hb_face_t;

namespace pdf {

enum class Program {
    TrueType, // glyf outlines: CIDFontType2 with FontFile2
    Cff,      // CFF outlines: CIDFontType0 with FontFile3 /CIDFontType0C
    Cff2,     // CFF2 outlines, which no PDF holds: drawn into a CFF for CIDFontType0
    None,     // no outlines a PDF can embed (colour bitmaps only)
};

struct FaceData {
    const text::FaceInfo* info = nullptr;
    hb_face_t* face = nullptr;
    Program program = Program::None;
    unsigned glyphCount = 0;
    // Advances in thousandths of an em, rounded: what the W array says and what content
    // streams position from.
    std::vector<std::uint16_t> widths;
    // The smallest character whose cmap entry is the glyph (0: none). A glyph drawn for
    // exactly that character needs nothing but the ToUnicode CMap.
    std::vector<char32_t> character;
    std::string postScriptName;
    // Thousandths of an em, y up.
    int bbox[4] = {0, 0, 0, 0};
    int ascent = 0, descent = 0, capHeight = 0;
    double italicAngle = 0;
    int flags = 0;
    int stemV = 0;
    // The .notdef glyph as a Type3 glyph procedure in thousandths of an em: how a box for a
    // character without a font looks.
    std::string box;

    int width(std::uint32_t glyph) const { return glyph < widths.size() ? widths[glyph] : 0; }
    char32_t characterOf(std::uint32_t glyph) const {
        return glyph < character.size() ? character[glyph] : 0;
    }
    // For a glyph without a character of its own (none, or a compatibility form such as an
    // Arabic presentation form): the one letter of the joining scripts (Arabic, Syriac, N'Ko,
    // Mongolian, ...) that the font's substitutions turn into it, its initial, medial or final
    // form; 0 where none or several do. The ToUnicode CMap maps the glyph to that letter, so
    // the letter drawn as that glyph needs no ActualText. Read on first asking, from any
    // thread.
    char32_t formOf(std::uint32_t glyph) const {
        if (!formsRead_.load(std::memory_order_acquire)) [[unlikely]]
            readForms();
        return glyph < forms_.size() ? forms_[glyph] : 0;
    }
    // What the ToUnicode CMap gives for the glyph.
    char32_t mappedTo(std::uint32_t glyph) const {
        const char32_t own = characterOf(glyph);
        if (own && !compatibilityForm(own)) return own;
        const char32_t letter = formOf(glyph);
        return letter ? letter : own;
    }
    // Whether the CMap gives back c (not 0) for the glyph: most glyphs, their own character.
    bool standsFor(std::uint32_t glyph, char32_t c) const {
        const char32_t own = characterOf(glyph);
        if (own == c && !compatibilityForm(c)) [[likely]]
            return true;
        return mappedTo(glyph) == c;
    }
    // Characters that fonts map to the glyph of another character: radicals and compatibility
    // ideographs (to the ideograph), presentation forms (to the letters), full and half widths,
    // private use.
    static bool compatibilityForm(char32_t c) {
        // The letters and the ideographs first: none of them.
        if (c < 0x2E80) return false;
        if (c < 0x3400) return c <= 0x2FDF || c >= 0x3300;
        if (c < 0xE000) return false;
        if (c < 0x10000)
            return c <= 0xF8FF || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFB00 && c <= 0xFDFF) ||
                   (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFE70 && c <= 0xFEFF) ||
                   (c >= 0xFF00 && c <= 0xFFEF);
        return (c >= 0x2F800 && c <= 0x2FA1F) || c >= 0xF0000;
    }

private:
    void readForms() const;
    mutable std::mutex formsMutex_;
    mutable std::atomic<bool> formsRead_{false};
    mutable std::vector<char32_t> forms_;
};

// The face's data, read on first use (from any thread; later calls return the same object).
const FaceData& faceData(const text::FaceInfo& face);

} // namespace pdf
