/*
 * Holds the lossy UTF-8 decoder to two independent measures: a plain reference decoder that
 * predicts the exact output, and a validator that rebuilds each code point from its bits. The
 * reference is itself pinned to hand-written expectations. Other tests build inputs from fault
 * samples, random bytes or mutated text and pass them to one helper, which compares the decoder,
 * the valid prefix and the library's validity check with the reference. The remaining tests cover
 * buffer reuse and the validity of the output. Random engines have fixed seeds.
 */
#include "foundation/utf8_lossy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/utf8_lossy_detail.hpp"

namespace foundation {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Builds a string from byte values given as ints, so values above 0x7F need no cast at the call.
// It also avoids a trap of hex escapes, which swallow following hex digits: "\x80c" is one escape,
// not 0x80 and then c.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The reference the decoder is held to: one character at a time, straight from the
// Unicode Standard's table 3-7 of well-formed sequences, with substitution of maximal subparts.
std::string reference_decode(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        // Zero marks a byte that cannot start a character (80..C1 and F5..FF). The default
        // second-byte range below serves the leads without a special limit.
        std::size_t needed = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 3;
            // E0 9F would encode a value below U+0800, which fits in two bytes, and ED A0 would
            // begin the surrogates at U+D800, so the second byte is limited on that side.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 4;
            // F0 8F would stay below U+10000, an overlong form, and F4 90 would begin at U+110000,
            // past the last code point.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // Bytes of the sequence that fit: the lead, then the second byte in its range, then
        // further continuation bytes up to the length the lead announces.
        std::size_t fit = 1;
        if (needed != 0 && i + 1 < text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (second >= low && second <= high) {
                fit = 2;
                // The loop stops at the announced length, at the end of the input or at the first
                // byte that is no continuation. For F1 80 80 E1, `needed` is 4 and `fit` ends at
                // 3, so those three bytes become one replacement.
                while (fit < needed && i + fit < text.size() &&
                       (static_cast<unsigned char>(text[i + fit]) & 0xC0U) == 0x80) {
                    ++fit;
                }
            }
        }
        // Since `fit` is at least 1, a byte with `needed` 0 can never match here and is always
        // replaced.
        if (fit == needed) {
            out.append(text.substr(i, fit));
        } else {
            out.append(replacement);
        }
        // The byte that broke the sequence is not consumed; the next round examines it as a
        // possible lead. As `fit` is never zero, the loop always advances.
        i += fit;
    }
    return out;
}

// Holds the decoder and its valid prefix to the reference on `input`.
::testing::AssertionResult agrees_with_reference(const std::string& input) {
    const std::string expected = reference_decode(input);
    const std::size_t valid = utf8_detail::valid_prefix(input);
    // The reference's output is itself well formed, so it equals the input exactly when the input
    // has no fault. A genuine U+FFFD in the input is copied through and still counts as valid.
    const bool all_valid = expected == input;
    if (valid > input.size() || (valid == input.size()) != all_valid) {
        return ::testing::AssertionFailure() << "valid prefix " << valid << " of " << input.size()
                                             << " bytes for " << ::testing::PrintToString(input);
    }
    // This call means the library's function: the checker of the same name in this unnamed
    // namespace is declared further down, and is not visible yet.
    if (is_valid_utf8(input) != all_valid) {
        return ::testing::AssertionFailure()
               << "is_valid_utf8 says " << !all_valid << " for " << ::testing::PrintToString(input);
    }
    // Decoding the prefix on its own must change nothing. A prefix that ran past a fault, or ended
    // in the middle of a character, would gain a replacement here.
    const std::string prefix = input.substr(0, valid);
    if (reference_decode(prefix) != prefix) {
        return ::testing::AssertionFailure()
               << "valid prefix " << valid << " is not well formed in "
               << ::testing::PrintToString(input);
    }
    // `input` is const, so the decoder works on a copy and the original bytes remain for the
    // failure message.
    if (const std::string decoded = decode_utf8_lossy(input); decoded != expected) {
        return ::testing::AssertionFailure()
               << "decoded " << ::testing::PrintToString(decoded) << ", expected "
               << ::testing::PrintToString(expected) << " for " << ::testing::PrintToString(input);
    }
    return ::testing::AssertionSuccess();
}

