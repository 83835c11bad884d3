/*
 * Serves scripted answers by request path from a single catch-all GET route. A path's queued
 * answers go out first, then its standing answer, then a 404. The setters and the handler run on
 * different threads and share both maps under m_, so a test can change the script while the server
 * runs.
 */
#include "tests/fakes/fake_brandfetch.h"

#include <cstdlib>

namespace corvena::fakes {

FakeBrandfetch::FakeBrandfetch() {
  server().Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    std::string path = req.matches[1];
    FakeAnswer answer{404, "text/plain", "not found"};
    // A used-up queue stays in the map as an empty deque, so it must be tested for emptiness to
    // reach the standing answer.
    if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
      answer = q->second.front();
      q->second.pop_front();
    } else if (auto it = answers_.find(path); it != answers_.end()) {
      answer = it->second;
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType);
  });
  start();
}

void FakeBrandfetch::useInEnvironment() const { setenv("CORVENA_URL_BRANDFETCH", url().c_str(), 1); }

std::string FakeBrandfetch::png(size_t size) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  while (out.size() < size) out.push_back(static_cast<char>('a' + out.size() % 26));
  // Cuts the signature short when size is below its 8 bytes.
  out.resize(size);
  return out;
}

void FakeBrandfetch::setImage(const std::string& path, size_t size, const std::string& contentType) {
  setAnswer(path, FakeAnswer{200, contentType, png(size)});
}

void FakeBrandfetch::setAnswer(const std::string& path, FakeAnswer answer) {
  std::lock_guard lock(m_);
  answers_[path] = std::move(answer);
}

void FakeBrandfetch::queue(const std::string& path, std::deque<FakeAnswer> answers) {
  std::lock_guard lock(m_);
  queued_[path] = std::move(answers);
}

}  // namespace corvena::fakes
