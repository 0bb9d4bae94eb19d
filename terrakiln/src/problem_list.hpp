#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace terrakiln {

// The problems found in one input: the first few kept as texts, the rest only counted, so that an
// archive with a fault in every block costs a few lines of output and memory, not one per block.
class ProblemList {
  public:
    static constexpr std::size_t kListed = 100;

    void add(std::string text) {
        if (listed_.size() < kListed) {
            listed_.push_back(std::move(text));
        } else {
            ++unlisted_;
        }
    }
    // Counts problems found and left unlisted elsewhere.
    void add_unlisted(std::uint64_t count) { unlisted_ += count; }
    // Adds the problems of `other` after these, as if each had been added here.
    void add_all(const ProblemList& other) {
        for (const std::string& text : other.listed_) {
            add(text);
        }
        add_unlisted(other.unlisted_);
    }
    // Whether the next problem added is listed: its text is needed.
    bool listing() const { return listed_.size() < kListed; }
    // Completes the text of listed problem `index`, whose end was found later.
    void append_to(std::size_t index, const std::string& tail) { listed_.at(index) += tail; }

    const std::vector<std::string>& listed() const { return listed_; }
    std::uint64_t unlisted() const { return unlisted_; }
    std::uint64_t found() const { return listed_.size() + unlisted_; }

  private:
    std::vector<std::string> listed_;
    std::uint64_t unlisted_ = 0;
};

// The line that stands for the problems of an input that were found but not listed.
inline std::string unlisted_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " more problem" : " more problems") +
           " not listed";
}

}  // namespace terrakiln
