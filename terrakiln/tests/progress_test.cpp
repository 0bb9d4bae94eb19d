// The progress line: its texts, drawn in place once a phase outlasts the quiet start, never when
// disabled (not a terminal) or when the phase ends first.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "terrakiln/src/progress.hpp"

namespace terrakiln {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// What was written to `file`, from its start.
std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    return text;
}

TEST(Progress, TextsSayWhatIsDoneOfWhat) {
    EXPECT_EQ(baking_text(3, 65025), "baked 3 of 65025 landblocks");
    EXPECT_EQ(publishing_text(10, 20), "published 10 of 20 files");
    EXPECT_EQ(syncing_text(0, 65025), "making 65025 files durable");
    EXPECT_EQ(reading_text(std::uint64_t{3} << 29U, std::uint64_t{4080218931}),
              "read and hashed 1.5 GiB of 3.8 GiB");
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"},           {1, "1 byte"},
        {1023, "1023 bytes"},     {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},        {1048575, "1024.0 KiB"},
        {1048576, "1.0 MiB"},     {5ULL << 30U, "5.0 GiB"},
        {3ULL << 40U, "3.0 TiB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(byte_size_text(bytes), text) << bytes;
    }
}

TEST(Progress, ALongPhaseIsDrawnInPlaceAndEndedWithALineFeed) {
    const std::unique_ptr<std::FILE, FileCloser> terminal(std::tmpfile());
    ASSERT_TRUE(terminal);
    {
        ProgressLine line(reading_text, 0, true, terminal.get(), std::chrono::milliseconds(0));
        line.count().total += 2048;
        line.advance(1024);
        // Bounded: the line is drawn at once, then every 100 ms. Its size is watched through
        // the descriptor, leaving the stream's position to the painter.
        const auto drawn = [&] {
            struct stat info {};
            return ::fstat(::fileno(terminal.get()), &info) == 0 && info.st_size > 0;
        };
        for (int i = 0; i < 500 && !drawn(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        line.advance(1024);  // the end of the phase, which the last drawing must show
    }
    const std::string drawn = contents(terminal.get());
    EXPECT_TRUE(drawn.starts_with("\r\x1b[Kread and hashed ")) << drawn;
    // The last drawing, on destruction, shows the final count.
    EXPECT_TRUE(drawn.ends_with("\r\x1b[Kread and hashed 2.0 KiB of 2.0 KiB\n")) << drawn;
}

TEST(Progress, NothingIsDrawnWhenDisabledOrWhenThePhaseEndsWithinTheQuietStart) {
    const std::unique_ptr<std::FILE, FileCloser> terminal(std::tmpfile());
    ASSERT_TRUE(terminal);
    {
        ProgressLine disabled(baking_text, 5, false, terminal.get(), std::chrono::milliseconds(0));
        disabled.advance();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    { const ProgressLine quick(baking_text, 5, true, terminal.get(), std::chrono::hours(1)); }
    EXPECT_EQ(contents(terminal.get()), "");
}

}  // namespace
}  // namespace terrakiln
