// Fake Brandfetch logo service: GET /{kind}/{value}?c=…&fallback=404&w=64&h=64 on a real HTTP
// server on 127.0.0.1. Each path answers its scripted image (chosen size and type), 404 when
// nothing is scripted, and a queue of failing answers on demand. Requests recorded.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "tests/fakes/fake_server.h"

namespace corvena::fakes {

struct FakeAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
};

class FakeBrandfetch : public FakeServer {
 public:
  FakeBrandfetch();
  ~FakeBrandfetch() override { stop(); }

  // Points CORVENA_URL_BRANDFETCH at this server.
  void useInEnvironment() const;
  // A PNG of exactly `size` bytes (a real signature, then filler) for the path ("domain/x.com").
  void setImage(const std::string& path, size_t size, const std::string& contentType = "image/png");
  void setAnswer(const std::string& path, FakeAnswer answer);
  // The next answers of the path, one each, before its scripted one.
  void queue(const std::string& path, std::deque<FakeAnswer> answers);

  static std::string png(size_t size);

 private:
  std::mutex m_;
  std::map<std::string, FakeAnswer> answers_;
  std::map<std::string, std::deque<FakeAnswer>> queued_;
};

}  // namespace corvena::fakes