// One row of the hand-written table; `name` only labels a failure. The other two are std::string
// because rows are assembled at run time.
struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
    const std::string r(replacement);
    // In the first row F1 80 80, E1 80 and C2 are three cut-off sequences, hence three
    // replacements before b. In the second, 91 is out of range after F4, so F4, 91, 92, 93 and FF
    // each count singly, which makes five.
    const std::vector<Case> cases{
        // The Unicode Standard's examples for substitution of maximal subparts.
        {"mixed truncations",
         bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
         std::string("a") + repeat(r, 3) + "b" + r + "c" + repeat(r, 2) + "d"},
        {"out of range lead and stray bytes",
         bytes({0xF4, 0x91, 0x92, 0x93, 0xFF, 0x41, 0x80, 0xBF, 0x42}),
         repeat(r, 5) + "A" + repeat(r, 2) + "B"},
        {"truncated sequences back to back",
         bytes({0xE1, 0x80, 0xE2, 0xF0, 0x91, 0x92, 0xF1, 0xBF, 0x41}), repeat(r, 4) + "A"},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), repeat(r, 3)},
        {"overlong two-byte", bytes({0xC0, 0xAF}), repeat(r, 2)},
        {"lone FF", bytes({0xFF}), r},
        {"first three of four bytes then a letter", bytes({0xF0, 0x90, 0x80, 0x7A}), r + "z"},
        // Truncated at the end of input: the whole started sequence is one subpart.
        {"two-byte lead at end", bytes({0x61, 0xC3}), "a" + r},
        {"three-byte sequence cut after two", bytes({0xE2, 0x82}), r},
        {"four-byte sequence cut after three", bytes({0xF0, 0x9F, 0x98}), r},
        {"four-byte lead at end", bytes({0xF3}), r},
        {"never a lead: F5 to FF", bytes({0xF5, 0xF8, 0xFC, 0xFE, 0xFF}), repeat(r, 5)},
        {"F5 with continuations", bytes({0xF5, 0x80, 0x80, 0x80}), repeat(r, 4)},
        {"lone continuation bytes", bytes({0x80, 0xBF}), repeat(r, 2)},
        {"C1 overlong", bytes({0xC1, 0xBF}), repeat(r, 2)},
        {"E0 overlong 80..9F", bytes({0xE0, 0x80, 0x80, 0xE0, 0x9F, 0xBF}), repeat(r, 6)},
        {"F0 overlong 80..8F", bytes({0xF0, 0x80, 0x80, 0x80, 0xF0, 0x8F, 0xBF, 0xBF}),
         repeat(r, 8)},
        {"above U+10FFFF: F4 90", bytes({0xF4, 0x90, 0x80, 0x80}), repeat(r, 4)},
        {"lead followed by ASCII", bytes({0xE2, 0x41, 0xC3, 0x20}), r + "A" + r + " "},
        {"valid neighbours kept", "\xC3\xA9" + bytes({0x80}) + "\xE2\x82\xAC",
         "\xC3\xA9" + r + "\xE2\x82\xAC"},
        {"edges of the valid ranges", "\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
        // The reference must meet the same expectations, because later tests take its answer as
        // the truth.
        EXPECT_EQ(reference_decode(c.input), c.expected) << "reference: " << c.name;
    }
}

TEST(Utf8Lossy, FindsABadByteAtEveryPositionOfALongAsciiRun) {
    // Exercises every offset within and across the word-at-a-time ASCII skip.
    for (std::size_t at = 0; at < 200; ++at) {
        // 200 bytes are 25 whole words of eight, so the bad byte visits every position of each
        // word. The run after it has 199 - at bytes, which also varies the tail left over for the
        // byte-wise loop.
        std::string input(200, 'x');
        input[at] = static_cast<char>(0x80);
        const std::string expected =
            std::string(at, 'x') + std::string(replacement) + std::string(199 - at, 'x');
        ASSERT_EQ(decode_utf8_lossy(input), expected) << "bad byte at " << at;
    }
}

