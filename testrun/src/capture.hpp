#pragma once

#include <string>
#include <string_view>

namespace testrun::detail {

// Where print()/eprint() send text on the current thread.
class OutputTarget {
  public:
    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    OutputTarget(OutputTarget&&) = delete;
    OutputTarget& operator=(OutputTarget&&) = delete;
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;

  protected:
    ~OutputTarget() = default;
};

// Keeps both streams of one test in one buffer, in the order they were written.
class CaptureBuffer final : public OutputTarget {
  public:
    void out(std::string_view text) override { text_.append(text); }
    void err(std::string_view text) override { text_.append(text); }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// Makes `target` the current thread's output target for its lifetime. Each worker thread sets
// its own, which is what keeps capture per test when tests run at the same time.
class OutputScope {
  public:
    explicit OutputScope(OutputTarget& target);
    OutputScope(const OutputScope&) = delete;
    OutputScope& operator=(const OutputScope&) = delete;
    OutputScope(OutputScope&&) = delete;
    OutputScope& operator=(OutputScope&&) = delete;
    ~OutputScope();

  private:
    OutputTarget* previous_;
};

}  // namespace testrun::detail
