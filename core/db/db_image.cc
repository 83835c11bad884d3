/*
 * Builds an image from one string or from shared pieces and reads it back through forEachPiece,
 * which cuts the last piece at size_.
 */
#include "core/db/db_image.h"

namespace corvena {

DbImage::DbImage(std::string bytes) : size_(bytes.size()) {
  if (!bytes.empty()) pieces_.push_back(std::make_shared<const std::string>(std::move(bytes)));
}

DbImage::DbImage(std::vector<Piece> pieces, size_t size) : pieces_(std::move(pieces)), size_(size) {
  // Pieces past the end carry nothing.
  size_t covered = 0;
  size_t used = 0;
  while (used < pieces_.size() && covered < size_) covered += pieces_[used++]->size();
  // With a size of 10, pieces of 8, 8 and 8 bytes shrink to two, read as 8 and 2.
  pieces_.resize(used);
}

std::string DbImage::bytes() const {
  std::string out;
  out.reserve(size_);
  forEachPiece([&out](std::string_view p) { out.append(p); });
  return out;
}

bool DbImage::operator==(std::string_view other) const {
  // Equal sizes keep `at` within `other`, so substr cannot throw.
  if (other.size() != size_) return false;
  size_t at = 0;
  bool same = true;
  forEachPiece([&](std::string_view p) {
    same = same && other.substr(at, p.size()) == p;
    at += p.size();
  });
  return same;
}

}  // namespace corvena