// Every kind of fault, and well-formed sequences at the edges of the ranges.
const std::vector<std::string>& fault_samples() {
    // Built once on the first call and kept until the program ends, so callers may hold the
    // returned reference. In the last sample the letter A is written \x41, because a plain A after
    // \x80 would be read as part of that escape.
    static const std::vector<std::string> samples{"\xED\xA0\x80",
                                                  "\xED\xBF\xBF",
                                                  "\xED\x9F\xBF",
                                                  "\xE0\x80\x80",
                                                  "\xE0\x9F\xBF",
                                                  "\xE0\xA0\x80",
                                                  "\xF0\x80\x80\x80",
                                                  "\xF0\x8F\xBF\xBF",
                                                  "\xF0\x90\x80\x80",
                                                  "\xF4\x90\x80\x80",
                                                  "\xF4\xBF\xBF\xBF",
                                                  "\xF4\x8F\xBF\xBF",
                                                  "\xF5\x80\x80\x80",
                                                  "\xF8\x88\x80\x80",
                                                  "\xFF",
                                                  "\xFE\xFF",
                                                  "\xC0\x80",
                                                  "\xC1\xBF",
                                                  "\xC2\x80",
                                                  "\x80",
                                                  "\xBF",
                                                  "\x80\x80\x80\x80",
                                                  "\xC3",
                                                  "\xE2\x82",
                                                  "\xE2",
                                                  "\xF0\x9F\x98",
                                                  "\xF0\x9F",
                                                  "\xF0",
                                                  "\xF0\x9F\x98\x80\x80",
                                                  "\xE2\x82\xAC\xBF",
                                                  "\xC3\xA9\x80",
                                                  "\xE1\x80\xC2",
                                                  "\xF1\x80\x80\xE1\x80\x41"};
    return samples;
}

// Each fault sample placed at each offset of a 64-byte window and, separately, cut off by the end
// of the input there, so that each lands on every lane of a vector and straddles every block
// boundary. The text around them is ASCII or characters of every length, so the fault also
// follows each kind of character.
TEST(Utf8Lossy, MatchesTheReferenceForEachFaultAtEveryAlignment) {
    const std::vector<std::string>& faults = fault_samples();
    // The mixed unit has 2 + 3 + 4 + 1 = 10 bytes, and 16 of them match the 160 bytes of the ASCII
    // text.
    const std::vector<std::string> surroundings{
        std::string(160, 'a'), repeat("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 16)};
    for (const std::string& around : surroundings) {
        for (const std::string& fault : faults) {
            for (std::size_t offset = 0; offset < 64; ++offset) {
                // In the mixed text an offset can fall inside a character, so the sample may also
                // follow a sequence that was itself cut short.
                const std::string before = around.substr(0, offset);
                // With text after it, a truncated sample such as E2 82 is broken by a byte that
                // cannot continue it; in the second check the input simply runs out.
                ASSERT_TRUE(agrees_with_reference(before + fault + around))
                    << "at offset " << offset;
                ASSERT_TRUE(agrees_with_reference(before + fault))
                    << "at the end, offset " << offset;
            }
        }
    }
}

// Encodes one code point without checking it: the caller must keep `code` at or below 0x10FFFF and
// outside the surrogates, or the result is ill formed. Example: 0x20AC takes the three-byte branch
// and gives E0 | 2 = E2, 80 | 2 = 82 and 80 | 2C = AC.
std::string encode(std::uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6U)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3FU)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12U)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3FU)));
    } else {
        // The lead keeps the top three bits and each later byte carries six. 0x1F600 becomes F0 9F
        // 98 80.
        out.push_back(static_cast<char>(0xF0 | (code >> 18U)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3FU)));
    }
    return out;
}

// Well-formed text of `count` characters: mostly ASCII, with some of every length.
std::string random_text(std::mt19937& random, int count) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<std::uint32_t> ascii(0, 0x7F);
    std::uniform_int_distribution<std::uint32_t> two(0x80, 0x7FF);
    std::uniform_int_distribution<std::uint32_t> three(0x800, 0xFFFF);
    std::uniform_int_distribution<std::uint32_t> four(0x10000, 0x10FFFF);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const int k = kind(random);
        // Of the ten equally likely kinds, 0..5 give ASCII, 6 two bytes, 7 and 8 three bytes, and
        // 9 four bytes.
        std::uint32_t code = k < 6   ? ascii(random)
                             : k < 7 ? two(random)
                             : k < 9 ? three(random)
                                     : four(random);
        // The three-byte range includes the surrogates, which have no well-formed encoding. They
        // are swapped for U+FFFD, so valid text sometimes contains the very character the decoder
        // inserts.
        if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        text += encode(code);
    }
    return text;
}

