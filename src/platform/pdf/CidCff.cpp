/*
 * Cuts a CID-keyed CFF font down to the glyphs wanted, builds one from finished charstrings, and
 * reads or rewrites a font's charset. Reading goes through Source, whose INDEXes and DICT entries
 * are offsets into the caller's bytes, with Bytes noting a read past the end. Writing lays the
 * parts out in a fixed order: DICT offsets are first put down as five-byte placeholders, so that
 * each part's size is known, and filled in once the positions are added up. The subset runs its
 * charstrings through Flattener twice, to size and then to write them, so both passes must agree.
 */
#include "CidCff.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pdf {
namespace {

// Big-endian reads that cannot run off the data: past the end a read gives 0 and sets bad, which
// nothing here clears, so a caller can do several reads and test bad once after them.
struct Bytes {
    std::string_view data;
    bool bad = false;
    unsigned u8(std::size_t at) {
        if (at >= data.size()) {
            bad = true;
            return 0;
        }
        return static_cast<unsigned char>(data[at]);
    }
    unsigned u16(std::size_t at) { return u8(at) << 8 | u8(at + 1); }
    std::size_t uN(std::size_t at, unsigned n) {
        std::size_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = v << 8 | u8(at + i);
        return v;
    }
};

// An INDEX, read in place.
struct Index {
    // Offsets in the file count from 1, so base is the byte before the item data. With start 10,
    // two items and offSize 1, the offsets lie at 13 to 15, base is 15 and the first item begins
    // at 16.
    std::size_t at = 0, end = 0, count = 0, base = 0;
    unsigned offSize = 0;
    Bytes* b = nullptr;
    bool read(Bytes& bytes, std::size_t start) {
        b = &bytes;
        at = start;
        count = bytes.u16(start);
        if (!count) {
            end = start + 2;
            return !bytes.bad;
        }
        offSize = bytes.u8(start + 2);
        if (offSize < 1 || offSize > 4) return false;
        base = start + 3 + (count + 1) * offSize - 1;
        end = base + bytes.uN(start + 3 + count * offSize, offSize);
        return !bytes.bad && end <= bytes.data.size();
    }
    // The item's bytes [first, second); false where its offsets are out of order or of range.
    bool item(std::size_t i, std::size_t& first, std::size_t& last) const {
        if (i >= count) return false;
        first = base + b->uN(at + 3 + i * offSize, offSize);
        last = base + b->uN(at + 3 + (i + 1) * offSize, offSize);
        // An offset below 1 would point back into the offset array, hence first > base; an empty
        // item, with first equal to last, is allowed.
        return !b->bad && first <= last && last <= end && first > base;
    }
};

// Subroutine numbers are stored less this bias, which keeps them short: in an INDEX of fewer than
// 1240 subroutines the operand -107 calls number 0.
int bias(std::size_t count) {
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

// A DICT's entries: each operator with where its operands start and where it ends, and its
// operands' values (reals as 0: no offset is real).
struct Entry {
    unsigned op; // two-byte operators as 1200 + the second byte
    // The range covers operands and operator together, so an entry can be copied to another DICT
    // byte for byte.
    std::size_t from, to;
    std::vector<long> args;
};

// Operands come before their operator, so values pile up in args until a byte up to 21 closes the
// entry. Operands after the last operator are dropped; a read past the data fails the whole DICT.
std::optional<std::vector<Entry>> readDict(Bytes& b, std::size_t from, std::size_t to) {
    std::vector<Entry> entries;
    std::vector<long> args;
    std::size_t start = from;
    for (std::size_t p = from; p < to;) {
        const unsigned v = b.u8(p);
        if (v <= 21) {
            unsigned op = v;
            if (v == 12) op = 1200 + b.u8(p + 1), ++p;
            ++p;
            entries.push_back({op, start, p, std::move(args)});
            args.clear();
            start = p;
        } else if (v == 28) {
            args.push_back(static_cast<std::int16_t>(b.u16(p + 1)));
            p += 3;
        } else if (v == 29) {
            args.push_back(static_cast<std::int32_t>(b.uN(p + 1, 4)));
            p += 5;
        } else if (v == 30) {
            for (++p; p < to; ++p) {
                const unsigned x = b.u8(p);
                if ((x & 0x0F) == 0x0F || (x >> 4) == 0x0F) break;
            }
            ++p;
            args.push_back(0);
        } else if (v >= 32 && v <= 246) {
            args.push_back(static_cast<long>(v) - 139);
            ++p;
        } else if (v >= 247 && v <= 250) {
            args.push_back((static_cast<long>(v) - 247) * 256 + b.u8(p + 1) + 108);
            p += 2;
        } else if (v >= 251 && v <= 254) {
            args.push_back(-(static_cast<long>(v) - 251) * 256 - b.u8(p + 1) - 108);
            p += 2;
        } else {
            return std::nullopt;
        }
        if (b.bad) return std::nullopt;
    }
    return entries;
}

const Entry* find(const std::vector<Entry>& d, unsigned op) {
    for (const Entry& e : d)
        if (e.op == op) return &e;
    return nullptr;
}

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void put32At(std::string& out, std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
}
// An operand of five bytes, filled in later; returns where its value goes.
std::size_t putPlaceholder(std::string& out) {
    // 29 introduces a 32-bit integer, which keeps its five bytes whatever the value; a shorter
    // form would change the DICT's size once the offset is known, and with it the offset.
    out += static_cast<char>(29);
    const std::size_t at = out.size();
    out.append(4, '\0');
    return at;
}
void putOp(std::string& out, unsigned op);

// The top DICT's offsets that a CID-keyed CFF ends with, as placeholders, and then their values.
struct TopOffsets {
    std::size_t charset, fdSelect, fdArray, charStrings;
};
TopOffsets putTopOffsets(std::string& top) {
    TopOffsets at{};
    at.charset = putPlaceholder(top);
    putOp(top, 15);
    at.fdSelect = putPlaceholder(top);
    putOp(top, 1237);
    at.fdArray = putPlaceholder(top);
    putOp(top, 1236);
    at.charStrings = putPlaceholder(top);
    putOp(top, 17);
    return at;
}
void fillTopOffsets(std::string& top, const TopOffsets& at, std::size_t charset,
                    std::size_t fdSelect, std::size_t fdArray, std::size_t charStrings) {
    put32At(top, at.charset, charset);
    put32At(top, at.fdSelect, fdSelect);
    put32At(top, at.fdArray, fdArray);
    put32At(top, at.charStrings, charStrings);
}
void putOp(std::string& out, unsigned op) {
    if (op >= 1200) {
        out += static_cast<char>(12);
        out += static_cast<char>(op - 1200);
    } else {
        out += static_cast<char>(op);
    }
}

// An INDEX's head (count, offset size, offsets) for items of these bytes.
std::string indexOf(const std::vector<std::string>& items) {
    // The last offset is the total plus 1, and it decides the offset size. Items of 5 and 8 bytes
    // give the offsets 1, 6 and 14 in one byte each, a head of 6 bytes; the caller appends the
    // items themselves.
    std::size_t total = 1;
    for (const std::string& s : items)
        total += s.size();
    const unsigned offSize = total < 0x100 ? 1 : total < 0x10000 ? 2 : total < 0x1000000 ? 3 : 4;
    std::string out;
    put16(out, static_cast<unsigned>(items.size()));
    out += static_cast<char>(offSize);
    std::size_t at = 1;
    const auto offset = [&](std::size_t v) {
        for (unsigned i = offSize; i-- > 0;)
            out += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    offset(at);
    for (const std::string& s : items)
        offset(at += s.size());
    return out;
}

// Glyph ids to CIDs: format 0 (a CID a glyph) or 2 (runs of consecutive CIDs), the smaller.
std::string charsetOf(const std::vector<std::uint16_t>& ids) {
    // Glyph 0 is implied in either format, so the lists start at 1. The ids 0, 5, 6, 7, 20 make
    // two runs, 5 with 2 more and 20 with 0 more, 9 bytes; format 0 also needs 9, and a tie takes
    // format 0.
    std::string ranges(1, '\2');
    for (std::size_t i = 1; i < ids.size();) {
        std::size_t j = i + 1;
        while (j < ids.size() && ids[j] == ids[j - 1] + 1 && j - i < 65536)
            ++j;
        put16(ranges, ids[i]);
        put16(ranges, static_cast<unsigned>(j - i - 1));
        i = j;
    }
    if (ranges.size() < 1 + 2 * (ids.size() - 1)) return ranges;
    std::string charset(1, '\0');
    for (std::size_t i = 1; i < ids.size(); ++i)
        put16(charset, ids[i]);
    return charset;
}

// Writes a Type 2 charstring with every subroutine call replaced by the subroutine's body.
struct Flattener {
    Flattener(Bytes& bytes, const Index& globalSubrs) : b(bytes), global(globalSubrs) {}
    Bytes& b;
    const Index& global;
    const Index* local = nullptr;
    std::string* out = nullptr; // null: only counts
    std::size_t size = 0;
    // Operands stay in their encoded form, and starts holds where each one begins in pending. A
    // subroutine shares both with its caller, so operands pushed on one side of a call serve an
    // operator on the other.
    std::string pending; // operands since the last operator
    std::string width;   // the width a dropped hint carried
    std::vector<std::size_t> starts;
    unsigned stems = 0;
    bool ended = false, widthSeen = false;

    void emit(std::string_view s) {
        if (out) out->append(s);
        size += s.size();
    }
    // The kept width goes out before the pending operands, as a charstring's width is the bottom
    // operand of its first operator.
    void flush() {
        emit(width);
        width.clear();
        emit(pending);
        pending.clear();
        starts.clear();
    }
    // Hints go (the pages are drawn unhinted), but for the width that the first of them may
    // carry as an odd operand: it goes on to the next operator that takes one.
    void dropHint() {
        // Stem operands come in pairs, so an odd count means the first is the width. Of the three
        // operands 500 10 20 the 500 is kept and the pair goes; a following moveto with 5 6 is
        // written with 500 5 6.
        if (!widthSeen && starts.size() % 2)
            width = pending.substr(0, starts.size() > 1 ? starts[1] : pending.size());
        pending.clear();
        starts.clear();
        widthSeen = true;
    }
    bool glyph(Bytes& source, std::size_t from, std::size_t to) {
        pending.clear();
        starts.clear();
        stems = 0;
        ended = false;
        widthSeen = false;
        width.clear();
        return run(source, from, to, 0);
    }
    // The charstring at [from, to) of `c`: a glyph's, or a subroutine's in the font.
    bool run(Bytes& c, std::size_t from, std::size_t to, int depth) {
        // Ten levels is the nesting the Type 2 format allows; the limit also ends a subroutine
        // that calls itself.
        if (depth > 10) return false;
        const std::string_view d = c.data;
        for (std::size_t p = from; p < to && !ended;) {
            const unsigned v = c.u8(p);
            if (c.bad) return false;
            std::size_t len = 0;
            if (v == 28)
                len = 3;
            else if (v >= 32 && v <= 246)
                len = 1;
            else if (v >= 247 && v <= 254)
                len = 2;
            else if (v == 255)
                len = 5;
            if (len) {
                if (p + len > to) return false;
                starts.push_back(pending.size());
                pending.append(d.substr(p, len));
                p += len;
                continue;
            }
            switch (v) {
            case 10:   // callsubr
            case 29: { // callgsubr
                // The number on top of the operands picks the subroutine, and is taken off pending
                // so that it is not written. With 200 subroutines the byte 32 means -107, and the
                // bias of 107 makes it index 0.
                const Index* subrs = v == 10 ? local : &global;
                if (!subrs || starts.empty()) return false;
                std::string_view last = std::string_view(pending).substr(starts.back());
                Bytes n{last};
                long number = 0;
                const unsigned t = n.u8(0);
                if (t == 28)
                    number = static_cast<std::int16_t>(n.u16(1));
                else if (t >= 32 && t <= 246)
                    number = static_cast<long>(t) - 139;
                else if (t >= 247 && t <= 250)
                    number = (static_cast<long>(t) - 247) * 256 + n.u8(1) + 108;
                else if (t >= 251 && t <= 254)
                    number = -(static_cast<long>(t) - 251) * 256 - n.u8(1) - 108;
                else
                    return false;
                pending.resize(starts.back());
                starts.pop_back();
                // The body is read from the font's bytes b even where the glyph's charstring is a
                // separate copy in c.
                const long i = number + bias(subrs->count);
                std::size_t first = 0, end = 0;
                if (i < 0 || !subrs->item(static_cast<std::size_t>(i), first, end) ||
                    !run(b, first, end, depth + 1))
                    return false;
                ++p;
                break;
            }
            case 11: // return
                return true;
            case 14: // endchar
                flush();
                emit(d.substr(p, 1));
                // Stops the callers' loops too, since an endchar may sit in a subroutine.
                ended = true;
                return true;
            case 1:
            case 3:
            case 18:
            case 23: // stem hints
                // Stems are counted even though they are dropped, as their number sets the length
                // of the masks that follow.
                stems += static_cast<unsigned>(starts.size() / 2);
                dropHint();
                ++p;
                break;
            case 19:
            case 20: { // hintmask, cntrmask: an implied vstem first, then the mask's bytes
                stems += static_cast<unsigned>(starts.size() / 2);
                // One operator byte and one bit a stem, rounded up to bytes: 9 stems make 1 + 2 =
                // 3. A wrong count would have the rest of the charstring read from within the
                // mask.
                const std::size_t bytes = 1 + (stems + 7) / 8;
                if (p + bytes > to) return false;
                dropHint();
                p += bytes;
                break;
            }
            case 4:
            case 21:
            case 22: // the movetos: the last place for the width
                widthSeen = true;
                flush();
                emit(d.substr(p, 1));
                ++p;
                break;
            case 12: {
                const unsigned op = c.u8(p + 1);
                // Only the flexes: arithmetic and storage would leave values the flattening
                // does not follow.
                if (op < 34 || op > 37 || p + 2 > to) return false;
                flush();
                emit(d.substr(p, 2));
                p += 2;
                break;
            }
            default:
                if (v == 0 || v == 2 || v == 9 || v == 13 || v == 15 || v == 16 || v == 17)
                    return false; // reserved
                flush();
                emit(d.substr(p, 1));
                ++p;
                break;
            }
        }
        return true;
    }
};

// A CID-keyed CFF opened for reading. The INDEXes keep a pointer to b, so a Source must not be
// copied or moved once read, and the bytes given to read must outlive its use.
struct Source {
    Bytes b;
    Index names, tops, strings, global, charStrings, fdArray;
    std::vector<Entry> top;
    std::size_t fdSelect = 0;
    bool read(std::string_view cff) {
        b.data = cff;
        if (b.u8(0) != 1) return false;
        if (!names.read(b, b.u8(2)) || !tops.read(b, names.end) || tops.count != 1 ||
            !strings.read(b, tops.end) || !global.read(b, strings.end))
            return false;
        std::size_t from = 0, to = 0;
        if (!tops.item(0, from, to)) return false;
        auto dict = readDict(b, from, to);
        if (!dict || dict->empty() || dict->front().op != 1230) return false; // ROS first
        top = std::move(*dict);
        const Entry* cs = find(top, 17);
        const Entry* fda = find(top, 1236);
        const Entry* fds = find(top, 1237);
        if (!cs || !fda || !fds || cs->args.size() != 1 || fda->args.size() != 1 ||
            fds->args.size() != 1)
            return false;
        if (!charStrings.read(b, static_cast<std::size_t>(cs->args[0])) ||
            !fdArray.read(b, static_cast<std::size_t>(fda->args[0])) || !fdArray.count)
            return false;
        fdSelect = static_cast<std::size_t>(fds->args[0]);
        return !b.bad;
    }
    // The font DICT of a glyph; -1 where the FDSelect does not say.
    int fdOf(unsigned gid) {
        const unsigned format = b.u8(fdSelect);
        if (format == 0) return static_cast<int>(b.u8(fdSelect + 1 + gid));
        if (format != 3) return -1;
        const unsigned ranges = b.u16(fdSelect + 1);
        // The last range whose first glyph is at most gid.
        unsigned lo = 0, hi = ranges;
        // Take ranges beginning at 0, 100 and 300, with 500 as the end entry. Glyph 150 leaves lo
        // at 2, one past its range, so next is 300 and the font DICT comes from range 1; glyph 600
        // is not below 500 and gives -1.
        while (lo < hi) {
            const unsigned mid = (lo + hi) / 2;
            if (b.u16(fdSelect + 3 + mid * 3) <= gid)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0 || b.bad) return -1;
        const unsigned next = b.u16(fdSelect + 3 + lo * 3);
        if (gid >= next) return -1;
        return static_cast<int>(b.u8(fdSelect + 3 + (lo - 1) * 3 + 2));
    }
};

} // namespace

// Returns the size of the font handed to write, or 0 on failure. Where read is given, it fetches
// the glyphs' charstrings by their offset in the font; everything else comes from cff.
std::size_t cidCffSubset(std::string_view cff, const std::vector<std::uint16_t>& wanted,
                         const Write& write, const ReadAt& read) {
    Source src;
    if (!src.read(cff)) return 0;
    Bytes& b = src.b;

    // The glyphs, .notdef first: new glyph i is the source's glyph ids[i], and that is its CID.
    // The .notdef keeps its shape only where it is drawn.
    const bool notdefDrawn = !wanted.empty() && wanted.front() == 0;
    // A 0 counts as drawn only at the front of wanted; ids the font does not have are left out
    // without an error. Repeats would stay and give two glyphs one CID.
    std::vector<std::uint16_t> ids{0};
    for (std::uint16_t g : wanted)
        if (g && g < src.charStrings.count) ids.push_back(g);
    std::vector<int> fds(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if ((fds[i] = src.fdOf(ids[i])) < 0 ||
            static_cast<std::size_t>(fds[i]) >= src.fdArray.count)
            return 0;

    // Each font DICT's private DICT and local subroutines.
    struct Fd {
        std::vector<Entry> font, priv;
        std::size_t privFrom = 0, privTo = 0;
        Index subrs;
        bool hasSubrs = false;
    };
    // Every font DICT is kept, used or not, so the numbers in fds hold unchanged in the new
    // FDSelect.
    std::vector<Fd> fdList(src.fdArray.count);
    for (std::size_t f = 0; f < fdList.size(); ++f) {
        Fd& fd = fdList[f];
        std::size_t from = 0, to = 0;
        if (!src.fdArray.item(f, from, to)) return 0;
        auto font = readDict(b, from, to);
        if (!font) return 0;
        fd.font = std::move(*font);
        const Entry* priv = find(fd.font, 18);
        if (!priv || priv->args.size() != 2 || priv->args[0] < 0 || priv->args[1] < 0) return 0;
        // Private's operands are its size, then its offset from the start of the font; the Subrs
        // offset below counts from the private DICT instead.
        fd.privFrom = static_cast<std::size_t>(priv->args[1]);
        fd.privTo = fd.privFrom + static_cast<std::size_t>(priv->args[0]);
        if (fd.privTo > cff.size()) return 0;
        auto p = readDict(b, fd.privFrom, fd.privTo);
        if (!p) return 0;
        fd.priv = std::move(*p);
        if (const Entry* subrs = find(fd.priv, 19)) {
            if (subrs->args.size() != 1 || subrs->args[0] <= 0 ||
                !fd.subrs.read(b, fd.privFrom + static_cast<std::size_t>(subrs->args[0])))
                return 0;
            fd.hasSubrs = true;
        }
    }

    // The charstrings once to size them, once to write them.
    Flattener flat{b, src.global};
    std::vector<std::size_t> ends(ids.size());
    std::string chunk, charString;
    // Both passes go through here: without writing, only the sizes and ends come out; with it, the
    // bytes leave in chunks of about 64 KB, so that the charstrings are not gathered into one
    // string.
    const auto flatten = [&](bool writing) {
        flat.out = writing ? &chunk : nullptr;
        flat.size = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            std::size_t from = 0, to = 0;
            if (!src.charStrings.item(ids[i], from, to)) return false;
            const Fd& fd = fdList[static_cast<std::size_t>(fds[i])];
            flat.local = fd.hasSubrs ? &fd.subrs : nullptr;
            if (i == 0 && !notdefDrawn) {
                flat.emit("\x0e"); // endchar: a .notdef without a shape
            } else if (read) {
                charString.resize(to - from);
                if (!read(from, to - from, charString.data())) return false;
                Bytes one{charString};
                if (!flat.glyph(one, 0, to - from)) return false;
            } else if (!flat.glyph(b, from, to)) {
                return false;
            }
            ends[i] = flat.size;
            if (writing && (chunk.size() >= 65536 || i + 1 == ids.size())) {
                write(chunk);
                chunk.clear();
            }
        }
        return true;
    };
    if (!flatten(false)) return 0;
    const std::size_t charStringBytes = flat.size;

    const std::string charset = charsetOf(ids);
    // FDSelect format 3.
    std::string fdSelect(1, '\3');
    {
        std::string ranges;
        unsigned count = 0;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (i == 0 || fds[i] != fds[i - 1]) {
                put16(ranges, static_cast<unsigned>(i));
                ranges += static_cast<char>(fds[i]);
                ++count;
            }
        put16(fdSelect, count);
        fdSelect += ranges;
        put16(fdSelect, static_cast<unsigned>(ids.size()));
    }

    // The top DICT: the source's entries but its offsets, which follow as five-byte operands.
    std::string top;
    // Left out are the four offsets written anew, Encoding (16), Private (18) and SyntheticBase
    // (12 20). The rest is copied in order, so ROS stays first, and its string numbers hold
    // because the string INDEX is copied whole.
    for (const Entry& e : src.top)
        if (e.op != 15 && e.op != 16 && e.op != 17 && e.op != 18 && e.op != 1220 && e.op != 1236 &&
            e.op != 1237)
            top.append(cff.substr(e.from, e.to - e.from));
    const TopOffsets offsets = putTopOffsets(top);

    // Font DICTs: theirs but Private, which follows as two five-byte operands; private DICTs
    // without local subroutines.
    std::vector<std::string> fonts(fdList.size()), privs(fdList.size());
    std::vector<std::size_t> privAt(fdList.size());
    for (std::size_t f = 0; f < fdList.size(); ++f) {
        for (const Entry& e : fdList[f].font)
            if (e.op != 18) fonts[f].append(cff.substr(e.from, e.to - e.from));
        for (const Entry& e : fdList[f].priv)
            if (e.op != 19) privs[f].append(cff.substr(e.from, e.to - e.from));
        putPlaceholder(fonts[f]);
        // The size's placeholder comes first, so its value lies five bytes before the one recorded
        // here.
        privAt[f] = putPlaceholder(fonts[f]);
        putOp(fonts[f], 18);
    }

    // The glyph count and the FDSelect's end entry have 16 bits; 65536 glyphs would be written as
    // 0.
    if (ids.size() > 65535) return 0;

    std::string out;
    std::string fdHead = indexOf(fonts);
    std::size_t fontsBytes = 0, privBytes = 0;
    for (std::size_t f = 0; f < fonts.size(); ++f)
        fontsBytes += fonts[f].size(), privBytes += privs[f].size();
    const std::string topHead = indexOf({top});
    // From here each position is a sum of part sizes in the order the parts are appended below, so
    // the two must change together. The new header is 4 bytes whatever the source's was.
    const std::size_t headerAndNames = 4 + (src.names.end - src.names.at);
    const std::size_t topStart = headerAndNames + topHead.size(); // the top DICT's own bytes
    const std::size_t charsetStart = topStart + top.size() + (src.strings.end - src.strings.at) + 2;
    const std::size_t fdSelectStart = charsetStart + charset.size();
    const std::size_t fdArrayStart = fdSelectStart + fdSelect.size();
    std::size_t privStart = fdArrayStart + fdHead.size() + fontsBytes;
    const std::size_t charStringsStart = privStart + privBytes;
    fillTopOffsets(top, offsets, charsetStart, fdSelectStart, fdArrayStart, charStringsStart);
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        put32At(fonts[f], privAt[f] - 5, privs[f].size());
        put32At(fonts[f], privAt[f], privStart);
        privStart += privs[f].size();
    }

    const std::size_t total = charStringsStart + 3 + 4 * (ids.size() + 1) + charStringBytes;
    out.reserve(charStringsStart + 3 + 4 * (ids.size() + 1));
    out += std::string_view("\1\0\4\4", 4);
    out.append(cff.substr(src.names.at, src.names.end - src.names.at));
    out += topHead;
    out += top;
    out.append(cff.substr(src.strings.at, src.strings.end - src.strings.at));
    out.append(2, '\0'); // no global subroutines
    out += charset;
    out += fdSelect;
    out += fdHead;
    for (const std::string& f : fonts)
        out += f;
    for (const std::string& p : privs)
        out += p;
    // The offsets already in the DICTs hold only if the head came to the length reckoned; nothing
    // has been written yet, so a mismatch leaves the output untouched.
    if (out.size() != charStringsStart) return 0;
    put16(out, static_cast<unsigned>(ids.size()));
    out += '\4';
    const std::size_t offsetsAt = out.size();
    out.append(4 * (ids.size() + 1), '\0');
    put32At(out, offsetsAt, 1);
    for (std::size_t i = 0; i < ids.size(); ++i)
        put32At(out, offsetsAt + 4 * (i + 1), 1 + ends[i]);
    write(out);
    // The offsets sent with the head rest on the first pass, so the second has to come to the same
    // size. A 0 returned here comes after output has begun: the caller must drop what it was
    // given.
    if (!flatten(true) || flat.size != charStringBytes) return 0;
    return total;
}

std::string cidCffSubset(std::string_view cff, const std::vector<std::uint16_t>& glyphs) {
    std::string out;
    if (!cidCffSubset(cff, glyphs, [&](std::string_view part) { out += part; })) return {};
    return out;
}

// Takes the shortest form, good for DICTs and charstrings alike. 300 is 108 + 192, so the bytes
// 247 and 192; -300 is 251 and 192; 1132 needs 28 and two bytes. Beyond 16 bits the value is
// clamped.
static void putInt(std::string& out, long v) {
    if (v >= -107 && v <= 107) {
        out += static_cast<char>(v + 139);
    } else if (v >= 108 && v <= 1131) {
        v -= 108;
        out += static_cast<char>((v >> 8) + 247);
        out += static_cast<char>(v & 0xFF);
    } else if (v >= -1131 && v <= -108) {
        v = -v - 108;
        out += static_cast<char>((v >> 8) + 251);
        out += static_cast<char>(v & 0xFF);
    } else {
        out += static_cast<char>(28);
        put16(out, static_cast<unsigned>(std::clamp(v, -32768L, 32767L)) & 0xFFFF);
    }
}

void Charstring::moveTo(double x, double y) {
    to(x, y, 21);
}
void Charstring::lineTo(double x, double y) {
    to(x, y, 5);
}
// Goes out with the next operator, so it has to be set before any drawing; a negative advance
// writes none.
void Charstring::width(long advance) {
    advance_ = advance;
}
void Charstring::begin() {
    // The advance goes first, before the first operator (nominalWidthX is 0).
    if (advance_ >= 0) putInt(bytes, advance_);
    advance_ = -1;
}
void Charstring::curveTo(double x1, double y1, double x2, double y2, double x, double y) {
    begin();
    const long points[6] = {std::lround(x1), std::lround(y1), std::lround(x2),
                            std::lround(y2), std::lround(x),  std::lround(y)};
    long px = x_, py = y_;
    for (int i = 0; i < 6; i += 2) {
        putInt(bytes, points[i] - px);
        putInt(bytes, points[i + 1] - py);
        px = points[i], py = points[i + 1];
    }
    bytes += static_cast<char>(8); // rrcurveto
    x_ = px, y_ = py;
}
// Shared by moveTo (21, rmoveto) and lineTo (5, rlineto). The points are rounded first and then
// subtracted, so errors do not add up: x at 10.4, 20.8 and 31.2 gives 10, 21 and 31, steps of 10,
// 11 and 10.
void Charstring::to(double x, double y, int op) {
    begin();
    const long ix = std::lround(x), iy = std::lround(y);
    putInt(bytes, ix - x_);
    putInt(bytes, iy - y_);
    bytes += static_cast<char>(op);
    x_ = ix, y_ = iy;
}
// A glyph without a shape still gets its advance here. The bytes are moved out, so the object is
// spent afterwards.
std::string Charstring::finish() {
    begin();
    bytes += static_cast<char>(14); // endchar
    return std::move(bytes);
}

// Builds a font around charstrings already made: ids[i] is the CID of charStrings[i], and ids[0]
// must be 0, the .notdef. Lists that break this, or differ in length, give an empty string.
std::string cidCff(const std::string& name, const std::vector<std::uint16_t>& ids,
                   const std::vector<std::string>& charStrings) {
    if (ids.empty() || ids.size() != charStrings.size() || ids.size() > 65535 || ids[0] != 0)
        return {};
    std::uint16_t cidCount = 1;
    for (std::uint16_t id : ids)
        cidCount = std::max<std::uint16_t>(cidCount, static_cast<std::uint16_t>(id + 1));
    // Strings 391 and 392 (the first after the standard ones): the ordering Adobe-Identity-0.
    std::string top;
    putInt(top, 391);
    putInt(top, 392);
    putInt(top, 0);
    putOp(top, 1230);
    putInt(top, cidCount);
    putOp(top, 1234);
    const TopOffsets offsets = putTopOffsets(top);
    std::string font;
    putPlaceholder(font);
    const std::size_t privAt = putPlaceholder(font);
    putOp(font, 18);
    std::string priv;
    putInt(priv, 0);
    putOp(priv, 20); // defaultWidthX: the widths are the PDF's

    const std::string names = indexOf({name}) + name;
    const std::string topHead = indexOf({top});
    const std::string strings = indexOf({"Adobe", "Identity"}) + "AdobeIdentity";
    const std::string charset = charsetOf(ids);
    std::string fdSelect(1, '\3');
    put16(fdSelect, 1);
    put16(fdSelect, 0);
    fdSelect += '\0';
    put16(fdSelect, static_cast<unsigned>(ids.size()));
    const std::string fdHead = indexOf({font});

    const std::size_t charsetStart =
        4 + names.size() + topHead.size() + top.size() + strings.size() + 2;
    const std::size_t fdSelectStart = charsetStart + charset.size();
    const std::size_t fdArrayStart = fdSelectStart + fdSelect.size();
    const std::size_t privStart = fdArrayStart + fdHead.size() + font.size();
    const std::size_t charStringsStart = privStart + priv.size();
    fillTopOffsets(top, offsets, charsetStart, fdSelectStart, fdArrayStart, charStringsStart);
    put32At(font, privAt - 5, priv.size());
    put32At(font, privAt, privStart);

    std::string out("\1\0\4\4", 4);
    out += names;
    out += topHead;
    out += top;
    out += strings;
    out.append(2, '\0'); // no global subroutines
    out += charset;
    out += fdSelect;
    out += fdHead;
    out += font;
    out += priv;
    if (out.size() != charStringsStart) return {};
    // Nothing comes after the charstrings, so their offset size may follow from their total; no
    // position filled in above depends on it.
    out += indexOf(charStrings);
    for (const std::string& c : charStrings)
        out += c;
    return out;
}

// Makes the CID of each glyph its glyph id by replacing the charset in the font itself. Where the
// charset cannot be read or replaced, the result is false and cff stays as it was.
bool makeCidsGlyphIds(std::string& cff) {
    const std::vector<std::uint16_t> cids = cidCffCharset(cff);
    if (cids.empty()) return false;
    bool identity = true;
    for (std::size_t g = 0; g < cids.size() && identity; ++g)
        identity = cids[g] == g;
    if (identity) return true;
    Source src;
    if (!src.read(cff)) return false;
    // cidCffCharset gave a list, so the entry is there with one operand above 2.
    const Entry* e = find(src.top, 15);
    const auto at = static_cast<std::size_t>(e->args[0]);
    const std::size_t n = cids.size();
    // The charset's own bytes.
    Bytes& b = src.b;
    std::size_t size = 1;
    const unsigned format = b.u8(at);
    if (format == 0) {
        size += 2 * (n - 1);
    } else {
        for (std::size_t covered = 1; covered < n && !b.bad;) {
            covered += 1 + (format == 2 ? b.u16(at + size + 2) : b.u8(at + size + 2));
            size += format == 2 ? 4 : 3;
        }
    }
    // One run from 1 covers the glyphs after 0 in 5 bytes for any n. Under four glyphs format 0 is
    // used, which is no longer than that: 3 bytes for two, 5 for three.
    std::string identityCharset(1, '\2');
    put16(identityCharset, 1);
    put16(identityCharset, static_cast<unsigned>(n - 2));
    if (n < 4) {
        identityCharset.assign(1, '\0');
        for (unsigned g = 1; g < n; ++g)
            put16(identityCharset, g);
    }
    // Written over the old charset, nothing in the font moves and the other offsets hold; bytes
    // left over behind it are no longer part of the charset.
    if (identityCharset.size() <= size && !b.bad) {
        cff.replace(at, identityCharset.size(), identityCharset);
        return true;
    }
    // Too small to hold it: after the rest, where the top DICT's operand can say so.
    if (e->to - e->from != 6 || b.u8(e->from) != 29) return false;
    // An old charset of one format 1 run has 4 bytes and the new one can take 5. The six-byte
    // entry just checked is a 32-bit operand and its operator, so the new offset fits without
    // moving the font.
    const std::size_t end = cff.size();
    // src still views the old bytes, so it must not be read once cff has grown.
    cff += identityCharset;
    put32At(cff, e->from + 1, end);
    return true;
}

// The CID of each glyph in glyph order; empty where the font cannot be read as CID-keyed or has no
// charset of its own, the operands 0 to 2 naming predefined ones.
std::vector<std::uint16_t> cidCffCharset(std::string_view cff) {
    Source src;
    if (!src.read(cff)) return {};
    const Entry* e = find(src.top, 15);
    const std::size_t n = src.charStrings.count;
    std::vector<std::uint16_t> cids;
    if (!e || e->args.size() != 1 || e->args[0] <= 2) return cids;
    Bytes& b = src.b;
    std::size_t p = static_cast<std::size_t>(e->args[0]);
    const unsigned format = b.u8(p++);
    cids.push_back(0);
    while (cids.size() < n && !b.bad) {
        if (format == 0) {
            cids.push_back(static_cast<std::uint16_t>(b.u16(p)));
            p += 2;
            continue;
        }
        const unsigned first = b.u16(p);
        const unsigned left = format == 2 ? b.u16(p + 2) : b.u8(p + 2);
        p += format == 2 ? 4 : 3;
        for (unsigned c = first; c <= first + left && cids.size() < n; ++c)
            cids.push_back(static_cast<std::uint16_t>(c));
        if (format != 1 && format != 2) return {};
    }
    if (b.bad) return {};
    return cids;
}

} // namespace pdf
