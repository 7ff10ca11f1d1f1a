#include "xml/scanner.h"

#include <cstring>
// The scans use SSE2 where the processor has it. VORNBD_PORTABLE_SCANNER builds the
// byte-at-a-time paths instead, the only ones on other processors, so they are tested too.
#if defined(__SSE2__) && !defined(VORNBD_PORTABLE_SCANNER)
#define VORNBD_SCANNER_SSE2 1
#include <emmintrin.h>
#endif

namespace {

// Length of the reference at src (at most `left` characters) and the character it stands for;
// 0 when there is none.
std::size_t matchEntity(const char* src, std::size_t left, char* out) {
    static const struct {
        const char* text;
        std::size_t length;
        char ch;
    } kRefs[] = {{"&amp;", 5, '&'},
                 {"&gt;", 4, '>'},
                 {"&lt;", 4, '<'},
                 {"&quot;", 6, '"'},
                 {"&apos;", 6, '\''}};
    for (const auto& ref : kRefs) {
        if (left >= ref.length && std::memcmp(src, ref.text, ref.length) == 0) {
            *out = ref.ch;
            return ref.length;
        }
    }
    return 0;
}

} // namespace

void copyBounded(char* dest, const char* src, std::size_t count, std::size_t capacity) {
    if (dest == nullptr || capacity == 0) {
        return;
    }
    std::size_t n = count < capacity - 1 ? count : capacity - 1;
    std::size_t copied = 0;
    if (n <= 64) { // names and short values: a plain loop beats three library calls
        if (src != nullptr) {
            while (copied < n && src[copied] != '\0') {
                dest[copied] = src[copied];
                ++copied;
            }
        }
        while (copied <= n) {
            dest[copied++] = '\0';
        }
        return;
    }
    if (src != nullptr && n > 0) {
        const void* nul = std::memchr(src, '\0', n);
        copied = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - src) : n;
        std::memcpy(dest, src, copied);
    }
    std::memset(dest + copied, 0, n - copied + 1); // the rest of the count, and the terminator
}

namespace {

[[maybe_unused]] void countLines(int& line, unsigned feeds) { // used by the vector scans only
    for (; feeds != 0; feeds &= feeds - 1) {
        ++line;
    }
}

} // namespace

// One pass over the text: outside a tag a '<' opens one; inside, '>' closes it and '<' is an
// error; declarations, processing instructions and comments ("<!", "<?") are dropped. Every
// line feed passed over counts. Sixteen bytes a step: the marks of a block are taken in order
// from its three masks.
bool findNextTag(vorn::xml::ParseContext& ctx, const char* text, std::size_t length,
                 TagSpan* out) {
    if (text == nullptr || length == 0) {
        ctx.error("Invalid tag format!");
        return false;
    }
    int line = ctx.line; // counted here, handed back at every way out
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    const unsigned char* lt = nullptr; // the open tag's '<'
    auto close = [&](const unsigned char* gt) {
        ctx.line = line;
        out->start = reinterpret_cast<const char*>(lt);
        out->length = static_cast<std::size_t>(gt - lt) + 1;
        out->after = reinterpret_cast<const char*>(gt + 1);
    };
#if defined(VORNBD_SCANNER_SSE2)
    const __m128i vlt = _mm_set1_epi8('<');
    const __m128i vgt = _mm_set1_epi8('>');
    const __m128i vnl = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned lts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlt)));
        unsigned gts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vgt)));
        unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vnl)));
        unsigned live = 0xFFFFu; // the bytes of this block not yet looked at
        for (;;) {
            unsigned marks = (lt == nullptr ? lts : (lts | gts)) & live;
            if (marks == 0) {
                countLines(line, feeds & live);
                break;
            }
            unsigned bit = static_cast<unsigned>(__builtin_ctz(marks));
            countLines(line, feeds & live & ((1u << bit) - 1));
            live &= 0xFFFEu << bit;
            const unsigned char* c = p + bit;
            if (lt == nullptr) {
                lt = c;
            } else if (*c == '<') {
                ctx.line = line;
                ctx.error("XML end tag not found!");
                ctx.error("Invalid tag format!");
                return false;
            } else if (lt[1] == '!' || lt[1] == '?') {
                lt = nullptr; // dropped
            } else {
                close(c);
                return true;
            }
        }
    }
#endif
    for (const unsigned char* c = p; c < end; ++c) {
        if (*c == '\n') {
            ++line;
        } else if (lt == nullptr) {
            lt = *c == '<' ? c : nullptr;
        } else if (*c == '<') {
            ctx.line = line;
            ctx.error("XML end tag not found!");
            break;
        } else if (*c == '>') {
            if (lt[1] == '!' || lt[1] == '?') {
                lt = nullptr;
                continue;
            }
            close(c);
            return true;
        }
    }
    ctx.line = line;
    ctx.error("Invalid tag format!");
    return false;
}

