// The whole text of a file, read once, with the JSON parser's padding after
// it. Blobs read from a vault file refer into it
// (vault/blob.h), so it is shared: it lives as long as the last of them.
//
// A large text is given memory in huge pages where the system offers them
// (fewer page faults while reading); its bytes are not cleared before reading.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vl {

// Asks for huge pages under the whole 2 MiB pages of [p, p + n) that are
// not touched yet (fewer page faults when a large text is written there).
void preferHugePages(void* p, std::size_t n);

class FileText {
  public:
    // Room for `capacity` bytes of text; the padding comes on top.
    explicit FileText(std::size_t capacity);
    ~FileText();
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    static std::shared_ptr<FileText> copyOf(std::string_view text);

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Sets how many bytes hold text (at most capacity) and clears the padding.
    void resize(std::size_t n);
    std::string_view view() const { return {data_, size_}; }
    // Whether `piece` lies within this text.
    bool contains(std::string_view piece) const {
        return piece.data() >= data_ && piece.data() + piece.size() <= data_ + size_;
    }

    // Reading a large text front to back can give back the memory of what
    // it no longer needs: keep() moves a piece that lies after every piece
    // kept so far to the end of the kept part, returns where it is now, and
    // gives back whole pages that lie between the two. endKeeping() gives
    // back everything beyond the kept part; from then on the text holds only
    // the kept pieces. A small text keeps every piece where it is.
    std::string_view keep(std::string_view piece);
    void endKeeping();

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    std::size_t mapped_ = 0;  // the mmap length; 0 for malloc
    std::size_t kept_ = 0, released_ = 0;
};

}  // namespace vl
