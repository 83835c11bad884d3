// A database image as the byte stores receive it: the bytes of the database file, held as shared
// read-only pieces so that handing an image to a background writer copies no bytes. The live
// database hands over a snapshot of its in-memory file this way (core/db/page_file.h); an image
// made from one string is a single piece.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvena {

class DbImage {
 public:
  using Piece = std::shared_ptr<const std::string>;

  DbImage() = default;
  explicit DbImage(std::string bytes);
  // The first `size` bytes of the pieces joined in order; each piece counts in full but the last,
  // which may be cut short. REQUIRES: the pieces hold at least `size` bytes.
  DbImage(std::vector<Piece> pieces, size_t size);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t pieceCount() const { return pieces_.size(); }
  // Calls fn(std::string_view) for each piece in order; the views live as long as the image.
  template <class Fn>
  void forEachPiece(Fn&& fn) const {
    size_t left = size_;
    for (const Piece& p : pieces_) {
      const size_t n = p->size() < left ? p->size() : left;
      fn(std::string_view(p->data(), n));
      left -= n;
    }
  }
  // The whole image as one string (a copy).
  std::string bytes() const;
  bool operator==(std::string_view other) const;

 private:
  std::vector<Piece> pieces_;
  size_t size_ = 0;
};

}  // namespace corvena
