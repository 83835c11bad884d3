// The catalogue of the Local API's error texts: each Spanish text an answer can carry in `error`,
// with the stable machine code sent next to it in `code`. The interface decides by the code and
// translates the text; the texts themselves stay as the routes define them. A text holding a
// "{name}" placeholder stands for every text with any non-empty piece in its place.
#pragma once

#include <string>
#include <vector>

namespace corvena::api {

struct ErrorEntry {
  const char* code;
  const char* text;
};

// Every entry, exact texts before the templates that could also match them.
const std::vector<ErrorEntry>& errorCatalogue();

// The code of an error text: the first entry whose text is equal, else the first template that
// matches the whole text; empty when the catalogue holds neither.
std::string errorCode(const std::string& text);

}  // namespace corvena::api
