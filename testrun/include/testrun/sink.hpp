#pragma once

#include <string_view>
#include <system_error>

namespace testrun {

// Where the runner writes its report and error lines. A write either stores all of the text or
// reports why it could not; the runner never retries a failed write.
class Sink {
  public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    Sink(Sink&&) = delete;
    Sink& operator=(Sink&&) = delete;
    virtual ~Sink() = default;

    virtual std::error_code write(std::string_view text) = 0;
    // Decides --color auto for standard output.
    virtual bool is_terminal() const { return false; }
};

// A file descriptor the sink does not own (standard output, standard error, or a descriptor
// owned elsewhere). Writes loop over partial writes and retry interrupted ones.
class FdSink final : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    std::error_code write(std::string_view text) override;
    bool is_terminal() const override;

  private:
    int fd_;
};

// Writes all of `text` to `fd`; the error of the first write that fails, if any.
std::error_code write_all(int fd, std::string_view text);

}  // namespace testrun
