// A standalone fake Yahoo Finance for the browser tests: serves the charts of a JSON script
// ({"SYMBOL": {"meta": {...}, "monthly": [{"date", "close"}], "daily": [...], "sectors":
// [{"technology": {"raw": 0.6}}]?}; every other
// symbol answers 404), prints "FAKE_YAHOO <query url> <cookie url>" and serves until its
// standard input closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/fake_yahoo.h"

namespace {

std::vector<corvena::fakes::FakeBar> bars(const corvena::Json& list) {
  std::vector<corvena::fakes::FakeBar> out;
  if (!list.is_array()) return out;
  for (const auto& b : list) out.push_back({b.value("date", ""), b.value("close", corvena::Json(nullptr))});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  corvena::Json script = corvena::Json::object();
  if (argc > 1) {
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    script = corvena::Json::parse(text.str(), nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
      std::fprintf(stderr, "fake_quotes: unreadable script %s\n", argv[1]);
      return 2;
    }
  }
  corvena::fakes::FakeYahoo yahoo;
  // The entry "@search" holds the search answers: {"query": [quote, …]}.
  const corvena::Json searches = script.value("@search", corvena::Json::object());
  for (const auto& [q, quotes] : searches.items()) yahoo.setSearch(q, quotes);
  for (const auto& [symbol, chart] : script.items()) {
    if (symbol == "@search") continue;
    corvena::fakes::FakeChart c;
    c.meta = chart.value("meta", corvena::Json::object());
    c.monthly = bars(chart.value("monthly", corvena::Json::array()));
    c.daily = bars(chart.value("daily", corvena::Json::array()));
    c.status = chart.value("status", 200);
    yahoo.setChart(symbol, c);
    if (chart.contains("sectors")) yahoo.setSectors(symbol, chart["sectors"]);
  }
  std::printf("FAKE_YAHOO %s %s\n", yahoo.url().c_str(), yahoo.cookieHost().url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
