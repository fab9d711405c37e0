// Input streams for the reader's hard cases: text made on the fly (a huge
// file without holding it), and a device that fails part-way.
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace vl::test {

// `prefix`, then `fill` repeated `count` times, then `suffix`. Counts the
// bytes handed out, so a test can tell how far a reader went.
class GeneratedInput : public std::streambuf {
  public:
    GeneratedInput(std::string prefix, char fill, std::size_t count, std::string suffix)
        : prefix_(std::move(prefix)), suffix_(std::move(suffix)), fill_(fill), count_(count) {}
    std::size_t served() const { return served_; }

  protected:
    int_type underflow() override {
        std::size_t total = prefix_.size() + count_ + suffix_.size();
        if (served_ >= total) return traits_type::eof();
        std::size_t n = 0;
        while (n < sizeof chunk_ && served_ < total) {
            std::size_t at = served_;
            if (at < prefix_.size()) {
                chunk_[n] = prefix_[at];
            } else if (at < prefix_.size() + count_) {
                chunk_[n] = fill_;
            } else {
                chunk_[n] = suffix_[at - prefix_.size() - count_];
            }
            ++n;
            ++served_;
        }
        setg(chunk_, chunk_, chunk_ + n);
        return traits_type::to_int_type(chunk_[0]);
    }

  private:
    std::string prefix_, suffix_;
    char fill_;
    std::size_t count_, served_ = 0;
    char chunk_[4096];
};

// Serves `text`, then fails as a dying device would.
class FailingInput : public std::streambuf {
  public:
    explicit FailingInput(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    int_type underflow() override { throw std::runtime_error("input/output error"); }

  private:
    std::string text_;
};

}  // namespace vl::test