TagClass classifyTag(const char* tag, std::size_t n) {
    TagClass tc;
    if (tag == nullptr || n < 2) {
        return tc;
    }
    bool end = tag[1] == '/';
    bool empty = tag[n - 2] == '/';
    if (!end && !empty) {
        tc = {kTagStart, tag + 1, n - 1};
    } else if (end && !empty) {
        tc = {kTagEnd, tag + 2, n - 2};
    } else if (!end && empty) {
        tc = {kTagEmpty, tag + 1, n - 2};
    }
    return tc;
}

namespace {

// A character set as a table: one lookup per character. NUL is in no set.
struct CharTable {
    bool in[256] = {};
    constexpr explicit CharTable(const char* set) {
        for (int c = 0; c < 256; ++c) {
            in[c] = charInSet(static_cast<char>(c), set);
        }
    }
    bool has(char c) const { return in[static_cast<unsigned char>(c)]; }
};

// The classes of one scan, one lookup per character.
enum : unsigned char { kEnd = 1, kStop = 2, kSkip = 4, kPlain = 8 };
struct ScanClasses {
    unsigned char of[256] = {};
    constexpr ScanClasses(const CharTable& endSet, const CharTable& stopSet,
                          const CharTable& skipSet) {
        for (int c = 0; c < 256; ++c) {
            of[c] =
                static_cast<unsigned char>((endSet.in[c] ? kEnd : 0) | (stopSet.in[c] ? kStop : 0) |
                                           (skipSet.in[c] ? kSkip : 0));
            if (of[c] == 0 && c != ':' && c != 0) {
                of[c] = kPlain; // neither a set member, the prefix colon nor NUL
            }
            if (of[c] != kPlain && !mayEndRun(c)) {
                wideSteps = false;
            }
        }
    }
    // Every character that is not plain lies below '0' or in ':'..'?' (true for the scans of
    // tags and attributes): runs of letters and digits can then be passed sixteen at a time.
    static constexpr bool mayEndRun(int c) { return c < '0' || (c >= ':' && c <= '?'); }
    bool wideSteps = true;
};

// Index of the first character from i on that is not plain in this scan, or n: one table
// lookup a character.
std::size_t tableRunEnd(const unsigned char* u, std::size_t i, std::size_t n,
                        const ScanClasses& cls) {
    while (i < n && cls.of[u[i]] == kPlain) {
        ++i;
    }
    return i;
}

// The same, sixteen bytes a step over runs of letters and digits when the scan allows it.
std::size_t plainRunEnd(const unsigned char* u, std::size_t i, std::size_t n,
                        const ScanClasses& cls) {
#if defined(VORNBD_SCANNER_SSE2)
    if (cls.wideSteps) {
        const __m128i below = _mm_set1_epi8('0' - 1);
        const __m128i colon = _mm_set1_epi8(':');
        const __m128i span = _mm_set1_epi8('?' - ':');
        while (n - i >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
            __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
            __m128i d = _mm_sub_epi8(v, colon);
            __m128i mid = _mm_cmpeq_epi8(_mm_min_epu8(d, span), d);
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, mid)));
            if (mask == 0) {
                i += 16;
                continue;
            }
            i += static_cast<unsigned>(__builtin_ctz(mask));
            if (cls.of[u[i]] != kPlain) {
                return i;
            }
            ++i; // a plain character that only might have ended the run ('-', '.')
        }
    }
#endif
    return tableRunEnd(u, i, n, cls);
}