// Bytes that make near misses likely: leads, continuations at the edges of the special ranges,
// and bytes that never occur.
const std::vector<int> interesting{0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                   0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};

TEST(Utf8Lossy, MatchesTheReferenceForRandomAndMutatedText) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other values in another one.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> characters(0, 120);
    std::uniform_int_distribution<int> mutations(1, 4);
    std::uniform_int_distribution<int> how(0, 3);
    // About half the bytes come from the list above, since uniform bytes alone would rarely hit
    // the edges of the special ranges.
    const auto some_byte = [&] {
        return static_cast<char>(coin(random) != 0 ? interesting[pick(random)] : any_byte(random));
    };
    for (int round = 0; round < 3000; ++round) {
        std::string noise;
        // A count of zero is possible, so the empty input is tried too.
        const int count = length(random);
        for (int i = 0; i < count; ++i) {
            noise.push_back(some_byte());
        }
        ASSERT_TRUE(agrees_with_reference(noise));

        // Well-formed text with a few bytes replaced, inserted or removed.
        std::string text = random_text(random, characters(random));
        // Erasing or cutting can empty the text. The loop must then stop, because text.size() - 1
        // would wrap around to a huge upper bound.
        for (int m = mutations(random); m > 0 && !text.empty(); --m) {
            // The distribution is built anew for each mutation because the previous one may have
            // changed the length.
            const std::size_t at =
                std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
            switch (how(random)) {
                case 0:
                    text[at] = some_byte();
                    break;
                case 1:
                    text.insert(at, 1, some_byte());
                    break;
                case 2:
                    text.erase(at, 1);
                    break;
                default:
                    // Dropping everything from `at` on often leaves a character cut off at the end
                    // of the input.
                    text.resize(at);
                    break;
            }
        }
        ASSERT_TRUE(agrees_with_reference(text));
    }
}

// Decoding restarts after each fault and skips ASCII a word at a time. So each fault sample is
// placed at every distance up to well past a few words from a first fault, from the end of the
// input, and from the end of a run of ASCII, with ASCII, well-formed text of every length or
// random bytes in between: it straddles every word edge, follows every kind of byte, and is cut
// off by the end of the input at each of them.
TEST(Utf8Lossy, MatchesTheReferenceAroundBlockEdges) {
    std::mt19937 random(4321);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::string noise;
    for (int i = 0; i < 160; ++i) {
        noise.push_back(static_cast<char>(any_byte(random)));
    }
    const std::vector<std::string> fillers{
        std::string(160, 'a'), repeat("\xF0\x9F\x98\x80\xC3\xA9z\xE2\x82\xAC", 16), noise};
    const std::string ascii(200, 'q');
    // This must not exceed the 160 bytes of a filler or the 200 of `ascii`: append and substr stop
    // quietly at the end of their source, so larger distances would only repeat the same input.
    constexpr std::size_t distances = 140;
    for (const std::string& fault : fault_samples()) {
        for (std::size_t distance = 0; distance <= distances; ++distance) {
            for (const std::string& filler : fillers) {
                // FF is always a fault of exactly one byte, so the search for the next fault
                // starts at offset 1, off the word grid of the input's start.
                std::string after_first = bytes({0xFF});
                after_first.append(filler, 0, distance).append(fault);
                ASSERT_TRUE(agrees_with_reference(after_first))
                    << distance << " bytes after a first fault, at the end";
                ASSERT_TRUE(agrees_with_reference(after_first + ascii.substr(0, 70)))
                    << distance << " bytes after a first fault";
            }
            // The 200 leading bytes are 25 whole words, so here the sample starts right at a word
            // edge and only the distance to the end varies.
            ASSERT_TRUE(agrees_with_reference(ascii + fault + ascii.substr(0, distance)))
                << distance << " bytes before the end";
            // Now the leading run varies, which moves the sample through every position of a word.
            ASSERT_TRUE(agrees_with_reference(ascii.substr(0, distance) + fault))
                << "after " << distance << " bytes of ASCII, at the end";
            ASSERT_TRUE(agrees_with_reference(ascii.substr(0, distance) + fault + ascii))
                << "after " << distance << " bytes of ASCII";
        }
    }
}

