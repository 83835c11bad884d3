// Export through the route and back through the upload route (round trips), the routes of the
// import screens, and the fault reports.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "tests/api/api_fixture.h"

namespace corvena::testing {
namespace {

// The tests drive the API with requests and check both the answers and the rows left in the
// database. A wallet is filled and exported, the exported text is fed back to the upload route,
// and stored rows are turned into sorted text so they can be compared before and after. A round
// trip needs a fixed order: note the expected rows, delete the source wallet, then import, because
// rows still stored would count as duplicates. The import screen test hands the answer of one
// request to the next, from raw bytes to a CSV that the upload route accepts.
class ExportRoutesTest : public ApiTest {
 protected:
  // A wallet with every kind the formats carry.
  std::string filled(const std::string& name) {
    std::string w = wallet(name);
    buy(w, "ACME", 10, 10.5, "2024-01-10");
    // The note holds quotes and a comma, so it comes back intact only if the format escapes them.
    tx(w, {{"date", "2024-02-01"},
           {"type", "Dividendo"},
           {"ticker", "ACME"},
           {"qty", 12.5},
           {"price", 0},
           {"withholding", 2},
           {"notes", "con \"comillas\", y coma"}});
    tx(w, {{"date", "2024-02-10"}, {"type", "Interés"}, {"ticker", "ACME"}, {"qty", 3}, {"price", 0}});
    tx(w, {{"date", "2024-02-15"}, {"type", "Reinversión"}, {"ticker", "ACME"}, {"qty", 1}, {"price", 11}});
    tx(w, {{"date", "2024-03-01"}, {"type", "Split"}, {"ticker", "ACME"}, {"qty", 2}, {"price", 0}});
    // The sale comes last, when the buy, the reinvestment and the split have left (10 + 1) × 2 =
    // 22 shares to sell 4 from.
    tx(w, {{"date", "2024-04-01"}, {"type", "Venta"}, {"ticker", "ACME"}, {"qty", 4}, {"price", 6}, {"commission", 1}});
    return w;
  }
  Json files(const Json& body) {
    Reply r = call("POST", "/api/export", body);
    // A fatal assertion cannot be used in a function that returns a value, so a failed export is
    // reported here and the test goes on.
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body["files"];
  }
  // The fields a format carries, in date order.
  std::vector<std::string> carried(const std::string& walletId, bool withNotes,
                                   const std::set<std::string>& kinds = {}) {
    CoreLock lock;
    std::vector<std::string> out;
    for (const Transaction& t : db::readTransactions()) {
      if (t.walletId != walletId || (!kinds.empty() && !kinds.count(t.type))) continue;
      // Row and wallet ids stay out, because an imported copy has to compare equal to a row of a
      // wallet since deleted.
      Json j = {{"date", t.date},  {"type", t.type},   {"ticker", t.ticker},
                {"qty", t.qty},    {"price", t.price}, {"commission", t.commission},
                {"total", t.total}};
      // An absent note reads the same as an empty one, and an absent withholding the same as 0, so
      // a round trip may turn one into the other.
      if (withNotes) {
        j["notes"] = t.notes.value_or("");
        j["withholding"] = t.withholding.value_or(0);
      }
      out.push_back(j.dump());
    }
    // Sorting the texts makes the comparison independent of storage order, while repeated rows
    // still count separately.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string upload(const Json& body, int imported) {
    Reply r = call("POST", "/api/import/upload", body);
    EXPECT_EQ(r.body["imported"], imported) << r.body.dump();
    return r.body.dump();
  }
};

TEST_F(ExportRoutesTest, OwnFormatRoundTripIntoAnEmptyDatabase) {
  std::string a = filled("Bolsa  Madrid");
  std::string b = wallet("Cripto", {{"currency", "USD"}, {"cash", true}});
  buy(b, "BTC", 0.25, 40000, "2024-05-01");
  // With no walletIds the export takes in both wallets, and this format puts them in a single
  // file.
  Json out = files({{"format", "corvena"}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["name"], "carteras.corvena.json");
  // The expected rows must be read now, since the next two calls delete them.
  const std::vector<std::string> beforeA = carried(a, true), beforeB = carried(b, true);
  ASSERT_EQ(call("DELETE", "/api/wallets/" + a).status, 204);
  ASSERT_EQ(call("DELETE", "/api/wallets/" + b).status, 204);

  // Six rows of the first wallet plus one of the second make 7.
  upload({{"csv", out[0]["content"]}}, 7);
  std::vector<Wallet> wallets;
  {
    CoreLock lock;
    wallets = db::readWallets();
  }
  ASSERT_EQ(wallets.size(), 2u);
  EXPECT_EQ(wallets[0].name, "Bolsa  Madrid");
  EXPECT_EQ(wallets[1].currency, "USD");
  EXPECT_TRUE(wallets[1].cash);
  EXPECT_EQ(wallets[0].color, "#123456");
  EXPECT_EQ(carried(wallets[0].id, true), beforeA);
  EXPECT_EQ(carried(wallets[1].id, true), beforeB);
  // The same file again finds its rows stored, so nothing is imported.
  upload({{"csv", out[0]["content"]}}, 0);
}

TEST_F(ExportRoutesTest, YahooAndQifRoundTripsIntoEmptyWallets) {
  std::string a = filled("Origen");
  Json yahoo = files({{"format", "yahoo"}, {"walletIds", {a}}});
  Json qif = files({{"format", "quicken"}, {"walletIds", {a}}});
  ASSERT_EQ(yahoo.size(), 1u);
  ASSERT_EQ(qif.size(), 1u);
  EXPECT_EQ(yahoo[0]["name"], "Origen-yahoo.csv");
  EXPECT_EQ(qif[0]["name"], "Origen.qif");
  // The Yahoo file brings back just the buy and the sale, 2 of the 6 rows. The QIF file brings
  // back all six, but notes and withholding are left out of the comparison.
  const std::vector<std::string> trades = carried(a, false, {"Compra", "Venta"}), everything = carried(a, false);
  // The duplicate rule looks at every wallet of the user: the origin goes first.
  ASSERT_EQ(call("DELETE", "/api/wallets/" + a).status, 204);

  std::string y = wallet("Yahoo");
  upload({{"csv", yahoo[0]["content"]}, {"walletId", y}}, 2);
  EXPECT_EQ(carried(y, false), trades);
  // This copy has to go too, or the QIF import below would meet the same trades and skip them.
  ASSERT_EQ(call("DELETE", "/api/wallets/" + y).status, 204);

  std::string q = wallet("Quicken");
  upload({{"csv", qif[0]["content"]}, {"walletId", q}}, 6);
  EXPECT_EQ(carried(q, false), everything);
}

TEST_F(ExportRoutesTest, RefusalsAndCounts) {
  std::string a = filled("A");
  EXPECT_EQ(call("POST", "/api/export", Json{{"format", "corvena"}, {"walletIds", {"nadie"}}}).status, 404);
  // An empty list is refused, whereas leaving walletIds out exports every wallet.
  Reply none = call("POST", "/api/export", Json{{"format", "corvena"}, {"walletIds", Json::array()}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], "No hay carteras que exportar");
  Reply r = call("POST", "/api/export", Json{{"format", "transacciones"}, {"walletIds", {a}}, {"language", "en"}});
  EXPECT_EQ(r.body["wallets"], 1);
  EXPECT_EQ(r.body["transactions"], 6);
  // The heading starts at the fourth byte of the content, and its first word follows the requested
  // language.
  EXPECT_EQ(r.body["files"][0]["content"].get<std::string>().substr(3, 6), "Wallet");
}

TEST_F(ExportRoutesTest, ImportScreensFromBytesToTradeCsv) {
  // Windows-1252 bytes of a Spanish broker file, as base64.
  const std::string csv =
      "Informe\nFecha operaci\xF3n;Valor;ISIN;T\xEDtulos;Precio;Importe neto;Comisi\xF3n;Estado\n"
      "15/03/2024;Acme Corp;US0000000001;1.500;10;15000;0;Ejecutada\n"
      "16/03/2024;Acme Corp;US0000000001;2.000;10;20000;0;Cancelada\n";
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Three bytes become four characters of six bits: "Inf" (49 6E 66 in hex) gives 18, 22, 57, 38,
  // which is "SW5m". A last group that is short is filled with zero bits and marked with '='.
  for (size_t i = 0; i < csv.size(); i += 3) {
    // The cast keeps bytes such as 0xF3 from being sign-extended where char is signed, which would
    // spoil the upper bits of n.
    uint32_t n = static_cast<unsigned char>(csv[i]) << 16;
    if (i + 1 < csv.size()) n |= static_cast<unsigned char>(csv[i + 1]) << 8;
    if (i + 2 < csv.size()) n |= static_cast<unsigned char>(csv[i + 2]);
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += i + 1 < csv.size() ? kAlphabet[(n >> 6) & 63] : '=';
    b64 += i + 2 < csv.size() ? kAlphabet[n & 63] : '=';
  }
  Reply decoded = call("POST", "/api/import/decode", Json{{"data", b64}});
  ASSERT_EQ(decoded.status, 200);
  std::string text = decoded.body["text"];
  // Finding the accented word in UTF-8 shows that the single-byte text was converted.
  EXPECT_NE(text.find("Títulos"), std::string::npos);
  EXPECT_EQ(call("POST", "/api/import/check", Json{{"choice", "yahoo"}, {"text", text}}).body["reason"],
            "Faltan columnas: Symbol, Trade Date, Purchase Price, Quantity.");

  Reply parsed = call("POST", "/api/import/parse", Json{{"text", text}, {"name", "broker.csv"}});
  ASSERT_EQ(parsed.status, 200);
  EXPECT_EQ(parsed.body["sep"], ";");
  // Columns count from 0 in the header row, which is the second line here, after the title. A
  // column that is not found is null.
  EXPECT_EQ(parsed.body["columns"]["qty"], 3);
  EXPECT_EQ(parsed.body["columns"]["type"], nullptr);
  // The parse answer goes back whole with the columns it guessed, and the three following requests
  // share this body.
  Json request = {{"file", parsed.body}, {"columns", parsed.body["columns"]}};
  Reply mapped = call("POST", "/api/import/map", request);
  ASSERT_EQ(mapped.body["rows"].size(), 1u);
  // The dot in "1.500" groups thousands: 1500 × 10 matches the net amount of 15000. The cancelled
  // row is counted as skipped.
  EXPECT_EQ(mapped.body["rows"][0]["qty"], 1500);
  EXPECT_EQ(mapped.body["skipped"], Json({{"notExecuted", 1}}));

  Reply assets = call("POST", "/api/import/assets", request);
  ASSERT_EQ(assets.body["assets"].size(), 1u);
  EXPECT_EQ(assets.body["assets"][0]["id"], "ACME-CORP");
  EXPECT_EQ(assets.body["assets"][0]["isin"], "US0000000001");

  // Codes are keyed by the asset id from the previous answer, and "acme" comes out in capitals in
  // the CSV.
  request["codes"] = {{"ACME-CORP", "acme"}};
  Reply trades = call("POST", "/api/import/trade-csv", request);
  EXPECT_EQ(trades.body["csv"],
            "Symbol,Trade Date,Purchase Price,Quantity,Commission,Transaction Type\nACME,20240315,10,1500,0,BUY");
  std::string w = wallet("Broker");
  upload({{"csv", trades.body["csv"]}, {"walletId", w}, {"notes", "Importado desde CSV (broker.csv)"}}, 1);

  EXPECT_EQ(call("POST", "/api/import/parse", Json{{"text", "una línea"}}).body["error"], "No se pudo leer el archivo");
  EXPECT_EQ(call("POST", "/api/import/map", Json{{"file", {{"sep", ";;"}}}, {"columns", Json::object()}}).status, 400);
  EXPECT_EQ(call("POST", "/api/import/decode", Json{{"data", "@@@@"}}).status, 400);
}

TEST_F(ExportRoutesTest, Reports) {
  EXPECT_EQ(call("POST", "/api/reports", Json{{"kind", "Queja"}, {"message", "x"}}).body["error"],
            "Tipo de informe desconocido");
  EXPECT_EQ(call("POST", "/api/reports", Json{{"kind", "Fallo"}, {"message", "   "}}).body["error"],
            "Cuenta qué ha pasado antes de enviarlo");
  std::string longText(5000, 'a');
  longText.replace(3999, 2, "ñ");  // a two-byte character across the cut stays whole
  Json first = create("/api/reports", {{"kind", "Fallo"}, {"message", longText}, {"context", {{"screen", "/"}}}});
  // The replacement swaps two bytes for two, at 3999 and 4000, so a cut at 4000 would split the
  // character. Keeping it whole gives 3999 + 2 = 4001 bytes.
  EXPECT_EQ(first["message"].get<std::string>().size(), 4001u);
  EXPECT_EQ(first["context"], "{\"screen\":\"/\"}");
  // The second report needs a later time, because the list below is expected newest first.
  clock_->advance(1000);
  Json second = create("/api/reports", {{"kind", "Sugerencia"}, {"message", " más gráficos "}});
  EXPECT_EQ(second["message"], "más gráficos");
  Reply list = call("GET", "/api/reports");
  ASSERT_EQ(list.body.size(), 2u);
  EXPECT_EQ(list.body[0]["id"], second["id"]);
  EXPECT_EQ(call("DELETE", "/api/reports/" + first["id"].get<std::string>()).status, 204);
  EXPECT_EQ(call("GET", "/api/reports").body.size(), 1u);
}

}  // namespace
}  // namespace corvena::testing