// The common shape, a token right at the start that runs to an end character: answered
// without the general walk. Returns false when the general walk must decide.
bool quickScan(const char* text, std::size_t n, const ScanClasses& cls, bool dropPrefix, Token* t) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < n && (cls.of[u[i]] & (kSkip | kStop)) == kSkip) {
        ++i; // separators before the token
    }
    if (i == n || cls.of[u[i]] != kPlain) {
        return false;
    }
    std::size_t start = i;
    if (i > 0 && u[i - 1] == '"') {
        // After a double quote the token runs to the next double quote, but the general walk
        // decides when a stop character or a colon comes first.
        const auto* q = static_cast<const unsigned char*>(std::memchr(u + i, '"', n - i));
        if (q == nullptr) {
            return false;
        }
        for (const unsigned char* c = u + i; c < q; ++c) {
            if ((cls.of[*c] & kStop) != 0 || (dropPrefix && *c == ':')) {
                return false;
            }
        }
        i = static_cast<std::size_t>(q - u);
    } else {
        i = plainRunEnd(u, i + 1, n, cls);
    }
    if (i == n) {
        return false;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char k = cls.of[c];
    bool quoted = start > 0 && u[start - 1] == '"';
    bool ends = quoted ? c == '"' : (k & kEnd) != 0;
    if ((dropPrefix && c == ':') || (k & kStop) != 0 || !ends) {
        return false;
    }
    t->start = text + start;
    t->length = i - start;
    if ((k & kSkip) == 0) {
        t->next = text + i;
        return true;
    }
    t->next = text + i + 1;
    for (++i; i < n; ++i) {
        c = static_cast<unsigned char>(text[i]);
        k = cls.of[c];
        if (dropPrefix && c == ':') {
            return false; // the token is forgotten: the general walk takes it from here
        }
        if ((k & kStop) != 0) {
            break;
        }
        if ((k & kSkip) == 0) {
            t->next = text + i;
            break;
        }
        t->next = text + i + 1;
    }
    return true;
}

// The scan of the walk rules: skip, begin, run to the end set, then consume separators.
Token scanWithClasses(const char* text, std::size_t n, const ScanClasses& cls, bool dropPrefix) {
    Token t;
    if (quickScan(text, n, cls, dropPrefix, &t)) {
        return t;
    }
    t = Token{};
    bool quoted = false; // the token began right after a double quote: it ends at the next one
    bool begun = false;
    bool complete = false;
    std::size_t start = 0;
    auto isEnd = [&](unsigned char c, unsigned char k) {
        return quoted ? c == '"' : (k & kEnd) != 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char k = cls.of[c];
        if (dropPrefix && c == ':') {
            begun = false;
            complete = false;
            t.length = 0;
            continue;
        }
        if ((k & kStop) != 0) {
            break;
        }
        if (!begun) {
            if ((k & kSkip) != 0) {
                continue;
            }
            if (!isEnd(c, k)) {
                begun = true;
                start = i;
                if (i > 0 && text[i - 1] == '"') {
                    quoted = true;
                }
                continue;
            }
            t.next = text + i; // an empty token
            break;
        }
        if (!complete) {
            if (!isEnd(c, k)) {
                continue;
            }
            t.length = i - start;
            complete = true;
            if ((k & kSkip) != 0) {
                t.next = text + i + 1;
                continue;
            }
            t.next = text + i;
            break;
        }
        if ((k & kSkip) != 0) {
            t.next = text + i + 1;
            continue;
        }
        t.next = text + i;
        break;
    }
    if (complete && t.length > 0) {
        t.start = text + start;
    } else {
        t.start = nullptr;
        t.length = 0;
    }
    return t;
}

constexpr CharTable kNameEnd(" >");
constexpr CharTable kAttrNameEnd(" =");
constexpr CharTable kNameStop(":/?!");
constexpr CharTable kBlanks(" \r\n");
constexpr CharTable kValueEnd(" >/\"'");
constexpr CharTable kValueStop("?!");
constexpr CharTable kValueSkip(" =\r\n\"'");
constexpr ScanClasses kTagNameScan(kNameEnd, kNameStop, kBlanks);
constexpr ScanClasses kAttrNameScan(kAttrNameEnd, kNameStop, kBlanks);
constexpr ScanClasses kAttrValueScan(kValueEnd, kValueStop, kValueSkip);

} // namespace

const char* findFirstOf(const char* p, const char* end, char a, char b, char c) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
#if defined(VORNBD_SCANNER_SSE2)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    for (; e - u >= 16; u += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                   _mm_cmpeq_epi8(v, vc));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
            return reinterpret_cast<const char*>(u + __builtin_ctz(mask));
        }
    }
#endif
    for (; u < e; ++u) {
        if (*u == static_cast<unsigned char>(a) || *u == static_cast<unsigned char>(b) ||
            *u == static_cast<unsigned char>(c)) {
            break;
        }
    }
    return reinterpret_cast<const char*>(u);
}

namespace {

// The characters that are not plain in a scan, NUL aside, listed: a run of plain characters
// then ends at the first byte equal to NUL or one of them, found without table lookups.
constexpr char kTagNameBreaks[] = " >:/?!\r\n";
constexpr char kAttrNameBreaks[] = " =:/?!\r\n";

constexpr bool listsNonPlain(const ScanClasses& cls, const char* breaks) {
    for (int c = 0; c < 256; ++c) {
        if ((cls.of[c] != kPlain) != (c == 0 || charInSet(static_cast<char>(c), breaks))) {
            return false;
        }
    }
    return true;
}
static_assert(listsNonPlain(kTagNameScan, kTagNameBreaks));
static_assert(listsNonPlain(kAttrNameScan, kAttrNameBreaks));

#if defined(VORNBD_SCANNER_SSE2)
// The bytes of v that are NUL or one of the breaks, as compares written out one by one.
template <const char* Breaks, std::size_t... I>
__m128i breaksIn(__m128i v, std::index_sequence<I...>) {
    __m128i hit = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Breaks[I])))), ...);
    return hit;
}
#endif