TEST(Utf8Lossy, MatchesTheReferenceOnInputsLongerThanTheOutputBuffer) {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::string noise;
    for (int i = 0; i < 100'000; ++i) {
        noise.push_back(static_cast<char>(any_byte(random)));
    }
    // Long well-formed stretches between faults, some longer than a buffer's worth.
    std::string sparse;
    for (int stretch = 0; stretch < 12; ++stretch) {
        // The stretches double from 4 characters to 8192.
        sparse += random_text(random, 1 << (stretch + 2));
        // E2 82 lacks its third byte. The next stretch starts with a whole character, which cannot
        // complete it, so each of these pairs is one fault; the last is cut off by the end.
        sparse += "\xE2\x82";
    }
    // EXPECT rather than ASSERT lets the second input be checked even when the first fails.
    EXPECT_TRUE(agrees_with_reference(noise));
    EXPECT_TRUE(agrees_with_reference(sparse));
}

// An independent check of well-formedness: decode each code point by the textbook bit layout
// and reject overlongs, surrogates and values above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    // From here on this function hides the library's one of the same name inside the unnamed
    // namespace, so the tests below judge the decoder's output without using the code under test.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            // C0 and C1 get through here and are caught by the minimum below: C0 AF decodes to
            // 0x2F, which is less than 0x80.
            length = 2;
            code = lead & 0x1FU;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0FU;
        } else if ((lead & 0xF8) == 0xF0) {
            // F5..F7 also pass this mask, but their values start at 0x140000 and fail the upper
            // limit.
            length = 4;
            code = lead & 0x07U;
        } else {
            return false;
        }
        // Checking the length first keeps the loop below from reading past the end.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
            code = (code << 6U) | (next & 0x3FU);
        }
        // Indexed by `length`, which is 1 to 4 here; entry 0 only fills the place. A value under
        // the minimum for its length is overlong.
        const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Tests the checker itself, since a validator that accepted everything would make the output test
// below meaningless. The rejected inputs are an overlong 0x2F, the surrogate 0xD800, the value
// 0x110000 and a truncated sequence.
TEST(Utf8Lossy, IndependentValidatorAgreesOnKnownCases) {
    EXPECT_TRUE(is_valid_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

TEST(Utf8Lossy, ValidInputComesBackUnchangedInTheSameBuffer) {
    std::mt19937 random(20240611);
    // At least 16 characters means at least 16 bytes, which libstdc++ stores on the heap. A
    // shorter string lives inside the object, so its address would change on a move even without a
    // new allocation.
    std::uniform_int_distribution<int> length(16, 400);
    for (int round = 0; round < 2000; ++round) {
        std::string text = random_text(random, length(random));
        const std::string copy = text;
        // Kept as an address only: after the call it is not ours to read.
        const auto buffer = reinterpret_cast<std::uintptr_t>(text.data());
        // The move is essential: passing `text` as an lvalue would copy it into a new buffer
        // before the decoder ran.
        const std::string decoded = decode_utf8_lossy(std::move(text));
        ASSERT_EQ(decoded, copy);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(decoded.data()), buffer)
            << "valid input was copied";
    }
}

// Checks properties that hold without knowing the exact output, so it does not depend on the
// reference decoder.
TEST(Utf8Lossy, OutputIsAlwaysValidForArbitraryBytes) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> length(0, 80);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        const int count = length(random);
        for (int i = 0; i < count; ++i) {
            input.push_back(static_cast<char>(coin(random) != 0 ? interesting[pick(random)]
                                                                : any_byte(random)));
        }
        const std::string output = decode_utf8_lossy(input);
        ASSERT_TRUE(is_valid_utf8(output)) << ::testing::PrintToString(input);
        // Valid input must come back unchanged; for other input, at least one replacement has to
        // appear.
        if (is_valid_utf8(input)) {
            ASSERT_EQ(output, input);
        } else {
            ASSERT_NE(output.find(replacement), std::string::npos)
                << ::testing::PrintToString(input);
        }
    }
}

}  // namespace
}  // namespace foundation