template <const char* Breaks>
std::size_t runUntilBreak(const char* p, std::size_t n, [[maybe_unused]] std::size_t readable,
                          const ScanClasses& cls) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
#if defined(VORNBD_SCANNER_SSE2)
    for (; i < n && readable - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        __m128i hit =
            breaksIn<Breaks>(v, std::make_index_sequence<std::char_traits<char>::length(Breaks)>{});
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
            i += static_cast<unsigned>(__builtin_ctz(mask));
            return i < n ? i : n;
        }
    }
    if (i >= n) {
        return n;
    }
#endif
    return tableRunEnd(u, i, n, cls);
}

} // namespace

std::size_t plainTagNameRun(const char* p, std::size_t n, std::size_t readable) {
    return runUntilBreak<kTagNameBreaks>(p, n, readable, kTagNameScan);
}
std::size_t plainAttributeNameRun(const char* p, std::size_t n, std::size_t readable) {
    return runUntilBreak<kAttrNameBreaks>(p, n, readable, kAttrNameScan);
}
bool plainAttributeValueChar(char c) {
    return kAttrValueScan.of[static_cast<unsigned char>(c)] == kPlain;
}

Token scanToken(const char* text, std::size_t n, const char* endSet, const char* stopSet,
                const char* skipSet, bool dropPrefix) {
    ScanClasses cls{CharTable{endSet}, CharTable{stopSet}, CharTable{skipSet}};
    return scanWithClasses(text, n, cls, dropPrefix);
}

Token scanTagName(const char* text, std::size_t n) {
    return scanWithClasses(text, n, kTagNameScan, true);
}
Token scanAttributeName(const char* text, std::size_t n) {
    return scanWithClasses(text, n, kAttrNameScan, true);
}
Token scanAttributeValue(const char* text, std::size_t n) {
    return scanWithClasses(text, n, kAttrValueScan, true);
}
// The element text scan (end set "<", blanks skipped, no stop set, no prefix rule): the blanks
// before the value are passed over, then the value runs to the next '<'.
Token scanElementText(const char* text, std::size_t n) {
    Token t;
    std::size_t i = 0;
    while (i < n && kBlanks.has(text[i])) {
        ++i;
    }
    if (i == n) {
        return t;
    }
    if (text[i] == '<') {
        t.next = text + i;
        return t;
    }
    const void* lt = std::memchr(text + i + 1, '<', n - i - 1);
    if (lt == nullptr) {
        return t;
    }
    t.start = text + i;
    t.next = static_cast<const char*>(lt);
    t.length = static_cast<std::size_t>(t.next - t.start);
    return t;
}

void decodeEntities(char* text) {
    if (text == nullptr) {
        return;
    }
    std::size_t left = std::strlen(text);
    char* w = text;
    const char* r = text;
    while (*r != '\0') {
        char ch;
        std::size_t len = matchEntity(r, left, &ch);
        if (len > 0) {
            *w++ = ch;
            r += len;
            left -= len;
        } else {
            *w++ = *r++;
            --left;
        }
    }
    *w = '\0';
}

void decodeEntitiesBounded(char* dest, const char* src, std::size_t count, std::size_t capacity) {
    if (dest == nullptr || capacity == 0) {
        return;
    }
    std::size_t limit = capacity - 1;
    std::size_t w = 0;
    std::size_t r = 0;
    std::size_t fill = count < limit ? count : limit;
#if defined(VORNBD_SCANNER_SSE2)
    // Runs without a reference or a NUL are copied sixteen bytes at a time.
    if (src != nullptr) {
        const __m128i amp = _mm_set1_epi8('&');
        const __m128i zero = _mm_setzero_si128();
        for (; r + 16 <= fill; r += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, zero))) !=
                0) {
                break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + r), v);
        }
        w = r;
    }
#endif
    while (src != nullptr && r < count && w < limit && src[r] != '\0') {
        char ch;
        std::size_t len = src[r] == '&' ? matchEntity(src + r, count - r, &ch) : 0;
        if (len > 0) {
            dest[w++] = ch;
            r += len;
        } else {
            dest[w++] = src[r++];
        }
    }
    for (; w < fill; ++w) {
        dest[w] = '\0';
    }
    dest[w] = '\0';
}
